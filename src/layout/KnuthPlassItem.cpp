// The painted item: the contrast rule, the band painting of text,
// decorations, rules and images, and the image nodes. Its words are shaped
// by WordShapes, once per layout, and kept with the item.

#include "KnuthPlassItem.h"

#include "BrokenLines.h"
#include "ImageMemory.h"
#include "PaintImageCache.h"
#include "WordShapes.h"

#include <QFutureWatcher>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGNode>
#include <QSGTexture>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <QtMath>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

namespace {

constexpr double kMinContrast = 3.0;
constexpr double kUnderlineOffset = 2.0;
constexpr double kStrikeOutRise = 0.35;
constexpr double kOverlineRise = 0.85;
const QColor kDefaultSurface(0x19, 0x1d, 0x35);

// Set before a frame by an item in view without a layout, counted once per
// frame when the scene graph takes it (on the render thread, maybe).
std::atomic<bool> s_emptyInFrame = false;
std::atomic<int> s_framesWithoutText = 0;
std::atomic<int> s_imagesPainted = 0;

// What items built for rows they no longer show, so that scrolling back or
// a list that hands an item another row finds them: the shapes of a few
// screens of rows, the images of about one screen (image memory held here is
// not free for the next images painted).
constexpr qsizetype kMaxBuiltRows = 96;
constexpr qsizetype kMaxBuiltImageBytes = qint64(8) * 1024 * 1024;

bool isVisibleColour(const QColor &color)
{
    return color.isValid() && color.alpha() > 0;
}

double linearised(double v)
{
    return v <= 0.03928 ? v / 12.92 : qPow((v + 0.055) / 1.055, 2.4);
}

// The text colour, or black or white when it is too faint against background.
QColor readableColour(const QColor &text, const QColor &background)
{
    if (KnuthPlassItem::contrastRatio(text, background) >= kMinContrast)
        return text;
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    return KnuthPlassItem::contrastRatio(black, background)
            >= KnuthPlassItem::contrastRatio(white, background)
        ? black
        : white;
}

double pixelSizeOf(const QFont &font)
{
    if (font.pixelSize() > 0)
        return font.pixelSize();
    return QFontInfo(font).pixelSize();
}

bool hasDecorationLines(const PositionedWordRun &run)
{
    return run.underline || run.strikeOut || run.overline;
}

// Runs that paint alone: their background goes right under their own text and
// their lines right over it.
bool paintsAlone(const PositionedWordRun &run)
{
    return isVisibleColour(run.background) || hasDecorationLines(run);
}

// Whether two runs always get the same text colour.
bool sameColour(const PositionedWordRun &a, const PositionedWordRun &b)
{
    const auto blockOf = [](const PositionedWordRun &run) {
        return isVisibleColour(run.blockBackground) ? run.blockBackground : QColor();
    };
    return a.link == b.link && a.color == b.color && blockOf(a) == blockOf(b);
}

// The pen of the text being drawn: each run's colour, changed only when a run
// needs another one; with book colours it also fills the run's background.
class RunPen
{
public:
    struct Colours
    {
        QColor text;
        QColor link;
        QColor surface;
        bool fromBook = false;
    };

    RunPen(QPainter *painter, Colours colours) : m_painter(painter), m_colours(std::move(colours))
    { }

    // Fills the run's background when it is drawn, and sets the pen to its
    // text colour.
    void prepare(const PositionedWordRun &run, const QRectF &r)
    {
        QColor colour = run.link ? m_colours.link : m_colours.text;
        if (m_colours.fromBook) {
            if (isVisibleColour(run.background))
                m_painter->fillRect(r, run.background);
            if (run.color.isValid())
                colour = run.color;
            const QColor &background = isVisibleColour(run.background) ? run.background
                : isVisibleColour(run.blockBackground)                 ? run.blockBackground
                                                                       : m_colours.surface;
            colour = readable(colour, background);
        }
        if (!m_penColour.isValid() || colour != m_penColour) {
            m_painter->setPen(colour);
            m_penColour = colour;
        }
    }

    // Underline, strike-out and overline across the run, in the pen's colour.
    void drawLines(const PositionedWordRun &run, const QRectF &r, double dy) const
    {
        if (!hasDecorationLines(run))
            return;
        const double left = r.x();
        const double right = r.x() + r.width();
        const double size = (run.strikeOut || run.overline) ? pixelSizeOf(run.font) : 0.0;
        const auto rule = [this, left, right](double y) {
            m_painter->drawLine(QPointF(left, y), QPointF(right, y));
        };
        if (run.underline)
            rule(run.baseline + dy + kUnderlineOffset);
        if (run.strikeOut)
            rule(run.baseline + dy - kStrikeOutRise * size);
        if (run.overline)
            rule(run.baseline + dy - kOverlineRise * size);
    }

private:
    // The contrast test repeats for runs of one colour on one background.
    QColor readable(const QColor &colour, const QColor &background)
    {
        if (colour != m_lastAsked || background != m_lastBackground || !m_lastAnswer.isValid()) {
            m_lastAsked = colour;
            m_lastBackground = background;
            m_lastAnswer = readableColour(colour, background);
        }
        return m_lastAnswer;
    }

    QPainter *m_painter;
    Colours m_colours;
    QColor m_penColour;
    QColor m_lastAsked;
    QColor m_lastBackground;
    QColor m_lastAnswer;
};

// drawText puts a run's start on Qt's 1/64 px grid before adding glyph advances.
double onTextGrid(double x)
{
    return int(x * 64.0) / 64.0;
}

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
    return s_imagesPainted.load(std::memory_order_relaxed);
}

namespace {

// Per thread, as the glyphs in it keep that thread's fonts; oldest first.
template <typename Built> QList<Built> &builtRows()
{
    thread_local QList<Built> rows;
    return rows;
}

} // namespace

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

KnuthPlassItem::PaintStyle KnuthPlassItem::paintStyle(qreal ratio) const
{
    return PaintStyle {m_textColor, m_linkColor, m_dimColor, m_surfaceColor, m_useBookColours,
        m_horizontalMargin, size(), ratio};
}

void KnuthPlassItem::shapeLines(const QRectF &area)
{
    if (m_wordShapes->thread() != QThread::currentThread()) {
        m_wordShapes = WordShapes::forCurrentThread();
        m_shapedLines.clear();
    }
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
    const qsizetype shapedEnd = m_shapedFirst + m_shapedLines.size();
    if (first == m_shapedFirst && end == shapedEnd)
        return;

    QList<QList<ShapedSegment>> shaped;
    shaped.reserve(end - first);
    GlyphGatherer gatherer;
    for (qsizetype index = first; index < end; ++index) {
        if (index >= m_shapedFirst && index < shapedEnd) {
            shaped.append(std::move(m_shapedLines[index - m_shapedFirst]));
            continue;
        }
        shaped.append(shapeLine(*m_wordShapes, paintableLines().at(index - linesFirst()),
            m_horizontalMargin, m_shapedDirection, gatherer));
    }
    m_shapedLines = std::move(shaped);
    m_shapedFirst = first;
}

QList<KnuthPlassItem::ShapedSegment> KnuthPlassItem::shapeLine(WordShapes &shapes,
    const PositionedLine &line, double margin, Qt::LayoutDirection direction,
    GlyphGatherer &gatherer)
{
    QList<ShapedSegment> segments;
    for (qsizetype i = 0; i < line.runs.size(); ++i) {
        const PositionedWordRun &run = line.runs.at(i);
        const bool joins = !segments.isEmpty() && !paintsAlone(run)
            && !paintsAlone(line.runs.at(i - 1)) && sameColour(line.runs.at(i - 1), run);
        if (!joins) {
            if (!segments.isEmpty())
                segments.last().glyphs = gatherer.take();
            segments.append(ShapedSegment {i, 0, {}});
        }
        ++segments.last().runCount;
        const QPointF origin(onTextGrid(run.rect.x() + margin), run.baseline);
        for (const QGlyphRun &glyphs : shapes.shape(run.font, run.text, direction))
            gatherer.append(glyphs, origin);
    }
    if (!segments.isEmpty())
        segments.last().glyphs = gatherer.take();
    return segments;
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

double KnuthPlassItem::relativeLuminance(const QColor &color)
{
    return 0.2126 * linearised(color.redF()) + 0.7152 * linearised(color.greenF())
        + 0.0722 * linearised(color.blueF());
}

double KnuthPlassItem::contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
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

void KnuthPlassItem::beforeFrame()
{
    const QRectF visible = visibleArea();
    if (visible.isEmpty()) {
        if (!m_area.isEmpty()) {
            m_area = QRectF();
            update();
        }
        paintAhead();
        return;
    }
    if (m_layoutVariant.metaType() != QMetaType::fromType<ChunkLayout>())
        s_emptyInFrame.store(true, std::memory_order_relaxed);
    if (!m_contentDirty && m_area.contains(visible))
        return;
    // The window's size on each side of what it shows: scrolling by a
    // screen mostly stays inside it, and the image stays a few windows big.
    const QQuickWindow *shownIn = window();
    const double across = shownIn->width();
    const double down = shownIn->height();
    const QRectF around = visible.adjusted(-across, -down, across, down);
    const QRectF whole(0.0, 0.0, width(), height());
    m_area = QRectF(QPointF(std::floor(around.left()), std::floor(around.top())),
        QPointF(std::ceil(around.right()), std::ceil(around.bottom())))
                 .intersected(whole);
    // An image painted ahead needs no words shaped here.
    if (!holdsImageFor(m_area, shownIn->effectiveDevicePixelRatio()))
        shapeLines(m_area);
    update();
}

bool KnuthPlassItem::holdsImageFor(const QRectF &area, qreal ratio) const
{
    return !m_image.isNull() && m_imageArea == area && m_imageStyle == paintStyle(ratio);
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
    s_imagesPainted.fetch_add(1, std::memory_order_relaxed);
    return image;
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
        s_imagesPainted.fetch_add(1, std::memory_order_relaxed);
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
    node->setFiltering(smooth() ? QSGTexture::Linear : QSGTexture::Nearest);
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

void KnuthPlassItem::paintBand(QPainter *painter, const PaintSource &src, const Band &band)
{
    paintDecorations(painter, src, band);
    paintRules(painter, src, band);
    paintText(painter, src, band);
    paintImages(painter, src, band);
}

void KnuthPlassItem::paintDecorations(QPainter *painter, const PaintSource &src, const Band &band)
{
    for (const PositionedDecoration &decoration : src.layout.decorations) {
        if (!band.shows(decoration.rect))
            continue;
        const QRectF r = band.shifted(decoration.rect);
        if (src.style.bookColours) {
            if (isVisibleColour(decoration.background))
                painter->fillRect(r, decoration.background);
            const QColor border
                = decoration.borderColor.isValid() ? decoration.borderColor : src.style.dim;
            if (decoration.borderLeft > 0.0)
                painter->fillRect(QRectF(r.x(), r.y(), decoration.borderLeft, r.height()), border);
            if (decoration.borderTop > 0.0)
                painter->fillRect(QRectF(r.x(), r.y(), r.width(), decoration.borderTop), border);
            if (decoration.borderBottom > 0.0)
                painter->fillRect(QRectF(r.x(), r.y() + r.height() - decoration.borderBottom,
                                      r.width(), decoration.borderBottom),
                    border);
            if (decoration.borderRight > 0.0)
                painter->fillRect(QRectF(r.x() + r.width() - decoration.borderRight, r.y(),
                                      decoration.borderRight, r.height()),
                    border);
        } else if (decoration.borderLeft > 0.0 && decoration.borderTop == 0.0
            && decoration.borderBottom == 0.0 && decoration.borderRight == 0.0
            && !decoration.borderColor.isValid()) {
            // The one box drawn in reader colours: a quote's plain left bar.
            painter->fillRect(
                QRectF(r.x(), r.y(), decoration.borderLeft, r.height()), src.style.dim);
        }
    }
}

void KnuthPlassItem::paintRules(QPainter *painter, const PaintSource &src, const Band &band)
{
    for (const PositionedRule &rule : src.layout.rules) {
        const QRectF r = band.shifted(rule.rect);
        if (band.shows(rule.rect))
            painter->fillRect(
                r, src.style.bookColours && rule.color.isValid() ? rule.color : src.style.dim);
    }
}

void KnuthPlassItem::paintText(QPainter *painter, const PaintSource &src, const Band &band)
{
    RunPen pen(painter,
        RunPen::Colours {src.style.text, src.style.link,
            src.style.surface.isValid() ? src.style.surface : kDefaultSurface,
            src.style.bookColours});
    const QList<PositionedLine> &lines = src.lines;
    const auto firstLine
        = std::partition_point(lines.cbegin(), lines.cend(), [&band](const PositionedLine &line) {
              return line.rect.y() + line.rect.height() < band.top;
          });

    // Glyphs shaped for another resolution or direction would not match
    // drawText; such painters get the text shaped as it is drawn.
    QPaintDevice *const device = painter->device();
    const bool shaped = device && device->logicalDpiX() == src.dpiX
        && device->logicalDpiY() == src.dpiY && painter->layoutDirection() == src.direction;
    const QFont *penFont = nullptr;
    const qsizetype shapedEnd = src.shapedFirst + src.shaped.size();
    for (auto line = firstLine; line != lines.cend(); ++line) {
        if (line->rect.y() > band.bottom)
            break;
        const qsizetype index = line - lines.cbegin() + src.linesFirst;
        if (shaped && index >= src.shapedFirst && index < shapedEnd) {
            const auto &segments = src.shaped.at(index - src.shapedFirst);
            for (const ShapedSegment &segment : segments) {
                const PositionedWordRun &first = line->runs.at(segment.firstRun);
                const QRectF r = band.shifted(first.rect);
                pen.prepare(first, r);
                for (const QGlyphRun &glyphs : segment.glyphs)
                    painter->drawGlyphRun(QPointF(band.dx - src.style.margin, band.dy), glyphs);
                // Runs with lines paint alone.
                pen.drawLines(first, r, band.dy);
            }
            continue;
        }
        for (const PositionedWordRun &run : line->runs) {
            const QRectF r = band.shifted(run.rect);
            pen.prepare(run, r);
            if (!penFont || run.font != *penFont) {
                painter->setFont(run.font);
                penFont = &run.font;
            }
            painter->drawText(QPointF(r.x(), run.baseline + band.dy), run.text);
            pen.drawLines(run, r, band.dy);
        }
    }
}

void KnuthPlassItem::paintImages(QPainter *painter, const PaintSource &src, const Band &band)
{
    PaintImageCache &cache = PaintImageCache::instance();
    for (const PositionedImage &positioned : src.layout.images) {
        if (!band.shows(positioned.rect))
            continue;
        const QRectF r = band.shifted(positioned.rect);
        // What is there now: a slow decode or download never holds up a frame.
        const QImage image = cache.image(positioned.src);
        if (image.isNull()) {
            painter->setPen(src.style.dim);
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(r);
        } else {
            painter->drawImage(r, image, QRectF(0.0, 0.0, image.width(), image.height()));
        }
    }
}
