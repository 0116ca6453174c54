// The painted item: its properties, the part of it shown before each frame,
// the words shaped for that part and the image nodes. The painting itself is
// in KnuthPlassItemPaint.cpp, rows kept and painted ahead in
// KnuthPlassItemRows.cpp.

#include "KnuthPlassItem.h"
#include "KnuthPlassItem_p.h"

#include "BrokenLines.h"
#include "ImageMemory.h"
#include "PaintImageCache.h"
#include "WordShapes.h"

#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGNode>
#include <QSGTexture>
#include <QThread>
#include <QtMath>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

std::atomic<int> KnuthPlassItemDetail::imagesPainted = 0;

namespace {

// Set before a frame by an item in view without a layout, counted once per
// frame when the scene graph takes it (on the render thread, maybe).
std::atomic<bool> s_emptyInFrame = false;
std::atomic<int> s_framesWithoutText = 0;

} // namespace

KnuthPlassItem::KnuthPlassItem(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
    setAntialiasing(true);
    m_wordShapes = WordShapes::forCurrentThread();
    const QImage &device = WordShapes::referenceDevice();
    m_shapedDpiX = device.logicalDpiX();
    m_shapedDpiY = device.logicalDpiY();
    // Queued from the fetching thread: repaint once a missing image has arrived.
    connect(&PaintImageCache::instance(), &PaintImageCache::imageReady, this,
        &KnuthPlassItem::onImageReady);
    // Made inside a window, the scene change came before this class existed.
    if (QQuickWindow *shownIn = window())
        followWindow(shownIn);
}

void KnuthPlassItem::followWindow(QQuickWindow *shownIn)
{
    disconnect(m_frameConnection);
    disconnect(m_syncConnection);
    // Moves of the view around the item come with no signal of the item's
    // own: it looks where it is before every frame.
    if (shownIn) {
        m_frameConnection
            = connect(shownIn, &QQuickWindow::afterAnimating, this, &KnuthPlassItem::beforeFrame);
        m_syncConnection = connect(
            shownIn, &QQuickWindow::beforeSynchronizing, this,
            [] {
                if (s_emptyInFrame.exchange(false, std::memory_order_relaxed))
                    s_framesWithoutText.fetch_add(1, std::memory_order_relaxed);
            },
            Qt::DirectConnection);
    }
}

int KnuthPlassItem::framesWithoutText()
{
    return s_framesWithoutText.load(std::memory_order_relaxed);
}

int KnuthPlassItem::imagesPainted()
{
    return KnuthPlassItemDetail::imagesPainted.load(std::memory_order_relaxed);
}

KnuthPlassItem::~KnuthPlassItem() = default;

void KnuthPlassItem::setImageResolver(IBookImageResolver *resolver)
{
    PaintImageCache::instance().setResolver(resolver);
}

IBookImageResolver *KnuthPlassItem::imageResolver()
{
    return PaintImageCache::instance().resolver();
}

void KnuthPlassItem::setLayout(const QVariant &layout)
{
    // The row as it was (the model told of other rows, or of other roles):
    // what is shaped and painted stays.
    const bool same = holdsSameLayout(layout);
    m_layoutVariant = layout;
    if (!same) {
        keepBuilt();
        m_layout = QMetaType::canConvert(layout.metaType(), QMetaType::fromType<ChunkLayout>())
            ? qvariant_cast<ChunkLayout>(layout)
            : ChunkLayout();
        takeBuilt(m_layout);
        m_paintingAhead = false;
    }
    setImplicitHeight(m_layout.height);
    emit layoutChanged();
    if (!same)
        repaint();
}

// Whether the variant holds the very layout shown now.
bool KnuthPlassItem::holdsSameLayout(const QVariant &layout) const
{
    if (layout.metaType() != QMetaType::fromType<ChunkLayout>())
        return false;
    return sameLayout(*static_cast<const ChunkLayout *>(layout.constData()), m_layout);
}

// Copies of one layout share their lists, so comparing the lists' data is
// enough and costs nothing.
bool KnuthPlassItem::sameLayout(const ChunkLayout &a, const ChunkLayout &b)
{
    const auto shared = [](const auto &x, const auto &y) {
        return x.size() == y.size() && x.constData() == y.constData();
    };
    return shared(a.lines, b.lines) && shared(a.images, b.images) && shared(a.rules, b.rules)
        && shared(a.decorations, b.decorations) && a.broken == b.broken && a.height == b.height
        && a.width == b.width;
}

KnuthPlassItem::PaintStyle KnuthPlassItem::paintStyle(qreal ratio) const
{
    return PaintStyle {m_textColor, m_linkColor, m_dimColor, m_surfaceColor, m_useBookColours,
        m_horizontalMargin, size(), ratio};
}

bool KnuthPlassItem::shapeLines(const QRectF &area, std::optional<FrameBudget::Share> share)
{
    if (m_wordShapes->thread() != QThread::currentThread()) {
        m_wordShapes = WordShapes::forCurrentThread();
        m_shapedLines.clear();
    }
    const auto [first, end] = placeLines(area);
    const qsizetype shapedEnd = m_shapedFirst + m_shapedLines.size();
    if (first == m_shapedFirst && end == shapedEnd)
        return true;
    const auto isShaped
        = [&](qsizetype index) { return index >= m_shapedFirst && index < shapedEnd; };
    StopFlag overrun;
    if (share) {
        const qint64 costUs = shapingCostUs(first, end);
        if (!FrameBudget::take(costUs, *share))
            return false;
        overrun = FrameBudget::overrun(costUs);
    }

    QList<QList<ShapedSegment>> shaped;
    shaped.reserve(end - first);
    GlyphGatherer gatherer;
    for (qsizetype index = first; index < end; ++index) {
        if (isShaped(index)) {
            shaped.append(std::move(m_shapedLines[index - m_shapedFirst]));
            continue;
        }
        // Far past its estimate: what was shaped stays in the thread's
        // shapes, and the part is painted elsewhere.
        if (overrun.isSet()) {
            m_shapedLines.clear();
            m_shapedFirst = 0;
            return false;
        }
        shaped.append(shapeLine(*m_wordShapes, paintableLines().at(index - linesFirst()),
            m_horizontalMargin, m_shapedDirection, gatherer));
    }
    m_shapedLines = std::move(shaped);
    m_shapedFirst = first;
    return true;
}

std::pair<qsizetype, qsizetype> KnuthPlassItem::placeLines(const QRectF &area)
{
    qsizetype first = 0;
    qsizetype end = 0;
    if (const BrokenLines *broken = m_layout.broken.get()) {
        first = broken->firstReaching(area.top());
        end = broken->firstBelow(area.bottom(), first);
        if (first != m_placedFirst || end != m_placedFirst + m_placedLines.size()) {
            m_placedLines = broken->place(first, end);
            m_placedFirst = first;
        }
    } else {
        const auto lines = m_layout.lines.cbegin();
        const auto firstLine = std::partition_point(
            lines, m_layout.lines.cend(), [&area](const PositionedLine &line) {
                return line.rect.y() + line.rect.height() < area.top();
            });
        const auto endLine = std::partition_point(firstLine, m_layout.lines.cend(),
            [&area](const PositionedLine &line) { return line.rect.y() <= area.bottom(); });
        first = firstLine - lines;
        end = endLine - lines;
    }
    return {first, end};
}

qint64 KnuthPlassItem::shapingCostUs(qsizetype first, qsizetype end) const
{
    const qsizetype shapedEnd = m_shapedFirst + m_shapedLines.size();
    WordShapes::Estimate estimate(*m_wordShapes);
    for (qsizetype index = first; index < end; ++index) {
        if (index >= m_shapedFirst && index < shapedEnd)
            continue;
        for (const PositionedWordRun &run : paintableLines().at(index - linesFirst()).runs)
            estimate.add(run.font, run.text);
    }
    return qint64(std::ceil(estimate.us()));
}

KnuthPlassItem::PaintSource KnuthPlassItem::paintSource() const
{
    return PaintSource {m_layout, paintableLines(), linesFirst(), m_shapedLines, m_shapedFirst,
        paintStyle(1.0), m_shapedDpiX, m_shapedDpiY, m_shapedDirection};
}

void KnuthPlassItem::setColor(QColor &member, const QColor &color)
{
    if (member == color)
        return;
    member = color;
    emit colorsChanged();
    repaint();
}

void KnuthPlassItem::setTextColor(const QColor &color)
{
    setColor(m_textColor, color);
}

void KnuthPlassItem::setLinkColor(const QColor &color)
{
    setColor(m_linkColor, color);
}

void KnuthPlassItem::setDimColor(const QColor &color)
{
    setColor(m_dimColor, color);
}

void KnuthPlassItem::setSurfaceColor(const QColor &color)
{
    setColor(m_surfaceColor, color);
}

void KnuthPlassItem::setUseBookColours(bool use)
{
    if (m_useBookColours == use)
        return;
    m_useBookColours = use;
    emit useBookColoursChanged();
    repaint();
}

void KnuthPlassItem::setHorizontalMargin(double margin)
{
    if (qFuzzyCompare(m_horizontalMargin, margin))
        return;
    m_horizontalMargin = margin;
    // Words are placed with the margin.
    m_shapedLines.clear();
    m_shapedFirst = 0;
    emit horizontalMarginChanged();
    repaint();
}

void KnuthPlassItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        repaint();
}

void KnuthPlassItem::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange) {
        followWindow(value.window);
        repaint();
    } else if (change == ItemVisibleHasChanged) {
        update();
    }
}

void KnuthPlassItem::repaint()
{
    m_contentDirty = true;
    update();
}

QRectF KnuthPlassItem::visibleArea() const
{
    const QQuickWindow *shownIn = window();
    if (!shownIn || !isVisible() || width() <= 0.0 || height() <= 0.0)
        return {};
    const QRectF inItem = mapRectFromScene(QRectF(0.0, 0.0, shownIn->width(), shownIn->height()));
    return inItem.intersected(QRectF(0.0, 0.0, width(), height()));
}

bool KnuthPlassItem::showNext(const QRectF &part, FrameBudget::Share share)
{
    // A part that replaces one shown (a width or a colour changed) is painted
    // on the frame pool, beside the other rows in view. A row's first is
    // shaped here, where the words of the rows just laid out are known, and
    // the pool's threads would load their fonts first.
    if (!m_paintedArea.isEmpty())
        return paintInViewOnPool(part);
    if (!shapeLines(part, share))
        return false;
    warmFramePool(part);
    return true;
}

void KnuthPlassItem::beforeFrame()
{
    QRectF visible = visibleArea();
    const auto holdsNone
        = [this] { return m_layoutVariant.metaType() != QMetaType::fromType<ChunkLayout>(); };
    if (!visible.isEmpty() && holdsNone()) {
        const QPointer<KnuthPlassItem> alive(this);
        emit layoutMissing();
        if (!alive)
            return;
        // The layout may have brought another height.
        visible = visibleArea();
        if (!visible.isEmpty() && holdsNone())
            s_emptyInFrame.store(true, std::memory_order_relaxed);
    }
    if (visible.isEmpty()) {
        if (!m_area.isEmpty()) {
            m_area = QRectF();
            update();
        }
        paintAhead();
        return;
    }
    if (!m_contentDirty && m_area.contains(visible)) {
        paintNextAhead(visible);
        return;
    }
    // The window's size on each side of what it shows: scrolling by a
    // screen mostly stays inside it, and the image stays a few windows big.
    const QQuickWindow *shownIn = window();
    const qreal ratio = shownIn->effectiveDevicePixelRatio();
    const double across = shownIn->width();
    const double down = shownIn->height();
    const QRectF around = visible.adjusted(-across, -down, across, down);
    const QRectF whole(0.0, 0.0, width(), height());
    m_area = QRectF(QPointF(std::floor(around.left()), std::floor(around.top())),
        QPointF(std::ceil(around.right()), std::ceil(around.bottom())))
                 .intersected(whole);
    // An image at hand that shows what is in view (painted on the pool
    // while the view moved) is shown rather than painted again.
    if (!m_image.isNull() && m_imageStyle == paintStyle(ratio) && m_imageArea.contains(visible))
        m_area = m_imageArea;
    // An image painted ahead needs no words shaped here. Otherwise only the
    // part in view is painted for this frame, and the window's margins
    // around it come from the pool: a tall row would have three windows
    // cleared, shaped and painted where one shows. A part in view that would
    // show nothing may take the turn further, to a whole frame, also while
    // the pool paints the margins; past that, or while a part on its way
    // from the pool shows it, it waits for the pool.
    const QRectF tight = QRectF(QPointF(std::floor(visible.left()), std::floor(visible.top())),
        QPointF(std::ceil(visible.right()), std::ceil(visible.bottom())))
                             .intersected(whole);
    const bool blank = !m_paintedArea.contains(visible);
    const bool pooled = paintingOnPool(m_area, ratio);
    if (!holdsImageFor(m_area, ratio)
        && (pooled ? blank : tight != m_area || !showNext(m_area, FrameBudget::Share::Budget))) {
        const QRectF around = m_area;
        const bool onItsWay = m_paintingAhead && m_paintAheadStyle == paintStyle(ratio)
            && sameLayout(m_paintAheadLayout, m_layout) && m_paintAheadArea.contains(visible);
        bool shownHere = false;
        if ((tight != around || blank)
            && showNext(tight, blank ? FrameBudget::Share::ToShow : FrameBudget::Share::Budget)) {
            m_area = tight;
            shownHere = true;
            // Shown at this frame, whatever the pool paints of it ahead.
            if (paintingOnPool(tight, ratio))
                m_paintingAhead = false;
        } else if (onItsWay) {
            m_area = m_paintAheadArea;
            // Shown blank until it comes: not left below the frames.
            if (blank)
                paintOnPool(m_area, true);
        }
        if (!onItsWay)
            paintOnPool(around, !shownHere);
    }
    // Until the pool brings it, the part in view shows what the item showed.
    if (paintingOnPool(m_area, ratio) && !m_paintedArea.contains(visible))
        s_emptyInFrame.store(true, std::memory_order_relaxed);
    update();
}

bool KnuthPlassItem::holdsImageFor(const QRectF &area, qreal ratio) const
{
    return !m_image.isNull() && m_imageArea == area && m_imageStyle == paintStyle(ratio);
}

bool KnuthPlassItem::waitsForPool(const QRectF &area, qreal ratio)
{
    if (holdsImageFor(area, ratio))
        return false;
    switch (takeInViewPaint(area, ratio)) {
    case InViewImage::Taken:
        return false;
    case InViewImage::Late:
        s_emptyInFrame.store(true, std::memory_order_relaxed);
        return true;
    case InViewImage::None:
        break;
    }
    return paintingOnPool(area, ratio);
}

QSGNode *KnuthPlassItem::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    QQuickWindow *shownIn = window();
    const QRectF area = m_area.intersected(QRectF(0.0, 0.0, width(), height()));
    if (!shownIn || area.isEmpty()) {
        delete oldNode;
        m_paintedArea = QRectF();
        return nullptr;
    }
    if (oldNode && oldNode->firstChild() && !m_contentDirty && area == m_paintedArea)
        return oldNode;

    const qreal ratio = shownIn->effectiveDevicePixelRatio();
    const PaintStyle style = paintStyle(ratio);
    if (waitsForPool(area, ratio)) {
        if (oldNode && oldNode->firstChild())
            return oldNode;
        delete oldNode;
        m_paintedArea = QRectF();
        return nullptr;
    }
    // The same row, part and look as the image at hand (a row shown again):
    // it is shown as it is.
    if (!holdsImageFor(area, ratio)) {
        m_image = QImage();
        QImage image
            = ImageMemory::take(QSize(qCeil(area.width() * ratio), qCeil(area.height() * ratio)));
        if (image.isNull()) { // out of memory: show nothing rather than fail
            delete oldNode;
            m_paintedArea = QRectF();
            return nullptr;
        }
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        if (thread() == QThread::currentThread())
            shapeLines(area);
        {
            QPainter painter(&image);
            painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing
                | QPainter::SmoothPixmapTransform);
            painter.setClipRect(QRectF(QPointF(0.0, 0.0), area.size()));
            paintBand(&painter, paintSource(),
                Band {area.top(), area.bottom(), m_horizontalMargin - area.left(), -area.top()});
        }
        KnuthPlassItemDetail::imagesPainted.fetch_add(1, std::memory_order_relaxed);
        m_image = std::move(image);
        m_imageArea = area;
        m_imageStyle = style;
    }
    const QImage &image = m_image;

    // The image's place goes into a transform rather than its rectangle:
    // combined with the item's own, the numbers stay small far down a tall
    // item, where the software renderer's fixed-point drawing would fail.
    auto *root = oldNode ? static_cast<QSGTransformNode *>(oldNode) : new QSGTransformNode;
    QMatrix4x4 place;
    place.translate(float(area.left()), float(area.top()));
    root->setMatrix(place);
    QSGImageNode *node = shownIn->createImageNode();
    QSGTexture *texture = shownIn->createTextureFromImage(image);
    node->setTexture(texture);
    node->setOwnsTexture(true);
    node->setRect(QRectF(QPointF(0.0, 0.0), area.size()));
    node->setSourceRect(QRectF(QPointF(0.0, 0.0), texture->textureSize()));
    // Painted at the window's pixel ratio, the image maps pixel to pixel:
    // smoothing would only blur text at a fractional place, and makes the
    // software renderer draw it through span jobs on the global pool, where
    // a frame waits behind the book's layout passes.
    node->setFiltering(QSGTexture::Nearest);
    // The previous image goes with its node.
    if (QSGNode *previous = root->firstChild()) {
        root->removeChildNode(previous);
        delete previous;
    }
    root->appendChildNode(node);
    m_paintedArea = area;
    m_contentDirty = false;
    return root;
}

void KnuthPlassItem::onImageReady(const QString &url)
{
    const bool shown = std::any_of(m_layout.images.cbegin(), m_layout.images.cend(),
        [&url](const PositionedImage &image) { return image.src == url; });
    if (shown) {
        m_image = QImage(); // painted without the picture
        repaint();
    }
}

void KnuthPlassItem::paint(QPainter *painter)
{
    if (!painter)
        return;

    painter->save();
    painter->setRenderHints(
        QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);

    const QRectF itemRect(0.0, 0.0, width(), height());
    QRectF clip = painter->clipBoundingRect();
    if (clip.width() <= 0.0 || clip.height() <= 0.0) {
        clip = itemRect;
        painter->setClipRect(itemRect, Qt::ReplaceClip);
    } else {
        painter->setClipRect(itemRect, Qt::IntersectClip);
    }
    // On the item's own thread words are shaped here; elsewhere (the render
    // thread) they were shaped before the frame.
    if (thread() == QThread::currentThread())
        shapeLines(clip);
    paintBand(
        painter, paintSource(), Band {clip.y(), clip.y() + clip.height(), m_horizontalMargin, 0.0});

    painter->restore();
}
