#pragma once

// The layout work the reading model hands to the global thread pool: every
// row of a book prepared (unless a prepared form is at hand) and laid out,
// reduced to the rows' heights in row order. Only heights travel back, so a
// pass over a large book holds one row's layout per thread at a time.
//
// A pass tests its generation before each row: once the model has moved on
// (another pass, another book, shutdown) it skips what is left instead of
// laying out the whole book for nothing.

#include "ChunkLayout.h"
#include "ChunkLayoutEngine.h"
#include "DocumentModel.h"

#include <QList>

#include <atomic>
#include <limits>
#include <memory>
#include <optional>

class IBookImageResolver;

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

    bool isCurrent() const { return generation->load(std::memory_order_acquire) == ticket; }
};

// A row the pass could not lay out (out of memory): left for the GUI thread
// to lay out when a view asks for it.
inline constexpr double kNoHeight = std::numeric_limits<double>::quiet_NaN();

// The height of every row, in row order (kNoHeight for rows that failed);
// nothing when the pass was superseded; an empty list when the pass itself
// failed.
std::optional<QList<double>> run(const Pass &pass);

// One row, on any thread. A failure inside the layout engine (out of
// memory) is logged and gives an empty result: the row shows nothing rather
// than taking the program down.
ChunkLayoutEngine::PreparedChunk prepareRow(
    const ContentChunk &chunk, double fontSize, IBookImageResolver *resolver);
ChunkLayout layoutRow(const ChunkLayoutEngine::PreparedChunk &prepared, const LayoutParams &params);

} // namespace LayoutPasses
