#pragma once

// What a chunk's kept lines hold per paragraph, and the placing of one of
// them: layout fills them, BrokenLines places them when asked.

#include "BrokenLines.h"
#include "ChunkLayoutEngine_p.h"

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

// The line as layout would have placed it, with its runs.
PositionedLine placeKeptLine(const LayoutParams &params, const BrokenLines::Paragraph &paragraph,
    const BrokenLines::Line &line);

} // namespace ChunkLayoutEngine::detail
