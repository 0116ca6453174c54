// A paragraph's items, kept compactly, and the items that end its lines.

#include "KnuthPlass.h"

#include <vector>

namespace KnuthPlass {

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

} // namespace KnuthPlass
