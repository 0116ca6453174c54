#pragma once

// What a chunk's kept lines hold per paragraph: layout fills them, and
// places their lines, or BrokenLines places them when asked.

#include "BrokenLines.h"
#include "ChunkLayoutEngine_p.h"
#include "LinePlacer.h"

#include <QColor>

#include <optional>

// What placing the lines of one paragraph needs, kept with its breaks when
// the chunk keeps its lines as breaks.
struct BrokenLines::Paragraph
{
    ChunkLayoutEngine::PreparedParagraph prepared;
    bool fit = false; // fitted below holds the lists broken
    ChunkLayoutEngine::detail::FittedParagraph fitted;
    // The positions the lines count in, when a word was divided.
    std::optional<KnuthPlass::LineMeasure> divided;
    double left = 0.0;
    double lineWidth = 0.0;
    double lineHeightFactor = 1.0;
    QColor blockBackground;
};

namespace ChunkLayoutEngine::detail {

// The paragraph's lines as placing reads them: the fitted lists when it
// was fitted, the prepared ones otherwise.
ParagraphLines linesOf(const BrokenLines::Paragraph &p);

} // namespace ChunkLayoutEngine::detail
