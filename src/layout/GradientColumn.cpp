#include "GradientColumn.h"

#include <QLinearGradient>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QScreen>
#include <QtMath>

#include <algorithm>

namespace {

// Rows of the backdrop one image node draws. Where an opaque item above cuts
// the backdrop (the scroll bar's track), the software renderer clips its
// draw to several rectangles, and the raster painter hands such a draw of
// more than about 95 spans (rows, or their parts) out as jobs to the global
// pool and waits for them: at every resize, behind whatever else runs there
// and, on a busy machine, for cores to run them. A band stays below that.
constexpr int kBandRows = 32;

} // namespace

GradientColumn::GradientColumn(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

void GradientColumn::setTopColor(const QColor &color)
{
    setColor(m_top, color);
}

void GradientColumn::setBottomColor(const QColor &color)
{
    setColor(m_bottom, color);
}

void GradientColumn::setColor(QColor &end, const QColor &color)
{
    if (end == color)
        return;
    end = color;
    m_columnDirty = true;
    emit colorsChanged();
    update();
}

void GradientColumn::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.height() != oldGeometry.height())
        m_columnDirty = true;
    if (newGeometry.size() != oldGeometry.size())
        update();
}

QImage GradientColumn::column(const QColor &top, const QColor &bottom, int rows)
{
    QImage column(1, rows, QImage::Format_RGB32);
    QPainter painter(&column);
    QLinearGradient gradient(0.0, 0.0, 0.0, rows);
    gradient.setColorAt(0.0, top);
    gradient.setColorAt(1.0, bottom);
    // In bands of a few rows: the raster painter hands a fill of more spans
    // (rows) out as jobs to the global pool and waits for them.
    constexpr int kBand = 64;
    for (int y = 0; y < rows; y += kBand)
        painter.fillRect(QRect(0, y, 1, std::min(kBand, rows - y)), gradient);
    return column;
}

QImage GradientColumn::backdrop(const QColor &top, const QColor &bottom, QSize size)
{
    const QImage rows = column(top, bottom, size.height());
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        std::fill_n(line, size.width(), rows.pixel(0, y));
    }
    return image;
}

QSGNode *GradientColumn::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    QQuickWindow *shownIn = window();
    const qreal ratio = shownIn ? shownIn->effectiveDevicePixelRatio() : 1.0;
    const int rows = qCeil(height() * ratio);
    // A translucent gradient is left to what lies under the item.
    const bool opaque = m_top.alpha() == 255 && m_bottom.alpha() == 255;
    if (!shownIn || rows <= 0 || width() <= 0.0 || !opaque) {
        delete oldNode;
        return nullptr;
    }
    // Drawn pixel for pixel, never stretched: the raster painter copies the
    // rows of such an image, where it scales a column pixel by pixel (at a
    // resize's full repaint of 1180 x 1024, 0.12 against 0.7 ms).
    const int columns = qCeil(width() * ratio);
    const int bands = (rows + kBandRows - 1) / kBandRows;
    QSGNode *root = oldNode;
    const auto *last = root ? static_cast<QSGImageNode *>(root->lastChild()) : nullptr;
    const QSize held = last ? last->texture()->textureSize() : QSize();
    if (!root || m_columnDirty || held.height() != rows || held.width() < columns
        || root->childCount() != bands) {
        delete root;
        root = new QSGNode;
        // As wide as the screen, so that a window made narrower or wider
        // within it keeps the image.
        const int screen = shownIn->screen() ? qCeil(shownIn->screen()->size().width() * ratio) : 0;
        QSGTexture *texture = shownIn->createTextureFromImage(
            backdrop(m_top, m_bottom, QSize(std::max(columns, screen), rows)),
            QQuickWindow::TextureIsOpaque);
        for (int band = 0; band < bands; ++band) {
            QSGImageNode *node = shownIn->createImageNode();
            node->setTexture(texture);
            // The last band, deleted last, owns the bands' texture.
            node->setOwnsTexture(band == bands - 1);
            node->setFiltering(QSGTexture::Nearest);
            root->appendChildNode(node);
        }
        m_columnDirty = false;
    }
    int top = 0;
    for (QSGNode *child = root->firstChild(); child; child = child->nextSibling()) {
        const int height = std::min(kBandRows, rows - top);
        auto *node = static_cast<QSGImageNode *>(child);
        node->setSourceRect(QRectF(0.0, top, columns, height));
        node->setRect(QRectF(0.0, top / ratio, columns / ratio, height / ratio));
        top += height;
    }
    return root;
}
