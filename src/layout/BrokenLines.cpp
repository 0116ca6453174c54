// A chunk's lines kept as breaks, placed when a view asks for them.

#include "BrokenLines.h"
#include "BrokenLines_p.h"

#include <algorithm>

namespace ChunkLayoutEngine::detail {

ParagraphLines linesOf(const BrokenLines::Paragraph &p)
{
    // Runs, words and items come from the fitted lists when the paragraph was fitted, else from
    // the prepared ones; clusterEnds is always the fitted one, and divided goes as a pointer, null
    // when no word was divided.
    return ParagraphLines {p.prepared, p.fit ? p.fitted.runs : p.prepared.runs,
        p.fit ? p.fitted.words : p.prepared.words, p.fit ? p.fitted.items : p.prepared.items,
        p.fitted.clusterEnds, p.divided ? &*p.divided : nullptr, p.left, p.lineWidth,
        p.lineHeightFactor, p.blockBackground};
}

} // namespace ChunkLayoutEngine::detail

namespace {

// The line as layout would have placed it, with its runs.
PositionedLine placeKeptLine(const LayoutParams &params, const BrokenLines::Paragraph &paragraph,
    const BrokenLines::Line &line)
{
    using namespace ChunkLayoutEngine::detail;
    // The line's kept top and first and last flags go in, so it lands where layout placed it.
    return LinePlacer(params).place(
        linesOf(paragraph), line.brk, line.first, line.last, line.top, true, nullptr);
}

} // namespace

BrokenLines::BrokenLines(const LayoutParams &params) : m_params(params) { }

BrokenLines::~BrokenLines() = default;

int BrokenLines::addParagraph(std::unique_ptr<const Paragraph> paragraph)
{
    m_paragraphs.push_back(std::move(paragraph));
    // The index each Line stores in its paragraph field.
    return int(m_paragraphs.size() - 1);
}

qsizetype BrokenLines::firstReaching(double y) const
{
    // Bottoms rise from line to line, so this is a binary search: with tops 0, 20 and 40 and
    // heights of 20, y = 25 gives index 1.
    return std::partition_point(m_lines.cbegin(), m_lines.cend(), [y](const Line &line) {
        return line.top + line.height < y;
    }) - m_lines.cbegin();
}

qsizetype BrokenLines::firstBelow(double y, qsizetype from) const
{
    // from is clamped into [0, size()], so a start past the end searches nothing.
    const auto start = m_lines.cbegin() + std::clamp<qsizetype>(from, 0, size());
    return std::partition_point(start, m_lines.cend(), [y](const Line &line) {
        return line.top <= y;
    }) - m_lines.cbegin();
}

QList<PositionedLine> BrokenLines::place(qsizetype first, qsizetype end) const
{
    first = std::clamp<qsizetype>(first, 0, size());
    // end is clamped to at least first, so a reversed range places no lines.
    end = std::clamp<qsizetype>(end, first, size());
    QList<PositionedLine> placed;
    placed.reserve(end - first);
    for (qsizetype i = first; i < end; ++i) {
        const Line &line = at(i);
        placed.append(placeKeptLine(m_params, *m_paragraphs[size_t(line.paragraph)], line));
    }
    return placed;
}
