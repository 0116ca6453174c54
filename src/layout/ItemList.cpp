// A paragraph's items, kept compactly, and the items that end its lines.

#include "KnuthPlass.h"

#include <cmath>
#include <limits>
#include <vector>

namespace KnuthPlass {

namespace {

// Ends the list for breaking. Trailing glue goes first, so a line never ends in stretch. A default
// Item goes in when the list is empty or already ends in a forced break. Then come an infinite
// penalty (no break before the fill), a fill glue that takes up the last line's slack, and a
// forced break that ends it.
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

// A box that names a word keeps its word, and its width when a float holds
// it exactly; anything else its kind, found among the last few kinds (a
// paragraph's glue repeats its run's space) or added.
ItemList::Packed ItemList::packed(const Item &item)
{
    // Only a box that names a word and has no stretch, shrink, penalty or flag can be packed as
    // its width and word index alone.
    const bool plainBox = item.type == Item::Box && item.index >= 0 && item.stretch == 0.0
        && item.shrink == 0.0 && item.penalty == 0.0 && !item.flagged;
    // The bound check keeps the cast to float defined. The round trip keeps only widths a float
    // holds exactly: 12.5 packs as it is, while 0.1 changes and goes to the kinds table.
    if (plainBox && std::abs(item.width) <= std::numeric_limits<float>::max()) {
        const auto narrow = static_cast<float>(item.width);
        if (static_cast<double>(narrow) == item.width)
            return Packed {narrow, item.index};
    }
    const Kind kind {
        item.width, item.stretch, item.shrink, item.penalty, item.index, item.type, item.flagged};
    return Packed {0.0f, kindCode(kindIndex(kind), item.type)};
}

int ItemList::kindIndex(const Kind &kind)
{
    constexpr qsizetype kKindsLookedAt = 8;
    // Only the last eight kinds are searched. A kind seen further back is appended again, so the
    // table may hold duplicates but each lookup stays short.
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
    // m_wordBoxes counts the items that name a word. Every change to the list keeps it in step.
    m_wordBoxes += namesWord(item);
}

// Each kind of the other list is looked up here once.
void ItemList::append(const ItemList &other, const QList<int> &words)
{
    const auto moved = [&words](int index) {
        return index >= 0 && index < words.size() ? words.at(index) : index;
    };
    // Maps each kind index of the other list to one of this list, with -1 meaning not yet looked
    // up.
    std::vector<int> kinds(size_t(other.m_kinds.size()), -1);
    for (Packed item : other.m_items) {
        if (item.code >= 0) {
            // A non-negative code is a word index, moved through `words`. An index outside `words`
            // is kept as it is.
            item.code = moved(item.code);
        } else {
            int &kind = kinds[size_t(kindOf(item))];
            if (kind < 0) {
                Kind named = other.m_kinds.at(kindOf(item));
                named.index = moved(named.index);
                kind = kindIndex(named);
            }
            item.code = kindCode(kind, other.m_kinds.at(kindOf(item)).type);
        }
        m_items.append(item);
    }
    m_wordBoxes += other.m_wordBoxes;
}

void ItemList::replace(qsizetype i, const Item &item)
{
    // Adjusts by the difference, so replacing a word box with glue gives 0 - 1 = -1.
    m_wordBoxes += int(namesWord(item)) - int(namesWord(at(i)));
    m_items[i] = packed(item);
}

void ItemList::removeLast()
{
    m_wordBoxes -= namesWord(constLast());
    m_items.removeLast();
}

} // namespace KnuthPlass
