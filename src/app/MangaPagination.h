#pragma once

// Groups the pages of an image book into the spreads the page view shows.
// Portrait: one page per spread. Landscape: the cover alone, then pages two
// by two, a wide page always alone; the page shift moves the pairing by one
// so that page 1 also stands alone.

#include <QList>
#include <QSize>

class MangaPagination
{
public:
    struct Pair
    {
        int first = -1; // 0-based page index
        int second = -1; // first + 1, or -1 for a single page

        bool operator==(const Pair &) const = default;
    };

    void clear() { m_pairs.clear(); }
    // Entry i of sizes is page i; -1 x -1 means the size was not read.
    void rebuild(const QList<QSize> &sizes, bool landscape, bool pageShift);

    int count() const { return int(m_pairs.size()); }
    // {-1, -1} outside the spreads.
    Pair at(int index) const;
    // The first spread holding the page; 0 when none does.
    int pairIndexForChunk(int chunkIndex) const;
    // The page to keep in view when the shift is toggled while spread
    // pairIndex is shown: its second page when turning the shift on, else its
    // first; 0 outside the spreads.
    int anchorChunkForShiftToggle(int pairIndex, bool shift) const;

    // Width and height known and the page wider than high.
    static bool isWide(const QSize &size);

private:
    QList<Pair> m_pairs;
};

Q_DECLARE_TYPEINFO(MangaPagination::Pair, Q_PRIMITIVE_TYPE);
