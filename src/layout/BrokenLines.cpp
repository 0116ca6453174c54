// A chunk's lines kept as breaks, placed when a view asks for them.

#include "BrokenLines.h"
#include "BrokenLines_p.h"

#include <algorithm>

BrokenLines::BrokenLines(const LayoutParams &params) : m_params(params) { }

BrokenLines::~BrokenLines() = default;

int BrokenLines::addParagraph(std::unique_ptr<const Paragraph> paragraph)
{
    m_paragraphs.push_back(std::move(paragraph));
    return int(m_paragraphs.size() - 1);
}

qsizetype BrokenLines::firstReaching(double y) const
{
    return std::partition_point(m_lines.cbegin(), m_lines.cend(), [y](const Line &line) {
        return line.top + line.height < y;
    }) - m_lines.cbegin();
}

qsizetype BrokenLines::firstBelow(double y, qsizetype from) const
{
    const auto start = m_lines.cbegin() + std::clamp<qsizetype>(from, 0, size());
    return std::partition_point(start, m_lines.cend(), [y](const Line &line) {
        return line.top <= y;
    }) - m_lines.cbegin();
}

QList<PositionedLine> BrokenLines::place(qsizetype first, qsizetype end) const
{
    first = std::clamp<qsizetype>(first, 0, size());
    end = std::clamp<qsizetype>(end, first, size());
    QList<PositionedLine> placed;
    placed.reserve(end - first);
    for (qsizetype i = first; i < end; ++i) {
        const Line &line = at(i);
        placed.append(ChunkLayoutEngine::detail::placeKeptLine(
            m_params, *m_paragraphs[size_t(line.paragraph)], line));
    }
    return placed;
}
