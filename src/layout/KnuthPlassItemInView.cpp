// The part in view painted on the frame pool while the frame waits for it:
// a window of short rows is shaped and painted side by side, not one row
// after another on the GUI thread.

#include "KnuthPlassItem.h"
#include "WordShapes.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QQuickWindow>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// The part in view waits nothing on the GUI thread's budget: the wait stops
// here. Parts started for one frame share about one deadline, so a costly
// row (thousands of fonts to match) holds the window a frame at most, and
// shows when its paint ends.
constexpr std::chrono::microseconds kLongestWait {FrameBudget::kMostTurnUs / 2};
// However late the frame comes to it: a paint that runs as long as an
// ordinary one is waited for.
constexpr std::chrono::microseconds kLeastWait {FrameBudget::kLeastOverrunUs};

// A part that brings more new fonts than this (a row naming hundreds of
// families) is not warmed: it would hold every pool thread as long as the
// paint that needs it. Past the most fonts kept, no more are warmed.
constexpr qsizetype kMostNewFontsWarmed = 8;
constexpr qsizetype kMostFontsWarmed = 512;

std::atomic<int> g_partsWarmed = 0;

// Fonts every frame-pool thread has painted with, by key; on the GUI thread.
QSet<QString> &fontsWarmed()
{
    static QSet<QString> fonts;
    return fonts;
}

} // namespace

struct KnuthPlassItem::InViewPaint
{
    ChunkLayout layout;
    PaintStyle style;
    QRectF area;
    Qt::LayoutDirection direction = Qt::LayoutDirectionAuto;
    // Until when a frame waits for it.
    std::chrono::steady_clock::time_point deadline;

    // Taken by the pool thread that paints it, or by the item's thread.
    std::atomic<bool> claimed = false;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false; // under the mutex
    QImage image; // under the mutex; null when out of memory

    // Whether it paints `shown` as the item looks now.
    bool paints(const ChunkLayout &shown, const PaintStyle &look) const
    {
        return style == look && sameLayout(layout, shown);
    }
    void run();
};

QThreadPool *KnuthPlassItem::framePool()
{
    static QThreadPool *const pool = [] {
        auto *made = new QThreadPool; // lives as long as the process
        made->setObjectName(QStringLiteral("painted for the frame"));
        made->setMaxThreadCount(QThread::idealThreadCount());
        // A new thread would shape every word again.
        made->setExpiryTimeout(-1);
        // Its jobs use fonts: done before the application tears them down.
        qAddPostRoutine([] { framePool()->waitForDone(); });
        return made;
    }();
    return pool;
}

bool KnuthPlassItem::paintInViewOnPool(const QRectF &area)
{
    QQuickWindow *shownIn = window();
    if (!shownIn || m_wordShapes->thread() != QThread::currentThread())
        return false;
    const qreal ratio = shownIn->effectiveDevicePixelRatio();
    const PaintStyle style = paintStyle(ratio);
    if (m_inView && m_inView->area == area && m_inView->paints(m_layout, style))
        return true;
    auto paint = std::make_shared<InViewPaint>();
    paint->layout = m_layout;
    paint->style = style;
    paint->area = area;
    paint->direction = m_shapedDirection;
    paint->deadline = std::chrono::steady_clock::now() + kLongestWait;
    m_inView = paint;
    // The watcher goes with the item: an image painted for an item gone is
    // dropped.
    auto *watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, paint] {
        watcher->deleteLater();
        onInViewPainted(paint);
    });
    watcher->setFuture(QtConcurrent::run(framePool(), [paint] {
        if (!paint->claimed.exchange(true))
            paint->run();
    }));
    return true;
}

int KnuthPlassItem::partsWarmed()
{
    return g_partsWarmed.load(std::memory_order_relaxed);
}

void KnuthPlassItem::warmFramePool(const QRectF &part)
{
    struct Part
    {
        ChunkLayout layout;
        PaintStyle style;
        Qt::LayoutDirection direction;
        QRectF area;
    };
    static QList<Part> pending;
    QQuickWindow *shownIn = window();
    QSet<QString> &warmed = fontsWarmed();
    if (!shownIn || warmed.size() >= kMostFontsWarmed)
        return;
    // Runs mostly share their neighbour's font: its key is made once.
    QSet<QString> fresh;
    const QFont *last = nullptr;
    const auto [first, end] = placeLines(part);
    const QList<PositionedLine> &lines = paintableLines();
    for (qsizetype index = first; index < end; ++index) {
        for (const PositionedWordRun &run : lines.at(index - linesFirst()).runs) {
            if (last && run.font == *last)
                continue;
            last = &run.font;
            if (const QString key = run.font.key(); !warmed.contains(key))
                fresh.insert(key);
            if (fresh.size() > kMostNewFontsWarmed)
                return;
        }
    }
    if (fresh.isEmpty())
        return;
    warmed.unite(fresh);
    if (pending.isEmpty()) {
        // After the frame that shows the part, whose turn it would share.
        QMetaObject::invokeMethod(
            qApp,
            [] {
                const auto parts = std::make_shared<const QList<Part>>(std::exchange(pending, {}));
                QThreadPool *pool = framePool();
                // As many jobs as threads, all started before any ends as a
                // rule: each thread mostly takes one.
                for (int thread = 0; thread < pool->maxThreadCount(); ++thread) {
                    pool->start(
                        [parts] {
                            for (const Part &warm : *parts) {
                                try {
                                    paintedUncounted(
                                        warm.layout, warm.style, warm.direction, warm.area);
                                } catch (...) {
                                    return; // out of memory: left cold
                                }
                            }
                        },
                        -1);
                }
            },
            Qt::QueuedConnection);
    }
    pending.append(
        Part {m_layout, paintStyle(shownIn->effectiveDevicePixelRatio()), m_shapedDirection, part});
    g_partsWarmed.fetch_add(1, std::memory_order_relaxed);
}

void KnuthPlassItem::InViewPaint::run()
{
    QImage painted;
    try {
        painted = paintedOnThisThread(layout, style, direction, area);
    } catch (...) {
        // out of memory: the item paints it when shown
    }
    {
        const std::lock_guard lock(mutex);
        image = std::move(painted);
        finished = true;
    }
    done.notify_all();
}

KnuthPlassItem::InViewImage KnuthPlassItem::takeInViewPaint(const QRectF &area, qreal ratio)
{
    const std::shared_ptr<InViewPaint> paint = m_inView;
    if (!paint || paint->area != area || !paint->paints(m_layout, paintStyle(ratio)))
        return InViewImage::None;
    // A pool busy with the other rows in view: this thread, whose shapes
    // know the words it showed, paints it when the budget has room.
    if (thread() == QThread::currentThread() && !paint->claimed.load()) {
        const auto [first, end] = placeLines(area);
        if (FrameBudget::take(shapingCostUs(first, end)) && !paint->claimed.exchange(true))
            paint->run();
    }
    std::unique_lock lock(paint->mutex);
    const auto until = std::max(paint->deadline, std::chrono::steady_clock::now() + kLeastWait);
    if (!paint->done.wait_until(lock, until, [&paint] { return paint->finished; }))
        return InViewImage::Late;
    m_inView.reset();
    if (paint->image.isNull())
        return InViewImage::None;
    m_image = std::move(paint->image);
    m_imageArea = area;
    m_imageStyle = paint->style;
    return InViewImage::Taken;
}

// A part the frame stopped waiting for: shown at the next frame.
void KnuthPlassItem::onInViewPainted(const std::shared_ptr<InViewPaint> &paint)
{
    if (m_inView != paint)
        return;
    m_inView.reset();
    QQuickWindow *shownIn = window();
    if (!shownIn || !paint->paints(m_layout, paintStyle(shownIn->effectiveDevicePixelRatio())))
        return;
    const std::lock_guard lock(paint->mutex);
    if (paint->image.isNull())
        return;
    m_image = std::move(paint->image);
    m_imageArea = paint->area;
    m_imageStyle = paint->style;
    if (paint->area == m_area)
        repaint();
}
