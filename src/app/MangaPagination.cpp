/*
 * Builds the spreads once per rebuild and answers lookups against that list: at() reads one
 * spread, pairIndexForChunk finds the spread holding a page by binary search, and
 * anchorChunkForShiftToggle picks the page to keep in view when the shift changes. The search
 * relies on rebuild appending spreads in rising page order.
 */
#include "MangaPagination.h"

#include <algorithm>
#include <iterator>

bool MangaPagination::isWide(const QSize &size)
{
    // An unread -1 x -1 size fails the first tests, so such a page pairs like a narrow one.
    return size.width() >= 0 && size.height() >= 0 && size.width() > size.height();
}

void MangaPagination::rebuild(const QList<QSize> &sizes, bool landscape, bool pageShift)
{
    m_pairs.clear();
    const int pages = int(sizes.size());
    if (pages == 0)
        return;
    m_pairs.reserve(pages);
    if (!landscape) {
        for (int i = 0; i < pages; ++i)
            m_pairs.append({i, -1});
        return;
    }
    m_pairs.append({0, -1}); // the cover stands alone
    int i = 1;
    if (pages >= 2 && pageShift) {
        m_pairs.append({1, -1});
        i = 2;
    }
    while (i < pages) {
        // Six narrow pages, no shift: {0}, {1,2}, {3,4}, {5}; if page 3 is wide: {0}, {1,2}, {3},
        // {4,5}.
        if (!isWide(sizes.at(i)) && i + 1 < pages && !isWide(sizes.at(i + 1))) {
            m_pairs.append({i, i + 1});
            i += 2;
        } else {
            m_pairs.append({i, -1});
            ++i;
        }
    }
}

MangaPagination::Pair MangaPagination::at(int index) const
{
    if (index < 0 || index >= m_pairs.size())
        return {};
    return m_pairs.at(index);
}

int MangaPagination::pairIndexForChunk(int chunkIndex) const
{
    if (chunkIndex < 0)
        return 0;
    // Spreads run in page order: the candidate is the last one starting at
    // or before the page.
    const auto after = std::upper_bound(m_pairs.cbegin(), m_pairs.cend(), chunkIndex,
        [](int page, const Pair &pair) { return page < pair.first; });
    if (after == m_pairs.cbegin())
        return 0;
    const auto it = std::prev(after);
    // A page that is neither the first nor the second of the candidate spread gives 0.
    return it->first == chunkIndex || it->second == chunkIndex ? int(it - m_pairs.cbegin()) : 0;
}

int MangaPagination::anchorChunkForShiftToggle(int pairIndex, bool shift) const
{
    if (pairIndex < 0 || pairIndex >= m_pairs.size())
        return 0;
    const Pair &pair = m_pairs.at(pairIndex);
    return shift && pair.second >= 0 ? pair.second : pair.first;
}
