/*
 * Measures how paragraphs break and how placed lines overflow. measure walks each prepared chunk's
 * blocks with a stack of open containers to find each paragraph's line width. It breaks that
 * paragraph with both the total-fit breaker and greedyBreak, feeding each result to its own
 * Accumulator. overflowingLines places lines a block at a time and counts those whose runs or
 * inline images reach past the right edge.
 */
#include "LineStatistics.h"

#include "BrokenLines.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <limits>

namespace LineStatistics {

namespace {

using KnuthPlass::Item;
using KnuthPlass::Line;
using KnuthPlass::LineMeasure;

// Holds one breaker's figures over all paragraphs; the ratio sum is kept apart so the mean is
// taken once, in result.
class Accumulator
{
public:
    // A paragraph's lines; fallback says whether it took the last resort.
    void add(const KnuthPlass::ItemList &items, const LineMeasure &sums, const QList<Line> &lines,
        bool justified, bool fallback)
    {
        ++m_summary.paragraphs;
        m_summary.lines += int(lines.size());
        m_summary.fallbackParagraphs += fallback ? 1 : 0;
        if (!justified)
            return;
        for (const Line &line : lines) {
            // Lines ending past the items, at a forced break, or with nothing adjustable between
            // start and end are left out of the ratio figures.
            if (line.end >= items.size() || KnuthPlass::isForcedBreak(items.at(line.end))
                || !sums.adjustable(line.start, line.end))
                continue;
            const double r = std::abs(line.ratio);
            ++m_summary.justifiedLines;
            m_ratioSum += r;
            m_summary.maxRatio = std::max(m_summary.maxRatio, r);
        }
    }

    void skip() { ++m_summary.skippedParagraphs; }

    Summary result() const
    {
        Summary s = m_summary;
        // With no justified lines meanRatio stays 0 instead of dividing by zero.
        if (s.justifiedLines > 0)
            s.meanRatio = m_ratioSum / s.justifiedLines;
        return s;
    }

private:
    Summary m_summary;
    double m_ratioSum = 0.0;
};

struct Insets
{
    double left = 0.0;
    double right = 0.0;
};

} // namespace

QList<Line> greedyBreak(const KnuthPlass::ItemList &items, double lineWidth)
{
    const double width = KnuthPlass::effectiveLineWidth(lineWidth);
    const LineMeasure sums(items);
    QList<Line> lines;
    int start = 0;
    int lastFit = -1;
    for (int b = 0; b < items.size(); ++b) {
        // After a backtrack b resumes at lastFit + 1, which can lie before the next line's start;
        // such breaks are skipped.
        if (b < start || !KnuthPlass::isLegalBreak(items, b))
            continue;
        const bool forced = KnuthPlass::isForcedBreak(items.at(b));
        const double r = sums.ratio(start, b, width);
        // The line no longer fits even fully shrunk; with an earlier fit, the line is ended there
        // instead of here.
        if (r < -1.0 && lastFit >= 0) {
            // Full: end the line at the last break that fitted and scan on from there.
            b = lastFit;
        } else if (!forced && r >= -1.0) {
            // A fitting break that is not forced only moves lastFit; the line keeps growing.
            lastFit = b;
            continue;
        }
        // Reached for a forced break, after a backtrack, or when even the first candidate is
        // overfull, which leaves an overfull line ending here.
        const Item brk = items.at(b);
        Line line;
        line.start = start;
        line.end = b;
        // Recomputed because b may have moved back to lastFit.
        line.ratio = sums.ratio(start, b, width);
        line.hyphenated = brk.type == Item::Penalty && brk.flagged && brk.width > 0.0;
        lines.append(line);
        start = sums.nextStart(b);
        lastFit = -1;
    }
    return lines;
}

Comparison measure(const QList<ChunkLayoutEngine::PreparedChunk> &chunks, double contentWidth)
{
    using ChunkLayoutEngine::PreparedBlock;
    // The layout engine breaks with the breaker's default parameters.
    const KnuthPlass::Params params;
    Accumulator totalFit;
    Accumulator greedy;
    // A non-finite content width becomes 0 before the engine computes line widths.
    const double cw = std::isfinite(contentWidth) ? contentWidth : 0.0;

    for (const ChunkLayoutEngine::PreparedChunk &chunk : chunks) {
        // Summed in the engine's order, so the widths match to the bit.
        QList<BoxStyle> open;
        for (const PreparedBlock &block : chunk.blocks) {
            if (block.type == PreparedBlock::ContainerStart) {
                open.append(block.box);
                continue;
            }
            if (block.type == PreparedBlock::ContainerEnd) {
                if (!open.isEmpty())
                    open.removeLast();
                continue;
            }
            const ChunkLayoutEngine::PreparedParagraph &p = block.paragraph;
            // Other block types and empty paragraphs are passed over without being counted, not
            // even as skipped.
            if (block.type != PreparedBlock::Paragraph || p.items.isEmpty())
                continue;
            Insets insets;
            // Insets sum margin, border and padding over every open container: two nested boxes
            // each with 10, 2 and 8 on the left give 40.
            for (const BoxStyle &box : std::as_const(open)) {
                insets.left += box.marginLeft + box.borderLeft + box.paddingLeft;
                insets.right += box.marginRight + box.borderRight + box.paddingRight;
            }
            const double lineWidth = ChunkLayoutEngine::lineWidthFor(cw, insets.left, insets.right);
            // The engine splits over-wide words before it breaks, so these
            // items are not what it hands the breaker.
            if (ChunkLayoutEngine::needsFitting(p, lineWidth)) {
                totalFit.skip();
                greedy.skip();
                continue;
            }
            const bool justified = p.align == int(TextAlign::Justify);
            const LineMeasure sums(p.items);

            bool emergency = false;
            const QList<Line> best = KnuthPlass::breakLines(p.items, lineWidth, params, &emergency);
            totalFit.add(p.items, sums, best, justified, emergency);

            const QList<Line> first = greedyBreak(p.items, lineWidth);
            // A greedy paragraph counts as a fallback when any of its lines is overfull, with a
            // ratio below -1.
            const bool overfull = std::any_of(
                first.cbegin(), first.cend(), [](const Line &l) { return l.ratio < -1.0; });
            greedy.add(p.items, sums, first, justified, overfull);
        }
    }
    return {totalFit.result(), greedy.result()};
}

namespace {

// Rounding in the sums of a line's widths, far below a pixel.
constexpr double kOverflowSlack = 0.01;

bool singleCluster(const QString &text)
{
    // True only when the first grapheme boundary after the start is the text's end, so the text is
    // one cluster.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    return finder.toNextBoundary() == text.size();
}

// What sits on one line: how far right it reaches, and how many text runs
// (list markers hang left of the line and are not counted) and images.
struct LineMaterial
{
    // Starting at minus infinity, a line with nothing counted never reaches past its right edge.
    double right = -std::numeric_limits<double>::infinity();
    int runs = 0;
    int images = 0;
    const PositionedWordRun *run = nullptr; // the last one counted
};

} // namespace

void forEachLineBlock(
    const ChunkLayout &layout, const std::function<void(const QList<PositionedLine> &)> &f)
{
    constexpr qsizetype kBlockLines = 4096;
    if (!layout.broken) {
        f(layout.lines);
        return;
    }
    for (qsizetype first = 0; first < layout.broken->size(); first += kBlockLines)
        f(layout.broken->place(first, first + kBlockLines));
}

int overflowingLines(const QList<ChunkLayout> &layouts)
{
    int count = 0;
    for (const ChunkLayout &layout : layouts) {
        forEachLineBlock(layout, [&](const QList<PositionedLine> &lines) {
            if (lines.isEmpty())
                return;
            QList<LineMaterial> material(lines.size());
            for (qsizetype i = 0; i < lines.size(); ++i) {
                for (const PositionedWordRun &run : lines.at(i).runs) {
                    // Runs ending at or left of the line's left edge, such as hanging markers, are
                    // not counted.
                    if (run.rect.right() <= lines.at(i).rect.left())
                        continue;
                    material[i].right = std::max(material[i].right, run.rect.right());
                    ++material[i].runs;
                    material[i].run = &run;
                }
            }
            // An inline image stands on its line's baseline; block images
            // stand on none. Those of lines in other blocks are left to them.
            const double top = lines.constFirst().rect.top();
            for (const PositionedImage &image : layout.images) {
                const double bottom = image.rect.bottom();
                // Images whose bottom lies above this block's first line belong to earlier blocks.
                if (bottom < top)
                    continue;
                // Needs lines ordered by bottom: this finds the first line whose bottom is not
                // above the image's. The image joins that line only if its baseline is within
                // 0.01, e.g. baseline 120 and bottom 120.005.
                const auto it = std::lower_bound(lines.cbegin(), lines.cend(), bottom,
                    [](const PositionedLine &line, double y) { return line.rect.bottom() < y; });
                if (it == lines.cend() || std::abs(it->baseline - bottom) > kOverflowSlack)
                    continue;
                LineMaterial &m = material[it - lines.cbegin()];
                m.right = std::max(m.right, image.rect.right());
                ++m.images;
            }
            for (qsizetype i = 0; i < lines.size(); ++i) {
                const LineMaterial &m = material.at(i);
                // Reaching within 0.01 of the right edge counts as fitting: 600.005 against 600 is
                // not counted.
                if (m.right <= lines.at(i).rect.right() + kOverflowSlack)
                    continue;
                const bool whole = (m.runs == 0 && m.images == 1)
                    || (m.runs == 1 && m.images == 0 && singleCluster(m.run->text));
                count += whole ? 0 : 1;
            }
        });
    }
    return count;
}

} // namespace LineStatistics
