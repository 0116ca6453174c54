// The measure: a paragraph's items with divisible boxes cut into their
// pieces, and the running sums that give any line's ratio at once.

#include "KnuthPlass.h"
#include "KnuthPlass_p.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace KnuthPlass {

using namespace detail;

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

LineMeasure::LineMeasure(ItemList items, QList<DivisibleBox> divisible) : m_items(std::move(items))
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

} // namespace KnuthPlass
