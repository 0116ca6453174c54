#pragma once

#include <QColor>
#include <QImage>
#include <QQuickItem>

// A vertical gradient from topColor to bottomColor, drawn as an image of
// the gradient's column of pixels repeated across, in bands of a few rows.
// The software renderer copies such an image pixel for pixel where a
// gradient rectangle has it work out the colour of every pixel again at each
// full repaint (every resize); opaque, it also hides what lies under it from
// the renderer. The image is as wide as the screen: it is made again only
// when the height, the colours or the pixel ratio change, or the item grows
// wider than it. A translucent gradient draws nothing: it is left to a
// gradient rectangle under the item. Creatable in QML as GradientColumn.
class GradientColumn : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QColor topColor READ topColor WRITE setTopColor NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor bottomColor READ bottomColor WRITE setBottomColor NOTIFY colorsChanged FINAL)

public:
    explicit GradientColumn(QQuickItem *parent = nullptr);

    QColor topColor() const { return m_top; }
    void setTopColor(const QColor &color);
    QColor bottomColor() const { return m_bottom; }
    void setBottomColor(const QColor &color);

    // The column as the item draws it: one pixel wide, `rows` tall, each row
    // the colour a painter fills it with for the gradient over `rows` rows.
    static QImage column(const QColor &top, const QColor &bottom, int rows);
    // That column repeated across `size`: what the item shows.
    static QImage backdrop(const QColor &top, const QColor &bottom, QSize size);

signals:
    void colorsChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    // One end's colour changed: the column is made again.
    void setColor(QColor &end, const QColor &color);

    QColor m_top;
    QColor m_bottom;
    bool m_columnDirty = true;
};
