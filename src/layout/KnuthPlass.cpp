// The line breaker and the measure it breaks over stay in one file: the
// ratio of a candidate line is the innermost step of breaking, computed from
// the measure's running sums by a function inlined into both, under the same
// constants; apart, the hot path would cross a file or its helpers move to a
// header for this file's sake alone.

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

double finiteOrZero(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

// The adjustment ratio of a line from the sums at its start to those at its
// break, breakWidth being the width a penalty adds there. Inlined: it is the
// innermost step of breaking.
Q_ALWAYS_INLINE double ratioBetween(
    const LineMeasure::Sums &from, const LineMeasure::Sums &to, double breakWidth, double lineWidth)
{
    const double length = to.width - from.width + breakWidth;
    if (length < lineWidth) {
        const double stretch = to.stretch - from.stretch;
        if (stretch >= kInfinitelyStretchable)
            return 0.0;
        if (stretch > 0.0)
            return (lineWidth - length) / stretch;
        return kNoStretchRatio;
    }
    if (length > lineWidth) {
        const double shrink = to.shrink - from.shrink;
        if (shrink > 0.0)
            return (lineWidth - length) / shrink;
        return kNoShrinkRatio;
    }
    return 0.0;
}

double breakWidthOf(const Item &item)
{
    return item.type == Item::Penalty ? finiteOrZero(item.width) : 0.0;
}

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
    Solver(const Source &measure, double lineWidth, const Params &params, const StopCheck *stop)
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
        int untilPoll = kBreaksBetweenPolls;
        const bool finished
            = m_measure.forEachBreak([&](int b, const Item &item, const LineMeasure::Sums &sums) {
                  if (--untilPoll == 0) {
                      untilPoll = kBreaksBetweenPolls;
                      if (stopRequested(m_stop)) {
                          m_stopped = true;
                          return false;
                      }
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

    void addNode(int b, const NextLine &next, int previous, int fitness, double total,
        double ratio, Active &made)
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
    const StopCheck *m_stop = nullptr;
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

namespace {

// The running sums of the last measure a thread dropped, lent to its next
// one: a thread breaking paragraph after paragraph allocates them once. Sums
// of a paragraph far larger than text holds are given back instead.
struct SpareSums
{
    static constexpr size_t kKeptItems = 64 * 1024;

    std::vector<double> width;
    std::vector<double> stretch;
    std::vector<double> shrink;
    std::vector<int> nextStart;
};

SpareSums &threadSpareSums()
{
    thread_local SpareSums spare;
    return spare;
}

} // namespace

LineMeasure::LineMeasure(ItemList items) : m_items(std::move(items))
{
    m_size = int(m_items.size());
    borrowSums();
    addUpSums();
}

LineMeasure::LineMeasure(ItemList items, QList<DivisibleBox> divisible)
    : m_items(std::move(items))
{
    takeGroups(std::move(divisible));
    borrowSums();
    addUpSums();
}

// Hands the sums back to the thread, unless another measure's are there.
LineMeasure::~LineMeasure()
{
    SpareSums &spare = threadSpareSums();
    if (spare.width.capacity() != 0 || m_width.capacity() > SpareSums::kKeptItems)
        return;
    spare.width.swap(m_width);
    spare.stretch.swap(m_stretch);
    spare.shrink.swap(m_shrink);
    spare.nextStart.swap(m_nextStart);
}

void LineMeasure::borrowSums()
{
    SpareSums &spare = threadSpareSums();
    m_width.swap(spare.width);
    m_stretch.swap(spare.stretch);
    m_shrink.swap(spare.shrink);
    m_nextStart.swap(spare.nextStart);
}

void LineMeasure::takeGroups(QList<DivisibleBox> divisible)
{
    const int n = int(m_items.size());
    std::stable_sort(divisible.begin(), divisible.end(),
        [](const DivisibleBox &a, const DivisibleBox &b) { return a.item < b.item; });
    // Positions are ints: a box whose pieces would pass that range stays whole.
    constexpr qint64 kMaxPositions = std::numeric_limits<int>::max() - 1;
    qint64 size = n;
    qsizetype sums = 0;
    for (DivisibleBox &d : divisible) {
        if (d.item < 0 || d.item >= n || m_items.at(d.item).type != Item::Box
            || d.pieceWidths.size() < 2 || (!m_groups.empty() && m_groups.back().item == d.item))
            continue;
        const qint64 added = 2 * qint64(d.pieceWidths.size()) - 2;
        if (size + added > kMaxPositions)
            continue;
        size += added;
        Group g;
        g.item = d.item;
        g.pieces = int(d.pieceWidths.size());
        g.penalty = d.penalty;
        g.widths = std::move(d.pieceWidths);
        g.sums = sums;
        g.extra = int(size - n);
        sums += g.pieces + 1;
        m_groups.push_back(std::move(g));
    }
    m_size = int(size);
    m_pieceSums.resize(size_t(sums));
}

// Sums in the order the expanded sequence would add them, so a divisible box
// breaks exactly as its pieces written out would.
void LineMeasure::addUpSums()
{
    const int n = int(m_items.size());
    m_width.assign(n + 1, 0.0);
    m_stretch.assign(n + 1, 0.0);
    m_shrink.assign(n + 1, 0.0);
    m_nextStart.assign(n + 1, m_size);
    size_t g = 0;
    int extra = 0;
    for (int i = 0; i < n; ++i) {
        const Item it = m_items.at(i);
        double width = m_width[i];
        m_nextStart[i] = i + extra; // the item's position, for now
        if (g < m_groups.size() && m_groups[g].item == i) {
            Group &group = m_groups[g];
            group.start = i + extra;
            m_groupStarts.push_back(group.start);
            double *running = m_pieceSums.data() + group.sums;
            running[0] = width;
            for (int k = 0; k < group.pieces; ++k) {
                width += finiteOrZero(group.widths.at(k));
                running[k + 1] = width;
            }
            extra = group.extra;
            ++g;
        } else if (it.type == Item::Box || it.type == Item::Glue) {
            width += finiteOrZero(it.width);
        }
        const bool glue = it.type == Item::Glue;
        m_width[i + 1] = width;
        m_stretch[i + 1] = m_stretch[i] + (glue ? finiteOrZero(it.stretch) : 0.0);
        m_shrink[i + 1] = m_shrink[i] + (glue ? finiteOrZero(it.shrink) : 0.0);
    }
    for (int i = n - 1; i >= 0; --i) {
        const Item it = m_items.at(i);
        if (it.type != Item::Box && !isForcedBreak(it))
            m_nextStart[i] = m_nextStart[i + 1];
    }
}

LineMeasure::Place LineMeasure::locate(int i) const
{
    const Group *groups = m_groups.data();
    const auto after = std::upper_bound(m_groupStarts.begin(), m_groupStarts.end(), i);
    const size_t g = size_t(after - m_groupStarts.begin());
    if (g == 0)
        return Place {i, nullptr, 0, groups};
    const Group &found = groups[g - 1];
    const int local = i - found.start;
    if (local < 2 * found.pieces - 1)
        return Place {found.item, &found, local, groups + g};
    return Place {i - found.extra, nullptr, 0, groups + g};
}

Item LineMeasure::itemAt(const Place &p) const
{
    if (!p.group)
        return m_items.at(p.item);
    Item item;
    if (p.local % 2 == 0) {
        item.width = p.group->widths.at(p.local / 2);
        item.index = m_items.at(p.item).index;
    } else {
        item.type = Item::Penalty;
        item.penalty = p.group->penalty;
    }
    return item;
}

void LineMeasure::advance(Place &p) const
{
    if (p.group && ++p.local < 2 * p.group->pieces - 1)
        return;
    ++p.item;
    p.local = 0;
    p.group = nullptr;
    if (p.upcoming != m_groups.data() + m_groups.size() && p.upcoming->item == p.item)
        p.group = p.upcoming++;
}

Item LineMeasure::atAmongGroups(int i) const
{
    return itemAt(locate(i));
}

LineMeasure::Origin LineMeasure::origin(int i) const
{
    const Place p = locate(i);
    return Origin {p.item, p.group ? p.local / 2 : -1};
}

LineMeasure::Sums LineMeasure::sumsAt(const Place &p) const
{
    const double width
        = p.group ? m_pieceSums[size_t(p.group->sums + (p.local + 1) / 2)] : m_width[p.item];
    return Sums {width, m_stretch[p.item], m_shrink[p.item]};
}

LineMeasure::Sums LineMeasure::sumsAmongGroups(int i) const
{
    return sumsAt(locate(i));
}

bool LineMeasure::legalAt(const Place &p) const
{
    if (p.group)
        return p.local % 2 == 1 && p.group->penalty < kInfinitePenalty;
    return KnuthPlass::isLegalBreak(m_items, p.item);
}

double LineMeasure::ratio(int s, int b, double lineWidth) const
{
    return ratioBetween(sumsBefore(s), sumsBefore(b), breakWidthOf(at(b)), lineWidth);
}

bool LineMeasure::adjustable(int s, int b) const
{
    const Sums from = sumsBefore(s);
    const Sums to = sumsBefore(b);
    return to.stretch - from.stretch > 0.0 || to.shrink - from.shrink > 0.0;
}

int LineMeasure::nextStartAmongGroups(int b) const
{
    const Place p = locate(b);
    if (p.group && p.local < 2 * p.group->pieces - 2) {
        // Inside a divisible box the next piece starts the line, unless the
        // penalty before it is a forced break.
        const bool afterPiece = p.local % 2 == 0;
        return afterPiece && p.group->penalty > kForcedBreak ? b + 2 : b + 1;
    }
    return m_nextStart[size_t(std::min(p.item + 1, int(m_items.size())))];
}

double adjustmentRatio(const ItemList &items, int start, int end, double lineWidth)
{
    return LineMeasure(items).ratio(start, end, lineWidth);
}

double effectiveLineWidth(double lineWidth)
{
    // NaN fails the comparison and so also counts as 1.
    return lineWidth > 1.0 ? lineWidth : 1.0;
}

namespace {

template <typename List> void finishItems(List &items)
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

} // namespace

void finishLine(QList<Item> &items)
{
    finishItems(items);
}

void finishLine(ItemList &items)
{
    finishItems(items);
}

void finishParagraph(QList<Item> &items)
{
    finishItems(items);
}

void finishParagraph(ItemList &items)
{
    finishItems(items);
}

ItemList::ItemList(const QList<Item> &items)
{
    m_items.reserve(items.size());
    for (const Item &item : items)
        append(item);
}

ItemList::ItemList(std::initializer_list<Item> items)
{
    m_items.reserve(qsizetype(items.size()));
    for (const Item &item : items)
        append(item);
}

// A plain box keeps its word; anything else its kind, found among the last
// few kinds (a paragraph's glue repeats its run's space) or added.
ItemList::Packed ItemList::packed(const Item &item)
{
    Packed packed;
    packed.width = item.width;
    packed.type = item.type;
    const Kind kind {item.stretch, item.shrink, item.penalty, item.index, item.flagged};
    if (item.type == Item::Box && kind == Kind {0.0, 0.0, 0.0, item.index, false}) {
        packed.word = item.index;
        return packed;
    }
    packed.hasKind = true;
    packed.word = kindIndex(kind);
    return packed;
}

int ItemList::kindIndex(const Kind &kind)
{
    constexpr qsizetype kKindsLookedAt = 8;
    for (qsizetype k = m_kinds.size() - 1; k >= 0 && k >= m_kinds.size() - kKindsLookedAt; --k) {
        if (m_kinds.at(k) == kind)
            return int(k);
    }
    m_kinds.append(kind);
    return int(m_kinds.size() - 1);
}

void ItemList::append(const Item &item)
{
    m_items.append(packed(item));
}

// Each kind of the other list is looked up here once.
void ItemList::append(const ItemList &other, int wordShift)
{
    std::vector<int> kinds(size_t(other.m_kinds.size()), -1);
    for (Packed item : other.m_items) {
        if (!item.hasKind) {
            if (item.word >= 0)
                item.word += wordShift;
        } else {
            int &kind = kinds[size_t(item.word)];
            if (kind < 0) {
                Kind shifted = other.m_kinds.at(item.word);
                if (shifted.index >= 0)
                    shifted.index += wordShift;
                kind = kindIndex(shifted);
            }
            item.word = kind;
        }
        m_items.append(item);
    }
}

void ItemList::replace(qsizetype i, const Item &item)
{
    m_items[i] = packed(item);
}

namespace {

template <typename Source>
QList<Line> breakWith(const Source &source, double lineWidth, const Params &params,
    bool *emergency, const StopCheck *stop)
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
    bool *emergency, const StopCheck *stop)
{
    return breakLines(ItemList(items), lineWidth, params, emergency, stop);
}

QList<Line> breakLines(const ItemList &items, double lineWidth, const Params &params,
    bool *emergency, const StopCheck *stop)
{
    return breakWith(ItemWalk(items), lineWidth, params, emergency, stop);
}

QList<Line> breakLines(const LineMeasure &measure, double lineWidth, const Params &params,
    bool *emergency, const StopCheck *stop)
{
    return breakWith(measure, lineWidth, params, emergency, stop);
}

} // namespace KnuthPlass
