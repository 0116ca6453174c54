#include "LayoutPasses.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <QtConcurrent/qtconcurrenttask.h>

#include <atomic>
#include <exception>
#include <memory>
#include <numeric>
#include <optional>

#if defined(Q_OS_UNIX)
#include <time.h>
#endif

Q_LOGGING_CATEGORY(lcLayout, "veloran.layout", QtWarningMsg)

namespace LayoutPasses {

namespace {

std::atomic<qint64> g_prepared {0};
std::atomic<qint64> g_laidOut {0};
std::atomic<qint64> g_poolCpuNs {0};

// Adds the CPU time the calling thread spends in its scope; where the system
// has no such clock, the time that passes, which a pool thread that is not
// made to wait spends working.
class ThreadCpuTimer
{
public:
    ThreadCpuTimer() : m_start(threadCpuNs()) { m_wall.start(); }
    ~ThreadCpuTimer()
    {
        const qint64 end = threadCpuNs();
        g_poolCpuNs.fetch_add(m_start >= 0 && end >= 0 ? end - m_start : m_wall.nsecsElapsed(),
            std::memory_order_relaxed);
    }
    ThreadCpuTimer(const ThreadCpuTimer &) = delete;
    ThreadCpuTimer &operator=(const ThreadCpuTimer &) = delete;

private:
    static qint64 threadCpuNs()
    {
#if defined(Q_OS_UNIX)
        timespec time {};
        if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time) == 0)
            return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
#endif
        return -1;
    }
    qint64 m_start;
    QElapsedTimer m_wall;
};

// The layer's one guard, at the edges of the pool: around each job's body
// and around starting a job and collecting a pass's result on the GUI
// thread. The engine already gives a chunk it has no memory for back empty;
// this covers the rest (the pool's own bookkeeping, a result that cannot be
// stored), so what work() throws is logged and `failed` returned: the view
// shows less instead of the program ending.
template <typename Result, typename Work>
Result guarded(const char *what, Result failed, Work &&work)
{
    try {
        return work();
    } catch (const std::exception &e) {
        qWarning().nospace() << "Layout failed: " << what << " (" << e.what() << ")";
    } catch (...) {
        qWarning().nospace() << "Layout failed: " << what << " (unknown error)";
    }
    return failed;
}

} // namespace

std::optional<ChunkLayoutEngine::PreparedChunk> prepareRow(
    const ContentChunk &chunk, double fontSize, IBookImageResolver *resolver, const StopFlag &stop)
{
    std::optional<ChunkLayoutEngine::PreparedChunk> result
        = ChunkLayoutEngine::prepareChunk(chunk, fontSize, resolver, stop);
    if (result)
        g_prepared.fetch_add(1, std::memory_order_relaxed);
    return result;
}

std::optional<ChunkLayout> layoutRow(const ChunkLayoutEngine::PreparedChunk &prepared,
    const LayoutParams &params, const StopFlag &stop)
{
    std::optional<ChunkLayout> result
        = ChunkLayoutEngine::layoutPreparedChunk(prepared, params, stop);
    if (result)
        g_laidOut.fetch_add(1, std::memory_order_relaxed);
    return result;
}

// On the caller's thread: the engine's own boundary is enough here.
ChunkLayoutEngine::PreparedChunk prepareRow(
    const ContentChunk &chunk, double fontSize, IBookImageResolver *resolver)
{
    g_prepared.fetch_add(1, std::memory_order_relaxed);
    return ChunkLayoutEngine::prepareChunk(chunk, fontSize, resolver);
}

ChunkLayout layoutRow(const ChunkLayoutEngine::PreparedChunk &prepared, const LayoutParams &params)
{
    g_laidOut.fetch_add(1, std::memory_order_relaxed);
    return ChunkLayoutEngine::layoutPreparedChunk(prepared, params);
}

Counts counts()
{
    return {g_prepared.load(std::memory_order_relaxed), g_laidOut.load(std::memory_order_relaxed),
        g_poolCpuNs.load(std::memory_order_relaxed)};
}

QFuture<QList<double>> start(Pass pass, QThreadPool *pool)
{
    return guarded("starting a layout pass", QtFuture::makeReadyFuture(QList<double>()), [&] {
        // Shared by the pool threads that lay rows out; freed with the pass.
        auto shared = std::make_shared<const Pass>(std::move(pass));
        QList<int> rows(shared->chunks.size());
        std::iota(rows.begin(), rows.end(), 0);
        auto layOut = [shared](int row) -> double {
            const Pass &pass = *shared;
            if (!pass.isCurrent())
                return 0.0; // superseded: skip the rest of the book
            if (pass.skipped.contains(row))
                return kNoHeight;
            return guarded("a row of a layout pass", kNoHeight, [&pass, row] {
                const ThreadCpuTimer cpu;
                // A huge row stops midway once the pass is superseded.
                const StopFlag stale = [&pass] { return !pass.isCurrent(); };
                if (row < pass.prepared.size() && !pass.prepared.at(row).blocks.isEmpty()) {
                    const std::optional<ChunkLayout> layout
                        = layoutRow(pass.prepared.at(row), pass.params, stale);
                    return layout ? layout->height : kNoHeight;
                }
                const ContentChunk &chunk = pass.chunks.at(row);
                const std::optional<ChunkLayoutEngine::PreparedChunk> prepared
                    = prepareRow(chunk, pass.fontSize, pass.resolver, stale);
                // The engine leaves a chunk empty when memory ran out: not laid
                // out, so that a view reading it tries again.
                if (!prepared || (prepared->blocks.isEmpty() && !chunk.blocks.isEmpty()))
                    return kNoHeight;
                const std::optional<ChunkLayout> layout = layoutRow(*prepared, pass.params, stale);
                return layout ? layout->height : kNoHeight;
            });
        };
        auto append = [](QList<double> &heights, double height) { heights.append(height); };
        return QtConcurrent::mappedReduced<QList<double>>(
            pool, std::move(rows), std::move(layOut), append, QtConcurrent::OrderedReduce);
    });
}

QFuture<RowResult> startRow(RowWork work, int priority, QThreadPool *pool)
{
    return guarded("starting a row's layout", QtFuture::makeReadyFuture(RowResult()), [&] {
        return QtConcurrent::task([work = std::move(work)]() -> RowResult {
            // Given up, even midway, once the model has moved on or has the row: not done.
            const StopFlag stale = [&work] {
                return work.generation->load(std::memory_order_acquire) != work.ticket
                    || work.givenUp.isSet();
            };
            if (stale.isSet())
                return {};
            return guarded("a row laid out on the pool", RowResult(), [&work, &stale] {
                const ThreadCpuTimer cpu;
                RowResult result;
                if (work.prepared.blocks.isEmpty()) {
                    std::optional<ChunkLayoutEngine::PreparedChunk> prepared
                        = prepareRow(work.chunk, work.fontSize, work.resolver, stale);
                    if (!prepared)
                        return RowResult();
                    result.prepared = std::move(*prepared);
                } else {
                    result.prepared = work.prepared;
                }
                if (result.prepared.blocks.isEmpty() && !work.chunk.blocks.isEmpty())
                    return RowResult(); // memory ran out: tried again when asked
                std::optional<ChunkLayout> layout = layoutRow(result.prepared, work.params, stale);
                if (!layout)
                    return RowResult();
                result.layout = std::move(*layout);
                result.done = true;
                return result;
            });
        })
            .onThreadPool(*pool)
            .withPriority(priority)
            .spawn();
    });
}

QList<double> heightsOf(const QFuture<QList<double>> &finished)
{
    // The future keeps what the reduce step threw (out of memory) and throws
    // it again here.
    return guarded("a layout pass", QList<double>(), [&finished] {
        QFuture<QList<double>> future = finished;
        future.waitForFinished();
        return future.resultCount() > 0 ? future.result() : QList<double>();
    });
}

} // namespace LayoutPasses
