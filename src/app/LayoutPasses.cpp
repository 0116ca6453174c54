#include "LayoutPasses.h"

#include <QDebug>
#include <QScopeGuard>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <exception>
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

std::optional<QList<double>> run(const Pass &pass)
{
    try {
        QList<int> rows(pass.chunks.size());
        std::iota(rows.begin(), rows.end(), 0);
        auto layOut = [&pass](int row) -> double {
            if (!pass.isCurrent())
                return 0.0; // superseded: skip the rest of the book
            try {
                if (row < pass.prepared.size() && !pass.prepared.at(row).blocks.isEmpty())
                    return ChunkLayoutEngine::layoutPreparedChunk(
                        pass.prepared.at(row), pass.params)
                        .height;
                const ContentChunk &chunk = pass.chunks.at(row);
                const ChunkLayoutEngine::PreparedChunk prepared =
                    ChunkLayoutEngine::prepareChunk(chunk, pass.fontSize, pass.resolver);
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
        // A pass runs on a pool thread and waits for the rows it maps on the
        // same pool. Its thread is given back while it waits: with one core
        // (a pool of one thread), or with every thread running a pass, the
        // rows would otherwise never start.
        QThreadPool *pool = QThreadPool::globalInstance();
        pool->releaseThread();
        const auto reserveAgain = qScopeGuard([pool] { pool->reserveThread(); });
        QList<double> heights = QtConcurrent::blockingMappedReduced<QList<double>>(
            pool, rows, layOut, append, QtConcurrent::OrderedReduce);
        if (!pass.isCurrent())
            return std::nullopt;
        return heights;
    } catch (const std::exception &e) {
        logFailure("a layout pass", &e);
    } catch (...) {
        logFailure("a layout pass", nullptr);
    }
    if (!pass.isCurrent())
        return std::nullopt;
    return QList<double>();
}

} // namespace LayoutPasses
