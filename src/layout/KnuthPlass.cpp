// The line breaker's search: of all feasible break sequences of a
// paragraph, the one with the least total demerits, over a measured
// paragraph (LineMeasure) or its items walked in order.

#include "KnuthPlass.h"
#include "KnuthPlass_p.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace KnuthPlass {

using namespace detail;

namespace {

constexpr double kBadnessCap = 10000000.0;
constexpr double kEmergencyDemerits = 100000000.0;

// Guards against quadratic time on paragraphs far longer than a line is
// wide (a huge width, or thousands of zero-width items): past kMaxActive live
// breaks the costliest are dropped down to kTrimmedActive. Ordinary text never
// holds this many, so results there are untouched.
constexpr int kMaxActive = 1000;
constexpr int kTrimmedActive = 500;
// How often a pass asks whether to stop: rare enough to cost nothing, often
// enough that a paragraph of millions of characters stops at once.
constexpr int kBreaksBetweenPolls = 4096;
// A pass keeps every break it made a node for, yet only those some live
// break still leads back to can end up in the result. Whenever this many
// nodes were made since the last look, the others among them are dropped,
// so a paragraph of millions of breaks holds about one node per line, not
// one per break, and the nodes being made fit in the processor's cache.
// Paragraphs of fewer than some ten thousand words never get here.
constexpr size_t kCompactNodes = 32 * 1024;

struct Node
{
    int position = -1;
    int start = 0;
    int line = 0;
    int fitness = 1;
    double totalDemerits = 0.0;
    int previous = -1;
    double ratio = 0.0; // of the line that ends here, kept so no sums are looked up again
};

// The live breaks made at one place, in the order they were made (one per
// fitness class at most), with the running sums where the line after them
// starts, so weighing a candidate line looks nothing up. They share that
// line's start, so a line from them to any later break has one ratio, and
// they are given up together.
struct Active
{
    static constexpr int kMost = 4;

    LineMeasure::Sums from;
    int count = 0;
    int nodes[kMost] = {};
    // Can never be the best start of a line (Solver::markOutweighed).
    bool outweighed[kMost] = {};

    int last() const { return nodes[count - 1]; }
};

int fitnessClass(double r)
{
    return r < -0.5 ? 0 : r <= 0.5 ? 1 : r <= 1.0 ? 2 : 3;
}

// Where the line after a break starts, and the running sums there.
struct LineStart
{
    int position = -1;
    LineMeasure::Sums sums;
};

// A paragraph's items walked in order with running sums: what breaking needs
// of a plain item list, without sums kept per item, so a paragraph of
// millions of items holds nothing of its size besides its items. The sums
// are added up in the order LineMeasure adds them, so they are the same.
class ItemWalk
{
public:
    explicit ItemWalk(const ItemList &items) : m_items(items) { }

    int size() const { return int(m_items.size()); }
    Item at(int i) const { return m_items.at(i); }

    template <typename F> bool forEachBreak(F &&f) const
    {
        LineMeasure::Sums running;
        const int n = size();
        for (int b = 0; b < n; ++b) {
            const Item item = m_items.at(b);
            if (isLegalBreak(m_items, b) && !f(b, item, running))
                return false;
            add(running, item);
        }
        return true;
    }

    // The first box or forced penalty after b, given the sums before b.
    // Breaks are asked for in order: the last answer serves every break
    // before the start it found, so a run of glue and penalties is walked
    // once, not once per break in it.
    LineStart startAfter(int b, const LineMeasure::Sums &atB) const
    {
        if (m_last.from <= b && b < m_last.start.position)
            return m_last.start;
        LineMeasure::Sums sums = atB;
        const int n = size();
        int k = b;
        do {
            add(sums, m_items.at(k));
            ++k;
        } while (k < n && m_items.typeAt(k) != Item::Box && !isForcedBreak(m_items.at(k)));
        m_last = Memo {b, LineStart {k, sums}};
        return m_last.start;
    }

private:
    static void add(LineMeasure::Sums &sums, const Item &item)
    {
        const bool glue = item.type == Item::Glue;
        if (item.type == Item::Box || glue)
            sums.width += finiteOrZero(item.width);
        sums.stretch = sums.stretch + (glue ? finiteOrZero(item.stretch) : 0.0);
        sums.shrink = sums.shrink + (glue ? finiteOrZero(item.shrink) : 0.0);
    }

    struct Memo
    {
        int from = std::numeric_limits<int>::max();
        LineStart start;
    };

    const ItemList &m_items;
    mutable Memo m_last;
};

LineStart startAfter(const LineMeasure &measure, int b, const LineMeasure::Sums &)
{
    const int start = measure.nextStart(b);
    return LineStart {start, measure.sumsBefore(start)};
}

LineStart startAfter(const ItemWalk &walk, int b, const LineMeasure::Sums &atB)
{
    return walk.startAfter(b, atB);
}

// The solver's node and live-break lists, kept by each thread from one
// paragraph to the next: once a thread has broken a paragraph, the next ones
// of that size allocate nothing. A paragraph far larger than text holds
// gives its memory back when it is done.
struct SolverStorage
{
    static constexpr size_t kKeptNodes = 64 * 1024;

    std::vector<Node> nodes;
    std::vector<Active> active;
    std::vector<int> kept; // compaction's new place of each node

    void releaseIfHuge()
    {
        if (nodes.capacity() > kKeptNodes)
            std::vector<Node>().swap(nodes);
        if (active.capacity() > kKeptNodes)
            std::vector<Active>().swap(active);
        std::vector<int>().swap(kept);
    }
};

SolverStorage &threadStorage()
{
    thread_local SolverStorage storage;
    return storage;
}

// One break sequence search over a paragraph, measured (LineMeasure) or
// walked (ItemWalk); up to three passes share it.
template <typename Source> class Solver
{
public:
    Solver(const Source &measure, double lineWidth, const Params &params, const StopFlag &stop)
        : m_measure(measure), m_lineWidth(lineWidth), m_params(params), m_stop(stop),
          m_storage(threadStorage()), m_nodes(m_storage.nodes), m_active(m_storage.active)
    {
        const double line = std::abs(params.linePenalty) + kBadnessCap;
        m_lineDemeritsBound = line * line + kInfinitePenalty * kInfinitePenalty
            + std::abs(params.flaggedDemerits) + std::abs(params.fitnessDemerits);
    }
    ~Solver() { m_storage.releaseIfHuge(); }
    Solver(const Solver &) = delete;
    Solver &operator=(const Solver &) = delete;

    // Whether a pass gave up because stopping was asked for.
    bool stopped() const { return m_stopped; }

    // Returns the final node's index, or -1 when the pass finds none.
    int run(double tolerance, bool emergency)
    {
        startPass();
        StopPoll poll(m_stop, kBreaksBetweenPolls);
        const bool finished
            = m_measure.forEachBreak([&](int b, const Item &item, const LineMeasure::Sums &sums) {
                  if (poll.step()) {
                      m_stopped = true;
                      return false;
                  }
                  return breakAt(b, item, sums, tolerance, emergency);
              });
        return finished ? finalNode() : -1;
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
            line.ratio = node.ratio;
            const Item brk = m_measure.at(node.position);
            line.hyphenated = brk.type == Item::Penalty && brk.flagged && brk.width > 0.0;
            result[--k] = line;
        }
        return result;
    }

private:
    // The cheapest line ending at the current break, per fitness class.
    struct Candidates
    {
        double demerits[4];
        double ratio[4];
        int node[4];
        int lastDeactivated = -1;
        LineMeasure::Sums lastDeactivatedFrom;
    };

    void startPass()
    {
        m_nodes.clear();
        m_nodes.reserve(std::min(size_t(m_measure.size() / 4), kCompactNodes) + 8);
        m_compactAt = kCompactNodes;
        m_settled = 0;
        m_settledAtFullLook = 0;
        m_active.clear();
        m_head = 0;
        m_nodes.push_back(Node {});
        Active root;
        root.count = 1;
        m_active.push_back(root);
        m_activeNodes = 1;
    }

    // Weighs every line ending at break b, whose item and running sums are
    // given, and keeps the best as new live breaks; false when the pass
    // cannot go on.
    bool breakAt(
        int b, const Item &item, const LineMeasure::Sums &to, double tolerance, bool emergency)
    {
        const Candidates best = weighLines(item, to, tolerance);
        NextLine next;
        Active made;
        for (int c = 0; c < 4; ++c) {
            if (best.node[c] >= 0)
                addNode(b, nextLine(b, to, next), best.node[c], c, best.demerits[c], best.ratio[c],
                    made);
        }
        if (made.count == 0 && m_head == m_active.size()) {
            if (!emergency || best.lastDeactivated < 0)
                return false;
            // No feasible line ends here: accept an overfull one.
            const Node &last = m_nodes[best.lastDeactivated];
            addNode(b, nextLine(b, to, next), best.lastDeactivated, 0,
                last.totalDemerits + kEmergencyDemerits,
                ratioBetween(best.lastDeactivatedFrom, to, breakWidthOf(item), m_lineWidth), made);
        }
        if (made.count > 0) {
            markOutweighed(made);
            m_active.push_back(made);
            m_activeNodes += made.count;
        }
        if (m_activeNodes > kMaxActive)
            trim();
        // The places given up lie mostly at the front: they are passed over
        // there, and dropped once they are half the list.
        if (m_head > 64 && 2 * m_head > m_active.size()) {
            m_active.erase(m_active.begin(), m_active.begin() + std::ptrdiff_t(m_head));
            m_head = 0;
        }
        if (m_nodes.size() >= m_compactAt)
            compactNodes();
        return true;
    }

    // The breaks just made share their place and the start of the line after
    // them, so every later line weighs the same from each, but for the
    // fitness cost. One whose demerits exceed the least of them by more than
    // that cost (and the rounding of any later sum) can never be the best
    // start of a line. It stays in the list, whose order decides ties and
    // the last resort, but is no longer weighed: most of a last-resort
    // pass's breaks are such loose or tight lines.
    void markOutweighed(Active &made) const
    {
        if (made.count < 2)
            return;
        double least = std::numeric_limits<double>::infinity();
        for (int k = 0; k < made.count; ++k)
            least = std::min(least, m_nodes[size_t(made.nodes[k])].totalDemerits);
        for (int k = 0; k < made.count; ++k) {
            const double total = m_nodes[size_t(made.nodes[k])].totalDemerits;
            const double rounding
                = kRoundingShare * (std::abs(total) + std::abs(least) + m_lineDemeritsBound);
            made.outweighed[k] = total - least > std::abs(m_params.fitnessDemerits) + rounding;
        }
    }

    // Drops the nodes no live break leads back to. Only the nodes made since
    // the last look are looked at, those before it stay, unless they have
    // doubled since all were looked at: each look costs what was made since,
    // not the whole paragraph's lines again. Kept nodes stay in their order
    // (the root first), so ties still fall as they did.
    void compactNodes()
    {
        const bool full = m_settled >= 2 * m_settledAtFullLook;
        const size_t from = full ? 0 : m_settled;
        std::vector<int> &kept = m_storage.kept;
        kept.assign(m_nodes.size() - from, -1);
        for (size_t i = m_head; i < m_active.size(); ++i) {
            const Active &a = m_active[i];
            for (int k = 0; k < a.count; ++k) {
                for (int i = a.nodes[k]; i >= int(from) && kept[size_t(i) - from] < 0;
                     i = m_nodes[size_t(i)].previous)
                    kept[size_t(i) - from] = 0;
            }
        }
        int count = int(from);
        for (size_t i = from; i < m_nodes.size(); ++i) {
            if (kept[i - from] < 0)
                continue;
            Node node = m_nodes[i];
            if (node.previous >= int(from))
                node.previous = kept[size_t(node.previous) - from];
            kept[i - from] = count;
            m_nodes[size_t(count++)] = node;
        }
        m_nodes.resize(size_t(count));
        for (size_t i = m_head; i < m_active.size(); ++i) {
            Active &a = m_active[i];
            for (int k = 0; k < a.count; ++k) {
                if (a.nodes[k] >= int(from))
                    a.nodes[k] = kept[size_t(a.nodes[k]) - from];
            }
        }
        m_settled = m_nodes.size();
        if (full)
            m_settledAtFullLook = m_settled;
        m_compactAt = m_settled + kCompactNodes;
    }

    // Where the line after a break starts, looked up once and only for a
    // break that gets a node.
    struct NextLine
    {
        int start = -1;
        LineMeasure::Sums from;
    };

    const NextLine &nextLine(int b, const LineMeasure::Sums &atB, NextLine &next) const
    {
        if (next.start < 0) {
            const LineStart start = startAfter(m_measure, b, atB);
            next.start = start.position;
            next.from = start.sums;
        }
        return next;
    }

    // Deactivates the live breaks whose line to b is overfull, or all of
    // them at a forced break; the rest keep their order in the list. The
    // breaks of a place are weighed in their order, as if each stood alone.
    Candidates weighLines(const Item &item, const LineMeasure::Sums &to, double tolerance)
    {
        const bool forced = isForcedBreak(item);
        const double breakWidth = breakWidthOf(item);
        Candidates best;
        for (int c = 0; c < 4; ++c) {
            best.demerits[c] = std::numeric_limits<double>::infinity();
            best.node[c] = -1;
        }
        size_t write = m_head;
        for (size_t i = m_head; i < m_active.size(); ++i) {
            const Active &a = m_active[i];
            const double r = ratioBetween(a.from, to, breakWidth, m_lineWidth);
            if (r < -1.0 || forced) {
                best.lastDeactivated = a.last();
                best.lastDeactivatedFrom = a.from;
                m_activeNodes -= a.count;
                if (write == m_head)
                    write = m_head = i + 1; // nothing kept yet: passed over
            } else {
                if (write != i)
                    m_active[write] = a;
                ++write;
            }
            if (r < -1.0 || r > tolerance)
                continue;
            const int c = fitnessClass(r);
            // The same line from each: only the fitness cost differs.
            const double line = lineDemerits(m_nodes[size_t(a.nodes[0])], item, forced, r);
            for (int k = 0; k < a.count; ++k) {
                if (a.outweighed[k])
                    continue;
                const Node &node = m_nodes[size_t(a.nodes[k])];
                double d = line;
                if (node.position >= 0 && std::abs(c - node.fitness) > 1)
                    d += m_params.fitnessDemerits;
                const double total = d + node.totalDemerits;
                if (total < best.demerits[c]) {
                    best.demerits[c] = total;
                    best.ratio[c] = r;
                    best.node[c] = a.nodes[k];
                }
            }
        }
        m_active.resize(write);
        return best;
    }

    // The demerits of a line from `from`, but for the fitness cost.
    double lineDemerits(const Node &from, const Item &item, bool forced, double r) const
    {
        const double badness = std::min(100.0 * std::abs(r * r * r), kBadnessCap);
        const double base = m_params.linePenalty + badness;
        double d = base * base;
        if (item.type == Item::Penalty && !forced) {
            const double p = item.penalty;
            d += p >= 0.0 ? p * p : -p * p;
        }
        if (item.type == Item::Penalty && item.flagged && from.position >= 0) {
            const Item prev = m_measure.at(from.position);
            if (prev.type == Item::Penalty && prev.flagged)
                d += m_params.flaggedDemerits;
        }
        return d;
    }

    void addNode(int b, const NextLine &next, int previous, int fitness, double total, double ratio,
        Active &made)
    {
        Node created;
        created.ratio = ratio;
        created.position = b;
        created.start = next.start;
        created.line = m_nodes[previous].line + 1;
        created.fitness = fitness;
        created.totalDemerits = total;
        created.previous = previous;
        made.from = next.from;
        made.nodes[made.count++] = int(m_nodes.size());
        m_nodes.push_back(created);
    }

    // Among the live breaks at the last item, the cheapest; the first in
    // list order on a tie.
    int finalNode() const
    {
        const int last = m_measure.size() - 1;
        int best = -1;
        for (size_t i = m_head; i < m_active.size(); ++i) {
            const Active &a = m_active[i];
            for (int k = 0; k < a.count; ++k) {
                const Node &node = m_nodes[size_t(a.nodes[k])];
                if (node.position != last)
                    continue;
                if (best < 0 || node.totalDemerits < m_nodes[best].totalDemerits)
                    best = a.nodes[k];
            }
        }
        return best;
    }

    // Keeps the kTrimmedActive cheapest live breaks, in their list order.
    void trim()
    {
        const auto live = m_active.begin() + std::ptrdiff_t(m_head);
        std::vector<double> totals;
        totals.reserve(size_t(m_activeNodes));
        for (auto it = live; it != m_active.end(); ++it) {
            const Active &a = *it;
            for (int k = 0; k < a.count; ++k)
                totals.push_back(m_nodes[size_t(a.nodes[k])].totalDemerits);
        }
        std::nth_element(totals.begin(), totals.begin() + (kTrimmedActive - 1), totals.end());
        const double threshold = totals[kTrimmedActive - 1];
        int below = 0;
        for (const double t : totals)
            below += t < threshold;
        int atThreshold = kTrimmedActive - below;
        std::vector<Active> kept;
        kept.reserve(kTrimmedActive);
        for (auto it = live; it != m_active.end(); ++it) {
            const Active &a = *it;
            Active left = a;
            left.count = 0;
            for (int k = 0; k < a.count; ++k) {
                const double t = m_nodes[size_t(a.nodes[k])].totalDemerits;
                if (t < threshold || (t == threshold && atThreshold-- > 0)) {
                    left.nodes[left.count] = a.nodes[k];
                    left.outweighed[left.count++] = a.outweighed[k];
                }
            }
            if (left.count > 0)
                kept.push_back(left);
        }
        m_active.swap(kept);
        m_head = 0;
        m_activeNodes = kTrimmedActive;
    }

    const Source &m_measure;
    double m_lineWidth;
    Params m_params;
    // The most demerits one line can add, and the share of a sum that
    // rounding may change, for markOutweighed().
    double m_lineDemeritsBound = 0.0;
    static constexpr double kRoundingShare = 8 * std::numeric_limits<double>::epsilon();
    const StopFlag &m_stop;
    SolverStorage &m_storage;
    bool m_stopped = false;
    std::vector<Node> &m_nodes;
    // The live breaks, from m_head on, in the order they were made.
    std::vector<Active> &m_active;
    size_t m_head = 0;
    int m_activeNodes = 0; // the nodes of the live places
    size_t m_compactAt = kCompactNodes; // node count of the next compaction
    size_t m_settled = 0; // nodes kept at the last compaction
    size_t m_settledAtFullLook = 0; // nodes kept at the last that looked at all
};

} // namespace

double effectiveLineWidth(double lineWidth)
{
    // NaN fails the comparison and so also counts as 1.
    return lineWidth > 1.0 ? lineWidth : 1.0;
}

namespace {

template <typename Source>
QList<Line> breakWith(const Source &source, double lineWidth, const Params &params, bool *emergency,
    const StopFlag &stop)
{
    if (emergency)
        *emergency = false;
    if (source.size() == 0)
        return {};
    Solver<Source> solver(source, effectiveLineWidth(lineWidth), params, stop);
    int last = solver.run(params.tolerance, false);
    if (last < 0 && !solver.stopped())
        last = solver.run(params.retryTolerance, false);
    if (last < 0 && !solver.stopped()) {
        last = solver.run(std::numeric_limits<double>::infinity(), true);
        if (emergency)
            *emergency = true;
    }
    if (last < 0 || solver.stopped())
        return {};
    return solver.lines(last);
}

} // namespace

QList<Line> breakLines(const QList<Item> &items, double lineWidth, const Params &params,
    bool *emergency, const StopFlag &stop)
{
    return breakLines(ItemList(items), lineWidth, params, emergency, stop);
}

QList<Line> breakLines(const ItemList &items, double lineWidth, const Params &params,
    bool *emergency, const StopFlag &stop)
{
    return breakWith(ItemWalk(items), lineWidth, params, emergency, stop);
}

QList<Line> breakLines(const LineMeasure &measure, double lineWidth, const Params &params,
    bool *emergency, const StopFlag &stop)
{
    return breakWith(measure, lineWidth, params, emergency, stop);
}

} // namespace KnuthPlass
