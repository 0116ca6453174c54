#include "LayoutPasses.h"

#include <QDebug>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <numeric>
#include <optional>

namespace LayoutPasses {

namespace {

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

// On the caller's thread: the engine's own boundary is enough here.
ChunkLayoutEngine::PreparedChunk prepareRow(
    const ContentChunk &chunk, double fontSize, IBookImageResolver *resolver)
{
    return ChunkLayoutEngine::prepareChunk(chunk, fontSize, resolver);
}

ChunkLayout layoutRow(const ChunkLayoutEngine::PreparedChunk &prepared, const LayoutParams &params)
{
    return ChunkLayoutEngine::layoutPreparedChunk(prepared, params);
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
                // A huge row stops midway once the pass is superseded.
                const StopCheck stale = [&pass] { return !pass.isCurrent(); };
                if (row < pass.prepared.size() && !pass.prepared.at(row).blocks.isEmpty()) {
                    const std::optional<ChunkLayout> layout
                        = ChunkLayoutEngine::layoutPreparedChunk(
                            pass.prepared.at(row), pass.params, stale);
                    return layout ? layout->height : kNoHeight;
                }
                const ContentChunk &chunk = pass.chunks.at(row);
                const std::optional<ChunkLayoutEngine::PreparedChunk> prepared
                    = ChunkLayoutEngine::prepareChunk(chunk, pass.fontSize, pass.resolver, stale);
                // The engine leaves a chunk empty when memory ran out: not laid
                // out, so that a view reading it tries again.
                if (!prepared || (prepared->blocks.isEmpty() && !chunk.blocks.isEmpty()))
                    return kNoHeight;
                const std::optional<ChunkLayout> layout
                    = ChunkLayoutEngine::layoutPreparedChunk(*prepared, pass.params, stale);
                return layout ? layout->height : kNoHeight;
            });
        };
        auto append = [](QList<double> &heights, double height) { heights.append(height); };
        return QtConcurrent::mappedReduced<QList<double>>(
            pool, std::move(rows), std::move(layOut), append, QtConcurrent::OrderedReduce);
    });
}

QFuture<RowResult> startRow(RowWork work, QThreadPool *pool)
{
    return guarded("starting a row's layout", QtFuture::makeReadyFuture(RowResult()), [&] {
        return QtConcurrent::run(pool, [work = std::move(work)]() -> RowResult {
            if (work.generation->load(std::memory_order_acquire) != work.ticket)
                return {};
            return guarded("a row laid out on the pool", RowResult(), [&work] {
                // Given up midway once the model has moved on: not done.
                const StopCheck stale = [&work] {
                    return work.generation->load(std::memory_order_acquire) != work.ticket;
                };
                RowResult result;
                if (work.prepared.blocks.isEmpty()) {
                    std::optional<ChunkLayoutEngine::PreparedChunk> prepared
                        = ChunkLayoutEngine::prepareChunk(
                            work.chunk, work.fontSize, work.resolver, stale);
                    if (!prepared)
                        return RowResult();
                    result.prepared = std::move(*prepared);
                } else {
                    result.prepared = work.prepared;
                }
                if (result.prepared.blocks.isEmpty() && !work.chunk.blocks.isEmpty())
                    return RowResult(); // memory ran out: tried again when asked
                std::optional<ChunkLayout> layout
                    = ChunkLayoutEngine::layoutPreparedChunk(result.prepared, work.params, stale);
                if (!layout)
                    return RowResult();
                result.layout = std::move(*layout);
                result.done = true;
                return result;
            });
        });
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
