#pragma once

// How evenly justified text is set: the total-fit breaker's own lines for
// every paragraph of a book, against a plain greedy first-fit breaking of
// the same items at the same line widths.

#include "ChunkLayout.h"
#include "ChunkLayoutEngine.h"
#include "KnuthPlass.h"

#include <QList>

#include <functional>

namespace LineStatistics {

// The lines of a layout, placed, a block at a time: a layout that keeps its
// lines as breaks is placed a few thousand lines at a time, never whole.
void forEachLineBlock(
    const ChunkLayout &layout, const std::function<void(const QList<PositionedLine> &)> &f);

struct Summary
{
    int paragraphs = 0; // paragraphs measured
    int lines = 0;
    int justifiedLines
        = 0; // lines of justified paragraphs that end at no forced break and hold glue
    double meanRatio = 0.0; // mean absolute adjustment ratio over the justified lines
    double maxRatio = 0.0; // largest absolute adjustment ratio over them
    // Total fit: set by the emergency pass. Greedy: holding an overfull line.
    int fallbackParagraphs = 0;
    // Hold a word wider than the line, which the engine splits before breaking.
    int skippedParagraphs = 0;
};

struct Comparison
{
    Summary totalFit;
    Summary greedy;
};

// Each line ends at the last legal break where it still fits with its glue
// shrunk; a box wider than the line makes an overfull line of its own.
// Ratios as the total-fit breaker computes them.
QList<KnuthPlass::Line> greedyBreak(const KnuthPlass::ItemList &items, double lineWidth);

// Every paragraph of the chunks at the width the engine gives it for this
// content width (container insets taken off, at least 50 px).
Comparison measure(const QList<ChunkLayoutEngine::PreparedChunk> &chunks, double contentWidth);

// Laid-out lines whose text or inline images reach past the line's right
// end, leaving out a line that holds nothing but one grapheme cluster or one
// image: those cannot be narrowed.
int overflowingLines(const QList<ChunkLayout> &layouts);

} // namespace LineStatistics
