#pragma once

// Total-fit line breaking over boxes, glue and penalties: of all feasible
// break sequences of a paragraph, the one with the least total demerits.
// Safe on any thread. Each thread keeps the search's and the measure's
// memory from one paragraph to the next, so breaking allocates little; a
// result depends on its call alone.

#include "StopFlag.h"

#include <QList>
#include <QtGlobal>

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace KnuthPlass {

struct Item
{
    enum Type { Box = 0, Glue = 1, Penalty = 2 };

    // Doubles first and a one-byte type: 40 bytes instead of 48, for the
    // two items every word of a book holds.
    double width = 0.0; // box width, glue natural width, or width added when breaking at a penalty
    double stretch = 0.0; // glue only
    double shrink = 0.0; // glue only
    double penalty = 0.0; // >= 10000 never breaks, <= -10000 always breaks
    int index = -1; // a box's word index; -1 for boxes that stand for nothing
    qint8 type = Box;
    bool flagged = false; // a hyphenation point

    bool operator==(const Item &) const = default;
};

// A paragraph's items, held compactly: 8 bytes an item. A box that names a
// word keeps its width and its word; any other item, and a box whose width
// a float does not hold exactly, names its kind, kept once for every item of
// the same kind (a run's glue, the soft hyphens of a font). Every text width
// Qt measures is a multiple of 1/64, which a float holds exactly, and every
// word of a book takes two items, so this is most of what a long paragraph
// holds while it is broken. Items go in and come out as Item values, exactly
// as they went in; copies share.
class ItemList
{
public:
    ItemList() = default;
    // Implicit, so that a list of items converts where a paragraph's goes.
    ItemList(const QList<Item> &items);
    ItemList(std::initializer_list<Item> items);

    qsizetype size() const { return m_items.size(); }
    bool isEmpty() const { return m_items.isEmpty(); }
    Item at(qsizetype i) const
    {
        const Packed &packed = m_items.at(i);
        if (packed.code >= 0) {
            Item item;
            item.width = packed.width;
            item.index = packed.code;
            return item;
        }
        const Kind &kind = m_kinds.at(kindOf(packed));
        Item item;
        item.width = kind.width;
        item.stretch = kind.stretch;
        item.shrink = kind.shrink;
        item.penalty = kind.penalty;
        item.index = kind.index;
        item.type = kind.type;
        item.flagged = kind.flagged;
        return item;
    }
    qint8 typeAt(qsizetype i) const
    {
        const Packed &packed = m_items.at(i);
        if (packed.code >= 0)
            return Item::Box;
        const qint8 type = typeBitsOf(packed);
        return type != kOtherType ? type : m_kinds.at(kindOf(packed)).type;
    }
    Item constLast() const { return at(size() - 1); }
    // The boxes that name a word (an index of 0 or more): the words placing
    // meets, though several boxes may name one word.
    qsizetype wordBoxes() const { return m_wordBoxes; }

    void reserve(qsizetype size) { m_items.reserve(size); }
    void append(const Item &item);
    // Appends another list's items, the word each of its boxes names being
    // words[its index] here.
    void append(const ItemList &other, const QList<int> &words);
    void replace(qsizetype i, const Item &item);
    void removeLast();
    // Keeps the memory, for items to come.
    void clear()
    {
        m_items.clear();
        m_kinds.clear();
        m_wordBoxes = 0;
    }

    class const_iterator
    {
    public:
        using value_type = Item;
        const_iterator(const ItemList *list, qsizetype i) : m_list(list), m_i(i) { }
        Item operator*() const { return m_list->at(m_i); }
        const_iterator &operator++()
        {
            ++m_i;
            return *this;
        }
        bool operator!=(const const_iterator &other) const { return m_i != other.m_i; }

    private:
        const ItemList *m_list;
        qsizetype m_i;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    // A box's width and word (code >= 0); or, in -code - 1, the kind above
    // two bits of its type (kOtherType: one that only the kind holds), so
    // that looking for breaks reads no kind.
    struct Packed
    {
        float width = 0.0f;
        qint32 code = -1;
    };
    struct Kind
    {
        double width = 0.0;
        double stretch = 0.0;
        double shrink = 0.0;
        double penalty = 0.0;
        int index = -1;
        qint8 type = Item::Box;
        bool flagged = false;

        bool operator==(const Kind &) const = default;
    };

    static constexpr qint8 kOtherType = 3;
    static qint32 kindCode(int kind, qint8 type)
    {
        const int bits = type >= Item::Box && type <= Item::Penalty ? type : kOtherType;
        return -((kind << 2) | bits) - 1;
    }
    static qsizetype kindOf(const Packed &packed) { return (-qsizetype(packed.code) - 1) >> 2; }
    static qint8 typeBitsOf(const Packed &packed)
    {
        return qint8((-qsizetype(packed.code) - 1) & kOtherType);
    }
    static bool namesWord(const Item &item) { return item.type == Item::Box && item.index >= 0; }
    Packed packed(const Item &item);
    int kindIndex(const Kind &kind);

    QList<Packed> m_items;
    QList<Kind> m_kinds;
    qsizetype m_wordBoxes = 0;
};

struct Line
{
    int start = 0; // first item of the line
    int end = 0; // the break item; the line holds items [start, end)
    double ratio = 0.0; // adjustment ratio
    bool hyphenated = false; // ends at a flagged penalty with a width

    bool operator==(const Line &) const = default;
};

// The defaults are the costs chunk layout breaks every paragraph with.
struct Params
{
    double tolerance = 2.0;
    double retryTolerance = 10.0;
    double linePenalty = 10.0;
    double flaggedDemerits = 100.0;
    double fitnessDemerits = 100.0;
};

constexpr double kInfinitePenalty = 10000.0;
constexpr double kForcedBreak = -10000.0;
constexpr double kFillStretch = 10000000.0;

// Ends a line inside a paragraph (a forced break), in place.
void finishLine(QList<Item> &items);
void finishLine(ItemList &items);

// Ends a paragraph, in place; the same items as finishLine.
void finishParagraph(QList<Item> &items);
void finishParagraph(ItemList &items);

// A break at a forced penalty.
inline bool isForcedBreak(const Item &item)
{
    return item.type == Item::Penalty && item.penalty <= kForcedBreak;
}

// Glue right after a box, or a penalty below kInfinitePenalty.
inline bool isLegalBreak(const ItemList &items, int b)
{
    const qint8 type = items.typeAt(b);
    if (type == Item::Glue)
        return b > 0 && items.typeAt(b - 1) == Item::Box;
    return type == Item::Penalty && items.at(b).penalty < kInfinitePenalty;
}

// A box that breaking may also cut between its pieces: it counts as its
// pieces, each a box of its own width standing for the same word, with a
// penalty of width 0, not flagged, between each two. Words wider than the line
// are given this way, so their pieces need no item each.
struct DivisibleBox
{
    int item = -1; // the box in the item list
    QList<double> pieceWidths; // in order; fewer than two leave the box whole
    double penalty = 0.0; // the cost of a break between two pieces
};

// A paragraph's items as breaking sees them, with every divisible box
// replaced by its pieces and the penalties between them; positions count in
// that sequence. Running sums make any line's adjustment ratio a constant-time
// computation. Keeps a copy of the items, which shares their memory.
class LineMeasure
{
public:
    explicit LineMeasure(ItemList items);
    // Entries that name no box of the list, or name one again, are ignored.
    LineMeasure(ItemList items, QList<DivisibleBox> divisible);
    ~LineMeasure();
    LineMeasure(const LineMeasure &) = delete;
    LineMeasure &operator=(const LineMeasure &) = delete;

    // Widths of boxes and glue, stretch and shrink of glue, before a position.
    struct Sums
    {
        double width = 0.0;
        double stretch = 0.0;
        double shrink = 0.0;
    };

    // Where a position comes from: its item in the list and, inside a
    // divisible box, its piece (between two pieces, the one before); -1 for
    // a whole item.
    struct Origin
    {
        int item = -1;
        int piece = -1;
    };

    // Straight lookups where nothing is divided, as most paragraphs are.
    int size() const { return m_size; }
    Item at(int i) const { return m_groups.empty() ? m_items.at(i) : atAmongGroups(i); }
    Origin origin(int i) const;
    Sums sumsBefore(int i) const
    {
        if (!m_groups.empty())
            return sumsAmongGroups(i);
        const size_t k = size_t(i);
        return Sums {m_width[k], m_stretch[k], m_shrink[k]};
    }
    // Calls f(b, item at b, sums before b) for each legal break b (glue right
    // after a box, or a penalty below kInfinitePenalty) in order,
    // as long as f returns true; false when f stopped the walk.
    template <typename F> bool forEachBreak(F &&f) const
    {
        if (m_groups.empty()) {
            for (int b = 0; b < m_size; ++b) {
                if (KnuthPlass::isLegalBreak(m_items, b) && !f(b, m_items.at(b), sumsBefore(b)))
                    return false;
            }
            return true;
        }
        Place p = locate(0);
        for (int b = 0; b < m_size; ++b, advance(p)) {
            if (legalAt(p) && !f(b, itemAt(p), sumsAt(p)))
                return false;
        }
        return true;
    }
    // Calls f(item, origin) for each position from start up to end.
    template <typename F> void forEach(int start, int end, F &&f) const
    {
        if (m_groups.empty()) {
            for (int k = start; k < end; ++k)
                f(m_items.at(k), Origin {k, -1});
            return;
        }
        // In order, without looking each position up.
        Place p = locate(start);
        for (int k = start; k < end; ++k) {
            f(itemAt(p), Origin {p.item, p.group ? p.local / 2 : -1});
            advance(p);
        }
    }

    // How far the glue of the line from position start to a break at end
    // must stretch (> 0) or shrink (< 0) to fill lineWidth, in units of its
    // total stretch or shrink; 0 when it holds infinite stretch, and +-10000
    // when it must change but cannot. Non-finite item sizes count as 0.
    double ratio(int start, int end, double lineWidth) const;
    // Whether the line holds any stretch or shrink.
    bool adjustable(int start, int end) const;
    // The first position of the line after a break at b: the next box or
    // forced penalty; size() when there is none.
    int nextStart(int b) const
    {
        return m_groups.empty() ? m_nextStart[size_t(std::min(b + 1, m_size))]
                                : nextStartAmongGroups(b);
    }

private:
    struct Group
    {
        int item = 0; // the divisible box in the list
        int start = 0; // the position of its first piece
        int pieces = 0;
        double penalty = 0.0;
        QList<double> widths; // of its pieces
        qsizetype sums = 0; // its pieces' running widths in m_pieceSums
        int extra = 0; // positions added by this and earlier groups
    };
    struct Place
    {
        int item = 0; // in the list
        const Group *group = nullptr; // set inside a divisible box
        int local = 0; // position inside it: pieces even, penalties odd
        const Group *upcoming = nullptr; // the first group after item
    };

    Place locate(int i) const;
    Item itemAt(const Place &p) const;
    Sums sumsAt(const Place &p) const;
    bool legalAt(const Place &p) const;
    void advance(Place &p) const; // to the next position
    Item atAmongGroups(int i) const;
    Sums sumsAmongGroups(int i) const;
    int nextStartAmongGroups(int b) const;
    void takeGroups(QList<DivisibleBox> divisible);
    void addUpSums();
    void borrowSums();

    ItemList m_items;
    int m_size = 0;
    std::vector<Group> m_groups;
    std::vector<int> m_groupStarts; // searched for a position's group
    // Per group, the running width before each piece and after the last.
    std::vector<double> m_pieceSums;
    std::vector<double> m_width; // per item of the list, the sums before it
    std::vector<double> m_stretch;
    std::vector<double> m_shrink;
    std::vector<int> m_nextStart; // per item of the list, a position
};

// The adjustment ratio of one line, as LineMeasure::ratio.
double adjustmentRatio(const ItemList &items, int start, int end, double lineWidth);

// The width breaking uses for a requested one: not positive or not a number
// counts as 1.
double effectiveLineWidth(double lineWidth);

// The lines in paragraph order; empty when there are no items or no break
// sequence is found. A width that is not positive or not a number counts as 1.
// emergency, when given, tells whether the last-resort pass set the
// paragraph (lines that overflow or stretch beyond every tolerance).
// stop, when given, is polled every few thousand breaks: once it holds, the
// search ends with no lines.
QList<Line> breakLines(const QList<Item> &items, double lineWidth, const Params &params,
    bool *emergency = nullptr, const StopFlag &stop = {});
QList<Line> breakLines(const ItemList &items, double lineWidth, const Params &params,
    bool *emergency = nullptr, const StopFlag &stop = {});

// The same over a measured paragraph; the lines' positions count in the
// measure's sequence.
QList<Line> breakLines(const LineMeasure &measure, double lineWidth, const Params &params,
    bool *emergency = nullptr, const StopFlag &stop = {});

} // namespace KnuthPlass
