#include "KnuthPlass.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace KnuthPlass {

namespace {

constexpr double kInfinitelyStretchable = 100000.0;
constexpr double kNoStretchRatio = 10000.0;
constexpr double kNoShrinkRatio = -10000.0;
constexpr double kBadnessCap = 10000000.0;
constexpr double kEmergencyDemerits = 100000000.0;

// Guards against quadratic time on paragraphs far longer than a line is
// wide (a huge width, or thousands of zero-width items): past kMaxActive live
// breaks the costliest are dropped down to kTrimmedActive. Ordinary text never
// holds this many, so results there are untouched.
constexpr int kMaxActive = 1000;
constexpr int kTrimmedActive = 500;

struct Node
{
    int position = -1;
    int start = 0;
    int line = 0;
    int fitness = 1;
    double totalDemerits = 0.0;
    int previous = -1;
};

double finiteOrZero(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

class Solver
{
public:
    Solver(const QList<Item> &items, double lineWidth, const Params &params)
        : m_items(items), m_measure(items), m_lineWidth(lineWidth), m_params(params)
    { }

    double ratio(int s, int b) const { return m_measure.ratio(s, b, m_lineWidth); }

    // Returns the final node's index, or -1 when the pass finds none.
    int run(double tolerance, bool emergency)
    {
        const int n = int(m_items.size());
        m_nodes.clear();
        m_nodes.reserve(n / 4 + 8);
        m_active.clear();
        m_nodes.push_back(Node {});
        m_active.push_back(0);
        std::vector<int> next;
        next.reserve(64);

        for (int b = 0; b < n; ++b) {
            if (!isLegalBreak(m_items, b))
                continue;
            const Item &item = m_items.at(b);
            const bool forced = isForcedBreak(item);

            double bestDemerits[4];
            int bestNode[4];
            for (int c = 0; c < 4; ++c) {
                bestDemerits[c] = std::numeric_limits<double>::infinity();
                bestNode[c] = -1;
            }
            int lastDeactivated = -1;
            next.clear();

            for (const int a : m_active) {
                const Node &node = m_nodes[a];
                const double r = ratio(node.start, b);
                if (r < -1.0 || forced)
                    lastDeactivated = a;
                else
                    next.push_back(a);
                if (r < -1.0 || r > tolerance)
                    continue;
                const double badness = std::min(100.0 * std::abs(r * r * r), kBadnessCap);
                const double base = m_params.linePenalty + badness;
                double d = base * base;
                if (item.type == Item::Penalty && !forced) {
                    const double p = item.penalty;
                    d += p >= 0.0 ? p * p : -p * p;
                }
                if (item.type == Item::Penalty && item.flagged && node.position >= 0) {
                    const Item &prev = m_items.at(node.position);
                    if (prev.type == Item::Penalty && prev.flagged)
                        d += m_params.flaggedDemerits;
                }
                const int c = r < -0.5 ? 0 : r <= 0.5 ? 1 : r <= 1.0 ? 2 : 3;
                if (node.position >= 0 && std::abs(c - node.fitness) > 1)
                    d += m_params.fitnessDemerits;
                const double total = d + node.totalDemerits;
                if (total < bestDemerits[c]) {
                    bestDemerits[c] = total;
                    bestNode[c] = a;
                }
            }

            const int start = m_measure.nextStart(b);
            for (int c = 0; c < 4; ++c) {
                if (bestNode[c] < 0)
                    continue;
                Node created;
                created.position = b;
                created.start = start;
                created.line = m_nodes[bestNode[c]].line + 1;
                created.fitness = c;
                created.totalDemerits = bestDemerits[c];
                created.previous = bestNode[c];
                next.push_back(int(m_nodes.size()));
                m_nodes.push_back(created);
            }

            if (next.empty()) {
                if (!emergency || lastDeactivated < 0)
                    return -1;
                const Node &from = m_nodes[lastDeactivated];
                Node created;
                created.position = b;
                created.start = start;
                created.line = from.line + 1;
                created.fitness = 0;
                created.totalDemerits = from.totalDemerits + kEmergencyDemerits;
                created.previous = lastDeactivated;
                next.push_back(int(m_nodes.size()));
                m_nodes.push_back(created);
            }
            if (int(next.size()) > kMaxActive)
                trim(next);
            m_active.swap(next);
        }

        int best = -1;
        for (const int a : m_active) {
            const Node &node = m_nodes[a];
            if (node.position != n - 1)
                continue;
            if (best < 0 || node.totalDemerits < m_nodes[best].totalDemerits)
                best = a;
        }
        return best;
    }

    // Keeps the kTrimmedActive cheapest nodes, in their list order.
    void trim(std::vector<int> &active) const
    {
        std::vector<double> totals;
        totals.reserve(active.size());
        for (const int a : active)
            totals.push_back(m_nodes[a].totalDemerits);
        std::nth_element(totals.begin(), totals.begin() + (kTrimmedActive - 1), totals.end());
        const double threshold = totals[kTrimmedActive - 1];
        int below = 0;
        for (const int a : active)
            below += m_nodes[a].totalDemerits < threshold;
        int atThreshold = kTrimmedActive - below;
        std::vector<int> kept;
        kept.reserve(kTrimmedActive);
        for (const int a : active) {
            const double t = m_nodes[a].totalDemerits;
            if (t < threshold || (t == threshold && atThreshold-- > 0))
                kept.push_back(a);
        }
        active.swap(kept);
    }

    QList<Line> lines(int finalNode) const
    {
        QList<Line> result;
        result.resize(m_nodes[finalNode].line);
        int k = int(result.size());
        for (int i = finalNode; i > 0 && m_nodes[i].previous >= 0; i = m_nodes[i].previous) {
            const Node &node = m_nodes[i];
            const Node &prev = m_nodes[node.previous];
            Line line;
            line.start = prev.start;
            line.end = node.position;
            line.ratio = ratio(prev.start, node.position);
            const Item &brk = m_items.at(node.position);
            line.hyphenated = brk.type == Item::Penalty && brk.flagged && brk.width > 0.0;
            result[--k] = line;
        }
        return result;
    }

private:
    const QList<Item> &m_items;
    LineMeasure m_measure;
    double m_lineWidth;
    Params m_params;
    std::vector<Node> m_nodes;
    std::vector<int> m_active;
};

} // namespace

bool isForcedBreak(const Item &item)
{
    return item.type == Item::Penalty && item.penalty <= kForcedBreak;
}

bool isLegalBreak(const QList<Item> &items, int b)
{
    const Item &item = items.at(b);
    if (item.type == Item::Glue)
        return b > 0 && items.at(b - 1).type == Item::Box;
    return item.type == Item::Penalty && item.penalty < kInfinitePenalty;
}

LineMeasure::LineMeasure(const QList<Item> &items) : m_items(items)
{
    const int n = int(items.size());
    m_width.assign(n + 1, 0.0);
    m_stretch.assign(n + 1, 0.0);
    m_shrink.assign(n + 1, 0.0);
    for (int i = 0; i < n; ++i) {
        const Item &it = items.at(i);
        const bool counts = it.type == Item::Box || it.type == Item::Glue;
        const bool glue = it.type == Item::Glue;
        m_width[i + 1] = m_width[i] + (counts ? finiteOrZero(it.width) : 0.0);
        m_stretch[i + 1] = m_stretch[i] + (glue ? finiteOrZero(it.stretch) : 0.0);
        m_shrink[i + 1] = m_shrink[i] + (glue ? finiteOrZero(it.shrink) : 0.0);
    }
    m_nextStart.assign(n + 1, n);
    for (int i = n - 1; i >= 0; --i) {
        const Item &it = items.at(i);
        m_nextStart[i] = it.type == Item::Box || isForcedBreak(it) ? i : m_nextStart[i + 1];
    }
}

double LineMeasure::ratio(int s, int b, double lineWidth) const
{
    double length = m_width[b] - m_width[s];
    const Item &brk = m_items.at(b);
    if (brk.type == Item::Penalty)
        length += finiteOrZero(brk.width);
    if (length < lineWidth) {
        const double stretch = m_stretch[b] - m_stretch[s];
        if (stretch >= kInfinitelyStretchable)
            return 0.0;
        if (stretch > 0.0)
            return (lineWidth - length) / stretch;
        return kNoStretchRatio;
    }
    if (length > lineWidth) {
        const double shrink = m_shrink[b] - m_shrink[s];
        if (shrink > 0.0)
            return (lineWidth - length) / shrink;
        return kNoShrinkRatio;
    }
    return 0.0;
}

bool LineMeasure::adjustable(int s, int b) const
{
    return m_stretch[b] - m_stretch[s] > 0.0 || m_shrink[b] - m_shrink[s] > 0.0;
}

int LineMeasure::nextStart(int b) const
{
    return m_nextStart[std::min(b + 1, int(m_items.size()))];
}

double adjustmentRatio(const QList<Item> &items, int start, int end, double lineWidth)
{
    return LineMeasure(items).ratio(start, end, lineWidth);
}

double effectiveLineWidth(double lineWidth)
{
    // NaN fails the comparison and so also counts as 1.
    return lineWidth > 1.0 ? lineWidth : 1.0;
}

void finishLine(QList<Item> &items)
{
    while (!items.isEmpty() && items.constLast().type == Item::Glue)
        items.removeLast();
    if (items.isEmpty()
        || (items.constLast().type == Item::Penalty && items.constLast().penalty <= kForcedBreak))
        items.append(Item {});
    Item noBreak;
    noBreak.type = Item::Penalty;
    noBreak.penalty = kInfinitePenalty;
    items.append(noBreak);
    Item fill;
    fill.type = Item::Glue;
    fill.stretch = kFillStretch;
    items.append(fill);
    Item forced;
    forced.type = Item::Penalty;
    forced.penalty = kForcedBreak;
    items.append(forced);
}

void finishParagraph(QList<Item> &items)
{
    finishLine(items);
}

QList<Line> breakLines(
    const QList<Item> &items, double lineWidth, const Params &params, bool *emergency)
{
    if (emergency)
        *emergency = false;
    if (items.isEmpty())
        return {};
    Solver solver(items, effectiveLineWidth(lineWidth), params);
    int last = solver.run(params.tolerance, false);
    if (last < 0)
        last = solver.run(params.retryTolerance, false);
    if (last < 0) {
        last = solver.run(std::numeric_limits<double>::infinity(), true);
        if (emergency)
            *emergency = true;
    }
    if (last < 0)
        return {};
    return solver.lines(last);
}

} // namespace KnuthPlass
