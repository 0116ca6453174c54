#pragma once

// The layout work the reading model hands to the global thread pool: every
// row of a book prepared (unless a prepared form is at hand) and laid out,
// reduced to the rows' heights in row order. Only heights travel back, so a
// pass over a large book holds one row's layout per thread at a time.
//
// A pass is started from the GUI thread and never waits on the pool: its
// rows are the pool's jobs themselves, so a pool of one thread runs them one
// after the other and no thread is ever lent back to the pool (which Qt 6.4
// cannot do safely while jobs of other priorities are queued).
//
// A pass tests its generation before each row, and the engine tests it
// inside a row: once the model has moved on (another pass, another book,
// shutdown) the pass gives up even a huge row midway and skips what is left
// instead of laying out the whole book for nothing. A row job does the same.

#include "ChunkLayout.h"
#include "ChunkLayoutEngine.h"
#include "DocumentModel.h"
#include "StopFlag.h"

#include <QFuture>
#include <QList>
#include <QLoggingCategory>
#include <QThreadPool>

#include <atomic>
#include <limits>
#include <memory>
#include <optional>

class IBookImageResolver;

// "veloran.layout": what laying a book out cost, at info level (off unless
// QT_LOGGING_RULES turns it on).
Q_DECLARE_LOGGING_CATEGORY(lcLayout)

namespace LayoutPasses {

// Written on the GUI thread, read by the passes on pool threads.
using Generation = std::atomic<int>;

struct Pass
{
    std::shared_ptr<const Generation> generation;
    int ticket = 0; // the generation this pass belongs to
    QList<ContentChunk> chunks; // shared copy of the model's rows
    // Prepared forms at hand, by row; rows without blocks here (or beyond the
    // list) are prepared by the pass.
    QList<ChunkLayoutEngine::PreparedChunk> prepared;
    double fontSize = 16.0;
    LayoutParams params;
    IBookImageResolver *resolver = nullptr; // must outlive the pass
    // Rows laid out by row jobs meanwhile: the pass leaves them alone.
    QList<int> skipped;

    bool isCurrent() const { return generation->load(std::memory_order_acquire) == ticket; }
};

// One row too long to lay out on the GUI thread: prepared (unless its
// prepared form is given) and laid out in full on the pool.
struct RowWork
{
    std::shared_ptr<const Generation> generation;
    int ticket = 0;
    // Set once the GUI thread has laid the row out itself: the job gives up,
    // midway if it has begun.
    StopFlag givenUp;
    ContentChunk chunk;
    ChunkLayoutEngine::PreparedChunk prepared; // no blocks: prepared by the job
    double fontSize = 16.0;
    LayoutParams params;
    IBookImageResolver *resolver = nullptr; // must outlive the job
};

struct RowResult
{
    bool done = false; // false: superseded before it started, or failed (logged)
    ChunkLayoutEngine::PreparedChunk prepared;
    ChunkLayout layout;
};

// A row the pass could not lay out (out of memory): left for the GUI thread
// to lay out when a view asks for it.
inline constexpr double kNoHeight = std::numeric_limits<double>::quiet_NaN();

// Starts the pass on `pool` and returns at once. The future gives the
// height of every row in row order (kNoHeight for rows that failed); the
// heights of a pass that was superseded meanwhile mean nothing.
QFuture<QList<double>> start(Pass pass, QThreadPool *pool = QThreadPool::globalInstance());

// Starts one row's job on `pool` and returns at once. A job of a higher
// priority goes before those already waiting.
QFuture<RowResult> startRow(
    RowWork work, int priority = 0, QThreadPool *pool = QThreadPool::globalInstance());

// The heights a finished pass gave; an empty list when the pass itself
// failed (logged).
QList<double> heightsOf(const QFuture<QList<double>> &finished);

// One row, on any thread. A failure inside the layout engine (out of
// memory) is logged and gives an empty result: the row shows nothing rather
// than taking the program down.
ChunkLayoutEngine::PreparedChunk prepareRow(
    const ContentChunk &chunk, double fontSize, IBookImageResolver *resolver);
ChunkLayout layoutRow(const ChunkLayoutEngine::PreparedChunk &prepared, const LayoutParams &params);
// The same, giving nothing once `stop` holds.
std::optional<ChunkLayoutEngine::PreparedChunk> prepareRow(
    const ContentChunk &chunk, double fontSize, IBookImageResolver *resolver, const StopFlag &stop);
std::optional<ChunkLayout> layoutRow(const ChunkLayoutEngine::PreparedChunk &prepared,
    const LayoutParams &params, const StopFlag &stop);

// Rows prepared and laid out in this process so far, wherever they were (the
// GUI thread, passes, row jobs), and the CPU time the pool's threads spent
// on them: for the log line that tells what laying a book out cost, and for
// the tests that check no row is prepared or laid out twice.
struct Counts
{
    qint64 prepared = 0;
    qint64 laidOut = 0;
    qint64 poolCpuNs = 0;
};
Counts counts();

} // namespace LayoutPasses
