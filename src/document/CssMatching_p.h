#pragma once

// Internal to the Css engine: elements as selectors see them (their match
// profiles), kept for the path of ancestors of the element being styled, and
// the selector test the cascade makes over that path.

#include "CssMatching.h"
#include "CssParser.h"
#include "LookupKey.h"

#include <QDomNode>
#include <QList>
#include <QStringView>

#include <array>
#include <memory>
#include <vector>

namespace Css {

// The classes of an element's "class" attribute: its text split at each
// space (U+0020 only, empty parts dropped), each class once. A class is kept
// as where it starts in the text, not as a string of its own, so that a list
// of millions of classes costs about what its text does.
class ClassList
{
public:
    ClassList() = default;
    explicit ClassList(const QString &text);

    bool isEmpty() const { return m_starts.empty(); }
    qsizetype size() const { return qsizetype(m_starts.size()); }
    QStringView at(qsizetype i) const;
    bool contains(QStringView cls) const;

private:
    // A set of the classes seen costs some forty bytes a class: while the
    // classes take this many characters each, it costs no more than the
    // text.
    static constexpr qsizetype kCharactersPerSeen = 20;
    static constexpr qsizetype kMinSeen = 64;

    QString m_text; // shares the attribute's text
    // Where each class starts in the text, ordered by the classes' text.
    std::vector<quint32> m_starts;
};

// An element as selectors see it: its local name, its id (left out when no
// rule names it) and its classes. Read from its CascadeAttributes.
struct MatchProfile
{
    QString name; // local name, lower case
    QString id;
    ClassList classes;
};

// Whether a rule of the sheets names the id; without sheets, any id counts.
bool usesId(const SheetList *sheets, const QString &id);

// The ancestors of the element being styled, root first. Elements come in
// document order, so the next one's parent is nearly always the last node
// of the path or the last element styled: each element is read once, not
// once for every descendant a selector climbs from. The path keeps a filter
// of its elements' names, ids and classes, counted in and out as it moves.
// The profile of an element is kept once for its chain, which all elements
// of the chain share; the path holds chain numbers.
class AncestorPath
{
public:
    // Ids no rule of the sheets names are left out of the chains; without
    // sheets, every id counts.
    explicit AncestorPath(const SheetList *sheets = nullptr) : m_sheets(sheets)
    {
        m_filter.fill(0);
    }

    // Makes this the path of the element's parent, and the element the last
    // one. Adds to work what it read.
    const MatchProfile &moveTo(
        const QDomElement &element, const CascadeAttributes &attributes, qint64 &work);

    // As moveTo, for an element that matches as its sibling does: when the
    // sibling was the last element moved to under their parent, its profile
    // are taken without reading the element's. The sibling is known by the
    // number it was given when moved to.
    void moveToLike(const QDomElement &element, const CascadeAttributes &attributes,
        quint64 sibling, qint64 &work);

    // The number of the last element moved to: each move gives a new one.
    quint64 lastSerial() const { return m_last.serial; }

    qsizetype size() const { return qsizetype(m_nodes.size()); }
    // The i-th ancestor: 1 is the parent.
    const MatchProfile &above(qsizetype i) const
    {
        return profileOf(m_nodes[m_nodes.size() - size_t(i)]);
    }
    // The chain of the last element moved to; -1 when it has none.
    int lastChain() const { return m_last.chain; }

    // False when no ancestor has the key: a name, id or class hashed by
    // filterKey.
    bool mayHave(quint32 key) const { return m_filter[key % kFilterSize] != 0; }

    // Reading an element's profile costs about as much as this many tests.
    static constexpr qint64 kReadCost = 32;

private:
    static constexpr size_t kFilterSize = 1024;

    // What the path keeps of an element: its chain, or its own profile when
    // it has none.
    struct Child
    {
        quint64 serial = 0; // 0: none
        int chain = -1;
        int idSlot = -1; // its id in the filter; -1: it has none
        std::shared_ptr<const MatchProfile> own; // when chain is -1
    };
    // An element of the path, with its node.
    struct Entry : Child
    {
        QDomNode node;
    };

    // A chain's profile and the filter slots of its name and classes.
    struct Chain
    {
        MatchProfile profile;
        std::vector<quint16> keySlots;
    };

    const MatchProfile &profileOf(const Child &entry) const
    {
        return entry.chain >= 0 ? m_chainList[size_t(entry.chain)].profile : *entry.own;
    }

    // Adds to work what reading the element's profile cost, when they were
    // read rather than found in a chain.
    void setEntry(Entry &entry, const QDomNode &node, const CascadeAttributes &attributes,
        int parentChain, qint64 &work);
    void moveToParent(const QDomNode &parent, qint64 &work);
    void push(const Entry &entry);
    void popTo(size_t size);
    // Keeps the last element moved to under its parent, without its node.
    void noteChild();
    void count(const Child &entry, int step);
    static std::vector<quint16> slotsOf(const MatchProfile &profile);
    // -2 stands for no parent element; a chain below one that has no number
    // has none either.
    int chainOf(int parent, const CascadeAttributes &attributes, qint64 &work);

    std::vector<Entry> m_nodes;
    // Entry i: the last element moved to whose parent is m_nodes[i - 1].
    std::vector<Child> m_children;
    std::array<int, kFilterSize> m_filter;
    Entry m_last;
    quint64 m_serial = 0;
    const SheetList *m_sheets;
    // By the chain of an element: its parent's chain, and its name, id
    // and class text as read.
    LookupMap<1, 3, int> m_chains;
    std::vector<Chain> m_chainList; // by chain number
};

// Whether the selector matches the element the path last moved to, whose
// profile is given. Adds to work what the test cost. filterKeys, when given,
// are the rule's keys from the sheet's index (RuleIndex::Entry): a
// selector whose left compounds need what no ancestor has is ruled out
// without the climb.
bool selectorMatches(const Selector &selector, const MatchProfile &element,
    const AncestorPath &path, qint64 &work, const QList<quint32> *filterKeys = nullptr);

} // namespace Css
