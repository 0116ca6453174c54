// What items keep of rows they no longer show, and the images of rows the
// list made beyond the window, painted ahead on the pool.

#include "KnuthPlassItem.h"
#include "KnuthPlassItem_p.h"

#include "BrokenLines.h"
#include "ImageMemory.h"
#include "WordShapes.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtConcurrent/qtconcurrenttask.h>
#include <QtMath>

#include <algorithm>
#include <atomic>
#include <utility>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#endif

namespace {

// What items built for rows they no longer show, so that scrolling back or
// a list that hands an item another row finds them: the shapes of a few
// screens of rows, the images of about one screen (image memory held here is
// not free for the next images painted).
constexpr qsizetype kMaxBuiltRows = 96;
constexpr qsizetype kMaxBuiltImageBytes = qint64(8) * 1024 * 1024;
// Of a row taller than the window, the part painted ahead, in windows.
constexpr double kAheadScreens = 1.5;
// Pool priorities of images painted for what is in view and ahead of it.
constexpr int kInViewPriority = 2;
constexpr int kAheadPriority = 1;

// Of the threads painting what no frame waits for: below the GUI thread,
// which then takes a busy core first, and still a share of it (the idle
// class would starve them beside other programs' work).
constexpr int kAheadNice = 10;
// Half the cores at most: the other half stay for the frame's own work and
// Qt's raster jobs.
int aheadThreads()
{
    return std::max(1, QThread::idealThreadCount() / 2);
}

// Per thread, as the glyphs in it keep that thread's fonts; oldest first.
template <typename Built> QList<Built> &builtRows()
{
    thread_local QList<Built> rows;
    return rows;
}

// On a thread of the ahead pool, once: a thread's nice value is its own on
// Linux, and a pool thread keeps it until it ends.
void yieldToFrames()
{
#ifdef Q_OS_LINUX
    thread_local bool lowered = false;
    if (!lowered) {
        lowered = true;
        setpriority(PRIO_PROCESS, 0, kAheadNice);
    }
#endif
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
    // Only a row with lines to paint.
    if (!shownIn || !isVisible() || (!m_layout.broken && m_layout.lines.isEmpty()) || width() <= 0.0
        || height() <= 0.0 || m_wordShapes->thread() != QThread::currentThread())
        return;
    // A row no taller than the window whole; a taller one the part that
    // comes into view first, as far as the view then shows of it before it
    // needs another part: its top when it lies below the view, its bottom
    // when above.
    const double down = shownIn->height();
    QRectF area(0.0, 0.0, width(), height());
    if (height() > down) {
        const double span = std::min(height(), kAheadScreens * down);
        const bool below = mapToScene(QPointF(0.0, 0.0)).y() > 0.0;
        area = QRectF(0.0, below ? 0.0 : height() - span, width(), span);
    }
    const qreal ratio = shownIn->effectiveDevicePixelRatio();
    if (!holdsImageFor(area, ratio)
        && !(m_imageStyle == paintStyle(ratio) && !m_image.isNull() && m_imageArea.contains(area)))
        paintOnPool(area);
}

void KnuthPlassItem::paintNextAhead(const QRectF &visible)
{
    const QQuickWindow *shownIn = window();
    if (!shownIn || m_paintingAhead || m_wordShapes->thread() != QThread::currentThread()
        || !holdsImageFor(m_area, shownIn->effectiveDevicePixelRatio()))
        return;
    // A window from the edge of what is painted, with more of the row
    // beyond it: the part the view moves into is painted on the pool, so
    // that the frame that gets there only shows it.
    const double down = shownIn->height();
    QRectF next;
    if (visible.bottom() > m_area.bottom() - down && m_area.bottom() < height())
        next = QRectF(0.0, visible.top() - down / 2.0, width(), visible.height() + 2.5 * down);
    else if (visible.top() < m_area.top() + down && m_area.top() > 0.0)
        next = QRectF(0.0, visible.top() - 2.0 * down, width(), visible.height() + 2.5 * down);
    next = next.intersected(QRectF(0.0, 0.0, width(), height()));
    if (!next.isEmpty())
        paintOnPool(next);
}

bool KnuthPlassItem::paintingOnPool(const QRectF &area, qreal ratio) const
{
    return m_paintingAhead && m_paintAheadArea == area && m_paintAheadStyle == paintStyle(ratio)
        && sameLayout(m_paintAheadLayout, m_layout);
}

QThreadPool *KnuthPlassItem::aheadPool()
{
    static QThreadPool *const pool = [] {
        auto *made = new QThreadPool; // lives as long as the process
        made->setObjectName(QStringLiteral("painted ahead"));
        made->setMaxThreadCount(aheadThreads());
        // Its jobs use fonts: done before the application tears them down.
        qAddPostRoutine([] { aheadPool()->waitForDone(); });
        return made;
    }();
    return pool;
}

void KnuthPlassItem::paintOnPool(const QRectF &area, bool needed)
{
    QQuickWindow *shownIn = window();
    if (!shownIn)
        return;
    const qreal ratio = shownIn->effectiveDevicePixelRatio();
    // A paint on its way goes on, unless the view now waits for one that
    // runs below the frames: that one is started again on the shared pool.
    if (paintingOnPool(area, ratio) && (m_paintAheadNeeded || !needed))
        return;
    const PaintStyle style = paintStyle(ratio);
    m_paintingAhead = true;
    m_paintAheadNeeded = needed;
    m_paintAheadLayout = m_layout;
    m_paintAheadStyle = style;
    m_paintAheadArea = area;
    const int serial = ++m_paintAheadSerial;
    // The watcher goes with the item: a row painted for an item gone is dropped.
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, serial, area] {
        watcher->deleteLater();
        if (serial != m_paintAheadSerial)
            return;
        m_paintingAhead = false;
        const QImage image
            = watcher->future().resultCount() > 0 ? watcher->future().result() : QImage();
        QQuickWindow *shownIn = window();
        if (image.isNull() || !shownIn || !sameLayout(m_paintAheadLayout, m_layout)
            || !(m_paintAheadStyle == paintStyle(shownIn->effectiveDevicePixelRatio())))
            return;
        // The part shown now is shown at the next frame; another part (the
        // one the view moves into) when the view gets there.
        const bool shownNow = area == m_area;
        m_image = image;
        m_imageArea = area;
        m_imageStyle = m_paintAheadStyle;
        m_paintAheadLayout = ChunkLayout();
        if (shownNow)
            repaint();
    });
    // What the view waits for goes to the shared pool before the book's
    // layout passes; the rest to a pool of its own that yields to frames.
    QThreadPool *pool = needed ? QThreadPool::globalInstance() : aheadPool();
    const int priority = needed || !visibleArea().isEmpty() ? kInViewPriority : kAheadPriority;
    watcher->setFuture(QtConcurrent::task([layout = m_layout, style, direction = m_shapedDirection,
                                              area, lower = !needed]() -> QImage {
        if (lower)
            yieldToFrames();
        try {
            return paintedOnThisThread(layout, style, direction, area);
        } catch (...) {
            return {}; // out of memory: the item paints it when shown
        }
    })
                           .onThreadPool(*pool)
                           .withPriority(priority)
                           .spawn());
}

QImage KnuthPlassItem::paintedOnThisThread(
    const ChunkLayout &layout, const PaintStyle &style, Qt::LayoutDirection direction, QRectF area)
{
    QImage image = paintedUncounted(layout, style, direction, area);
    if (!image.isNull())
        KnuthPlassItemDetail::imagesPainted.fetch_add(1, std::memory_order_relaxed);
    return image;
}

// On a pool thread, with that thread's shapes and fonts of its own: the
// GUI thread goes on using the layout's.
QImage KnuthPlassItem::paintedUncounted(
    const ChunkLayout &layout, const PaintStyle &style, Qt::LayoutDirection direction, QRectF area)
{
    thread_local const std::shared_ptr<WordShapes> shapes = WordShapes::forCurrentThread();
    // The lines that cross the area.
    qsizetype first = 0;
    QList<PositionedLine> lines;
    if (const BrokenLines *broken = layout.broken.get()) {
        first = broken->firstReaching(area.top());
        lines = broken->place(first, broken->firstBelow(area.bottom(), first));
    } else {
        const auto from = std::partition_point(
            layout.lines.cbegin(), layout.lines.cend(), [&area](const PositionedLine &line) {
                return line.rect.y() + line.rect.height() < area.top();
            });
        const auto to = std::partition_point(from, layout.lines.cend(),
            [&area](const PositionedLine &line) { return line.rect.y() <= area.bottom(); });
        first = from - layout.lines.cbegin();
        lines = layout.lines.mid(first, to - from);
    }
    for (PositionedLine &line : lines) {
        for (PositionedWordRun &run : line.runs) {
            // A change detaches the copy, the change back restores it.
            const QFont shared = run.font;
            run.font.setKerning(!shared.kerning());
            run.font.setKerning(shared.kerning());
            run.font.setResolveMask(shared.resolveMask());
        }
    }
    QList<QList<ShapedSegment>> shaped;
    shaped.reserve(lines.size());
    GlyphGatherer gatherer;
    for (const PositionedLine &line : std::as_const(lines))
        shaped.append(shapeLine(*shapes, line, style.margin, direction, gatherer));
    QImage image = ImageMemory::take(
        QSize(qCeil(area.width() * style.ratio), qCeil(area.height() * style.ratio)));
    if (image.isNull())
        return {};
    image.setDevicePixelRatio(style.ratio);
    image.fill(Qt::transparent);
    const QImage &device = WordShapes::referenceDevice();
    {
        QPainter painter(&image);
        painter.setRenderHints(
            QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        painter.setClipRect(QRectF(QPointF(0.0, 0.0), area.size()));
        paintBand(&painter,
            PaintSource {layout, lines, first, shaped, first, style, device.logicalDpiX(),
                device.logicalDpiY(), direction},
            Band {area.top(), area.bottom(), style.margin - area.left(), -area.top()});
    }
    return image;
}
