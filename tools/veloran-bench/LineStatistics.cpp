#include "LineStatistics.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace LineStatistics {

namespace {

using KnuthPlass::Item;
using KnuthPlass::Line;

// Mirrors the layout engine: the narrowest line it breaks for.
constexpr double kMinLineWidth = 50.0;
// The breaker's stand-ins for "no stretch or shrink at all".
constexpr double kInfinitelyStretchable = 100000.0;
constexpr double kNoStretchRatio = 10000.0;
constexpr double kNoShrinkRatio = -10000.0;

double finiteOrZero(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

bool isForced(const Item &item)
{
    return item.type == Item::Penalty && item.penalty <= KnuthPlass::kForcedBreak;
}

bool isLegalBreak(const QList<Item> &items, int b)
{
    const Item &item = items.at(b);
    if (item.type == Item::Glue)
        return b > 0 && items.at(b - 1).type == Item::Box;
    return item.type == Item::Penalty && item.penalty < KnuthPlass::kInfinitePenalty;
}

// Running sums over a paragraph's items, so any line's natural width,
// stretch and shrink cost two lookups.
class ItemSums
{
public:
    explicit ItemSums(const QList<Item> &items) : m_items(items)
    {
        const int n = int(items.size());
        m_width.assign(n + 1, 0.0);
        m_stretch.assign(n + 1, 0.0);
        m_shrink.assign(n + 1, 0.0);
        for (int i = 0; i < n; ++i) {
            const Item &it = items.at(i);
            const bool glue = it.type == Item::Glue;
            m_width[i + 1] = m_width[i] + (it.type != Item::Penalty ? finiteOrZero(it.width) : 0.0);
            m_stretch[i + 1] = m_stretch[i] + (glue ? finiteOrZero(it.stretch) : 0.0);
            m_shrink[i + 1] = m_shrink[i] + (glue ? finiteOrZero(it.shrink) : 0.0);
        }
        m_nextStart.assign(n + 1, n);
        for (int i = n - 1; i >= 0; --i) {
            const Item &it = items.at(i);
            m_nextStart[i] = it.type == Item::Box || isForced(it) ? i : m_nextStart[i + 1];
        }
    }

    // The first item of the line after a break at b.
    int nextStart(int b) const { return m_nextStart[std::min(b + 1, int(m_items.size()))]; }

    bool adjustable(int s, int b) const
    {
        return m_stretch[b] - m_stretch[s] > 0.0 || m_shrink[b] - m_shrink[s] > 0.0;
    }

    double ratio(int s, int b, double lineWidth) const
    {
        double length = m_width[b] - m_width[s];
        const Item &brk = m_items.at(b);
        if (brk.type == Item::Penalty)
            length += finiteOrZero(brk.width);
        if (length < lineWidth) {
            const double stretch = m_stretch[b] - m_stretch[s];
            if (stretch >= kInfinitelyStretchable)
                return 0.0;
            return stretch > 0.0 ? (lineWidth - length) / stretch : kNoStretchRatio;
        }
        if (length > lineWidth) {
            const double shrink = m_shrink[b] - m_shrink[s];
            return shrink > 0.0 ? (lineWidth - length) / shrink : kNoShrinkRatio;
        }
        return 0.0;
    }

private:
    const QList<Item> &m_items;
    std::vector<double> m_width;
    std::vector<double> m_stretch;
    std::vector<double> m_shrink;
    std::vector<int> m_nextStart;
};

class Accumulator
{
public:
    // A paragraph's lines; fallback says whether it took the last resort.
    void add(const QList<Item> &items, const ItemSums &sums, const QList<Line> &lines,
        bool justified, bool fallback)
    {
        ++m_summary.paragraphs;
        m_summary.lines += int(lines.size());
        m_summary.fallbackParagraphs += fallback ? 1 : 0;
        if (!justified)
            return;
        for (const Line &line : lines) {
            if (line.end >= items.size() || isForced(items.at(line.end))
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
        if (s.justifiedLines > 0)
            s.meanRatio = m_ratioSum / s.justifiedLines;
        return s;
    }

private:
    Summary m_summary;
    double m_ratioSum = 0.0;
};

// The engine splits over-wide words before it breaks, so such items are not
// what it hands the breaker.
bool holdsOverwideWord(const ChunkLayoutEngine::PreparedParagraph &p, double lineWidth)
{
    return std::any_of(p.words.cbegin(), p.words.cend(), [&](const auto &word) {
        return word.width > lineWidth && (!word.imageSource.isEmpty() || word.text.size() > 1);
    });
}

double insetOf(const BoxStyle &box)
{
    return box.marginLeft + box.borderLeft + box.paddingLeft + box.marginRight + box.borderRight
        + box.paddingRight;
}

} // namespace

QList<Line> greedyBreak(const QList<Item> &items, double lineWidth)
{
    const double width = lineWidth > 1.0 ? lineWidth : 1.0;
    const ItemSums sums(items);
    QList<Line> lines;
    int start = 0;
    int lastFit = -1;
    for (int b = 0; b < items.size(); ++b) {
        if (b < start || !isLegalBreak(items, b))
            continue;
        const bool forced = isForced(items.at(b));
        const double r = sums.ratio(start, b, width);
        if (r < -1.0 && lastFit >= 0) {
            // Full: end the line at the last break that fitted and scan on from there.
            b = lastFit;
        } else if (!forced && r >= -1.0) {
            lastFit = b;
            continue;
        }
        const Item &brk = items.at(b);
        Line line;
        line.start = start;
        line.end = b;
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
    const double cw = std::isfinite(contentWidth) ? contentWidth : 0.0;

    for (const ChunkLayoutEngine::PreparedChunk &chunk : chunks) {
        QList<double> insets;
        double inset = 0.0;
        for (const PreparedBlock &block : chunk.blocks) {
            if (block.type == PreparedBlock::ContainerStart) {
                insets.append(insetOf(block.box));
                inset += insets.constLast();
                continue;
            }
            if (block.type == PreparedBlock::ContainerEnd) {
                if (!insets.isEmpty())
                    inset -= insets.takeLast();
                continue;
            }
            const ChunkLayoutEngine::PreparedParagraph &p = block.paragraph;
            if (block.type != PreparedBlock::Paragraph || p.items.isEmpty())
                continue;
            const double lineWidth = std::max(cw - inset, kMinLineWidth);
            if (holdsOverwideWord(p, lineWidth)) {
                totalFit.skip();
                greedy.skip();
                continue;
            }
            const bool justified = p.align == int(TextAlign::Justify);
            const ItemSums sums(p.items);

            const QList<Line> best = KnuthPlass::breakLines(p.items, lineWidth, params);
            // The emergency pass is the only one that sets a line outside
            // the retry tolerance, or finds nothing at all.
            const bool emergency
                = best.isEmpty() || std::any_of(best.cbegin(), best.cend(), [&](const Line &l) {
                      return l.ratio < -1.0 || l.ratio > params.retryTolerance;
                  });
            totalFit.add(p.items, sums, best, justified, emergency);

            const QList<Line> first = greedyBreak(p.items, lineWidth);
            const bool overfull = std::any_of(
                first.cbegin(), first.cend(), [](const Line &l) { return l.ratio < -1.0; });
            greedy.add(p.items, sums, first, justified, overfull);
        }
    }
    return {totalFit.result(), greedy.result()};
}

} // namespace LineStatistics
