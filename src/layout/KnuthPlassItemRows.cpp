// What items keep of rows they no longer show, and the images of rows the
// list made beyond the window, painted ahead on the pool.

#include "KnuthPlassItem.h"
#include "KnuthPlassItem_p.h"

#include "ImageMemory.h"
#include "WordShapes.h"

#include <QFutureWatcher>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <QtMath>

#include <atomic>
#include <utility>

namespace {

// What items built for rows they no longer show, so that scrolling back or
// a list that hands an item another row finds them: the shapes of a few
// screens of rows, the images of about one screen (image memory held here is
// not free for the next images painted).
constexpr qsizetype kMaxBuiltRows = 96;
constexpr qsizetype kMaxBuiltImageBytes = qint64(8) * 1024 * 1024;

// Per thread, as the glyphs in it keep that thread's fonts; oldest first.
template <typename Built> QList<Built> &builtRows()
{
    thread_local QList<Built> rows;
    return rows;
}

} // namespace

void KnuthPlassItem::keepBuilt()
{
    const bool empty = m_layout.lines.isEmpty() && m_layout.images.isEmpty()
        && m_layout.rules.isEmpty() && m_layout.decorations.isEmpty() && !m_layout.broken;
    if (!empty && (!m_shapedLines.isEmpty() || !m_image.isNull())
        && m_wordShapes->thread() == QThread::currentThread()) {
        QList<Built> &rows = builtRows<Built>();
        rows.append(Built {m_layout, std::move(m_shapedLines), m_shapedFirst, m_horizontalMargin,
            std::move(m_placedLines), m_placedFirst, std::move(m_image), m_imageArea,
            m_imageStyle});
        while (rows.size() > kMaxBuiltRows)
            rows.removeFirst();
        // The oldest images go first; their rows keep their shapes.
        qsizetype bytes = 0;
        for (qsizetype i = rows.size() - 1; i >= 0; --i) {
            bytes += rows.at(i).image.sizeInBytes();
            if (bytes > kMaxBuiltImageBytes && i < rows.size() - 1)
                rows[i].image = QImage();
        }
    }
    m_shapedLines.clear();
    m_shapedFirst = 0;
    m_placedLines.clear();
    m_placedFirst = 0;
    m_image = QImage();
    m_imageArea = QRectF();
}

void KnuthPlassItem::takeBuilt(const ChunkLayout &next)
{
    if (m_wordShapes->thread() != QThread::currentThread())
        return;
    QList<Built> &rows = builtRows<Built>();
    for (qsizetype i = rows.size() - 1; i >= 0; --i) {
        if (!sameLayout(rows.at(i).layout, next))
            continue;
        Built built = rows.takeAt(i);
        // Glyphs are placed with the margin they were shaped at.
        if (qFuzzyCompare(built.shapedMargin, m_horizontalMargin)) {
            m_shapedLines = std::move(built.shapedLines);
            m_shapedFirst = built.shapedFirst;
        }
        m_placedLines = std::move(built.placedLines);
        m_placedFirst = built.placedFirst;
        m_image = std::move(built.image);
        m_imageArea = built.imageArea;
        m_imageStyle = built.imageStyle;
        return;
    }
}

void KnuthPlassItem::paintAhead()
{
    QQuickWindow *shownIn = window();
    // Only a row that will show whole once in view (the window's height or
    // less) is painted whole ahead; and one with lines to paint.
    if (!shownIn || !isVisible() || m_layout.broken || m_layout.lines.isEmpty() || width() <= 0.0
        || height() <= 0.0 || height() > shownIn->height()
        || m_wordShapes->thread() != QThread::currentThread())
        return;
    const qreal ratio = shownIn->effectiveDevicePixelRatio();
    const QRectF whole(0.0, 0.0, width(), height());
    if (holdsImageFor(whole, ratio))
        return;
    const PaintStyle style = paintStyle(ratio);
    if (m_paintingAhead && m_paintAheadStyle == style && sameLayout(m_paintAheadLayout, m_layout))
        return;
    m_paintingAhead = true;
    m_paintAheadLayout = m_layout;
    m_paintAheadStyle = style;
    const int serial = ++m_paintAheadSerial;
    // The watcher goes with the item: a row painted for an item gone is dropped.
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, serial, whole] {
        watcher->deleteLater();
        if (serial != m_paintAheadSerial)
            return;
        m_paintingAhead = false;
        const QImage image
            = watcher->future().resultCount() > 0 ? watcher->future().result() : QImage();
        QQuickWindow *shownIn = window();
        if (image.isNull() || !shownIn || !sameLayout(m_paintAheadLayout, m_layout)
            || !(m_paintAheadStyle == paintStyle(shownIn->effectiveDevicePixelRatio()))
            || whole != QRectF(0.0, 0.0, width(), height()))
            return;
        m_image = image;
        m_imageArea = whole;
        m_imageStyle = m_paintAheadStyle;
        m_paintAheadLayout = ChunkLayout();
    });
    watcher->setFuture(
        QtConcurrent::run([layout = m_layout, style, direction = m_shapedDirection]() -> QImage {
            try {
                return paintedOnThisThread(layout, style, direction);
            } catch (...) {
                return {}; // out of memory: the item paints it when shown
            }
        }));
}

// On a pool thread, with that thread's shapes and fonts of its own: the
// GUI thread goes on using the layout's.
QImage KnuthPlassItem::paintedOnThisThread(
    ChunkLayout layout, const PaintStyle &style, Qt::LayoutDirection direction)
{
    thread_local const std::shared_ptr<WordShapes> shapes = WordShapes::forCurrentThread();
    for (PositionedLine &line : layout.lines) {
        for (PositionedWordRun &run : line.runs) {
            // A change detaches the copy, the change back restores it.
            const QFont shared = run.font;
            run.font.setKerning(!shared.kerning());
            run.font.setKerning(shared.kerning());
            run.font.setResolveMask(shared.resolveMask());
        }
    }
    QList<QList<ShapedSegment>> shaped;
    shaped.reserve(layout.lines.size());
    GlyphGatherer gatherer;
    for (const PositionedLine &line : layout.lines)
        shaped.append(shapeLine(*shapes, line, style.margin, direction, gatherer));
    const QSizeF size = style.size;
    QImage image = ImageMemory::take(
        QSize(qCeil(size.width() * style.ratio), qCeil(size.height() * style.ratio)));
    if (image.isNull())
        return {};
    image.setDevicePixelRatio(style.ratio);
    image.fill(Qt::transparent);
    const QImage &device = WordShapes::referenceDevice();
    {
        QPainter painter(&image);
        painter.setRenderHints(
            QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        painter.setClipRect(QRectF(QPointF(0.0, 0.0), size));
        paintBand(&painter,
            PaintSource {layout, layout.lines, 0, shaped, 0, style, device.logicalDpiX(),
                device.logicalDpiY(), direction},
            Band {0.0, size.height(), style.margin, 0.0});
    }
    KnuthPlassItemDetail::imagesPainted.fetch_add(1, std::memory_order_relaxed);
    return image;
}
