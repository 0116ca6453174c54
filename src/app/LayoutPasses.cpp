#include "LayoutPasses.h"

#include <QDebug>
#include <QtConcurrent/QtConcurrentMap>

#include <exception>
#include <memory>
#include <numeric>

namespace LayoutPasses {

namespace {

void logFailure(const char *what, const std::exception *e)
{
    qWarning().nospace() << "Layout failed: " << what << " (" << (e ? e->what() : "unknown error")
                         << ")";
}

} // namespace

ChunkLayoutEngine::PreparedChunk prepareRow(
    const ContentChunk &chunk, double fontSize, IBookImageResolver *resolver)
{
    try {
        return ChunkLayoutEngine::prepareChunk(chunk, fontSize, resolver);
    } catch (const std::exception &e) {
        logFailure("preparing a chunk", &e);
    } catch (...) {
        logFailure("preparing a chunk", nullptr);
    }
    return {};
}

ChunkLayout layoutRow(const ChunkLayoutEngine::PreparedChunk &prepared, const LayoutParams &params)
{
    try {
        return ChunkLayoutEngine::layoutPreparedChunk(prepared, params);
    } catch (const std::exception &e) {
        logFailure("laying out a chunk", &e);
    } catch (...) {
        logFailure("laying out a chunk", nullptr);
    }
    ChunkLayout empty;
    empty.width = params.contentWidth;
    return empty;
}

QFuture<QList<double>> start(Pass pass, QThreadPool *pool)
{
    try {
        // Shared by the pool threads that lay rows out; freed with the pass.
        auto shared = std::make_shared<const Pass>(std::move(pass));
        QList<int> rows(shared->chunks.size());
        std::iota(rows.begin(), rows.end(), 0);
        auto layOut = [shared](int row) -> double {
            const Pass &pass = *shared;
            if (!pass.isCurrent())
                return 0.0; // superseded: skip the rest of the book
            try {
                if (row < pass.prepared.size() && !pass.prepared.at(row).blocks.isEmpty())
                    return ChunkLayoutEngine::layoutPreparedChunk(
                        pass.prepared.at(row), pass.params)
                        .height;
                const ContentChunk &chunk = pass.chunks.at(row);
                const ChunkLayoutEngine::PreparedChunk prepared
                    = ChunkLayoutEngine::prepareChunk(chunk, pass.fontSize, pass.resolver);
                // The engine leaves a chunk empty when memory ran out: not laid
                // out, so that a view reading it tries again.
                if (prepared.blocks.isEmpty() && !chunk.blocks.isEmpty())
                    return kNoHeight;
                return ChunkLayoutEngine::layoutPreparedChunk(prepared, pass.params).height;
            } catch (const std::exception &e) {
                logFailure("a row of a layout pass", &e);
            } catch (...) {
                logFailure("a row of a layout pass", nullptr);
            }
            return kNoHeight;
        };
        auto append = [](QList<double> &heights, double height) { heights.append(height); };
        return QtConcurrent::mappedReduced<QList<double>>(
            pool, std::move(rows), std::move(layOut), append, QtConcurrent::OrderedReduce);
    } catch (const std::exception &e) {
        logFailure("starting a layout pass", &e);
    } catch (...) {
        logFailure("starting a layout pass", nullptr);
    }
    return QtFuture::makeReadyFuture(QList<double>());
}

QList<double> heightsOf(const QFuture<QList<double>> &finished)
{
    // The future keeps what the reduce step threw (out of memory) and throws
    // it again here.
    try {
        QFuture<QList<double>> future = finished;
        future.waitForFinished();
        if (future.resultCount() > 0)
            return future.result();
    } catch (const std::exception &e) {
        logFailure("a layout pass", &e);
    } catch (...) {
        logFailure("a layout pass", nullptr);
    }
    return {};
}

} // namespace LayoutPasses
