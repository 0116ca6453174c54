// Matching climbs from the element through its ancestors. A selector is
// matched by dynamic programming over (compound, ancestor) pairs instead of
// the plain backtracking climb, which gives the same answers but can take
// exponential time on selectors like "x div div div div p" in deep markup.
//
// What a rule matches depends only on the names, ids and classes of the
// element and its ancestors, so elements whose chains of these are the same
// match the same rules: each chain gets a number, interned from its parent's
// number and the element's own profile, under which the cascade keeps the
// rules it matched. A rule whose left compounds name an id, class or element
// that no ancestor has is rejected by a filter of the ancestors' profiles,
// without the climb.

#include "CssMatching.h"
#include "CssMatching_p.h"

#include "CssRuleIndex.h"

#include <QSet>
#include <QVarLengthArray>

#include <algorithm>
#include <limits>

namespace Css {

QString localName(const QDomElement &element)
{
    const QString name = element.tagName();
    const qsizetype colon = name.indexOf(u':');
    return (colon < 0 ? name : name.mid(colon + 1)).toLower();
}

CascadeAttributes attributesOf(const QDomElement &element)
{
    return attributesOf(element, localName(element), true);
}

CascadeAttributes attributesOf(const QDomElement &element, QString name, bool withSheets)
{
    static const QString kId = QStringLiteral("id");
    static const QString kClass = QStringLiteral("class");
    static const QString kStyle = QStringLiteral("style");
    CascadeAttributes attributes;
    attributes.name = std::move(name);
    // Most elements have none, and each lookup reads the element's map.
    if (!element.hasAttributes())
        return attributes;
    if (withSheets) {
        attributes.id = element.attribute(kId);
        attributes.classText = element.attribute(kClass);
    }
    attributes.style = element.attribute(kStyle);
    return attributes;
}

namespace {

// The next class of the text at or after from, in cls, with from moved
// past it; false when none is left.
bool nextClass(QStringView text, qsizetype &from, QStringView &cls)
{
    while (from < text.size() && text[from] == u' ')
        ++from;
    if (from == text.size())
        return false;
    const qsizetype space = text.indexOf(u' ', from);
    const qsizetype end = space < 0 ? text.size() : space;
    cls = text.sliced(from, end - from);
    from = end;
    return true;
}

// Orders classes by their UTF-16 units, a prefix first. Each ends at its
// first space or at the end of its view, which may run on over the rest
// of a class list.
int compareClasses(QStringView a, QStringView b)
{
    for (qsizetype i = 0;; ++i) {
        const bool endA = i == a.size() || a[i] == u' ';
        const bool endB = i == b.size() || b[i] == u' ';
        if (endA || endB)
            return int(endB) - int(endA);
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
}

MatchProfile readProfile(const CascadeAttributes &attributes, const QString &id)
{
    return MatchProfile {attributes.name, id, ClassList(attributes.classText)};
}

bool compoundMatches(const Compound &c, const MatchProfile &profile)
{
    if (!c.element.isEmpty() && c.element != profile.name)
        return false;
    if (!c.id.isEmpty() && c.id != profile.id)
        return false;
    for (const QString &cls : c.classes) {
        if (!profile.classes.contains(cls))
            return false;
    }
    return true;
}

// What testing the compound against one element costs.
qint64 testCost(const Compound &c)
{
    return 1 + c.classes.size();
}

// Matching over the ancestors costs more than a test: the rows are set up,
// and each cell is filled and read.
constexpr qint64 kClimbCost = 16;
constexpr qint64 kCellCost = 4;
// Finding an element's chain, and reusing the rules its chain matched.
constexpr qint64 kChainCost = 4;
// Reading an element's profile finds the classes in its class text, then
// sorts them: a class attribute of a million characters takes some
// milliseconds.
constexpr qint64 kClassCharacterCost = 32;
// Chains one document keeps the rules of. Real documents have a few
// hundred; past this, elements of new chains are matched each time.
constexpr int kMaxChains = 1 << 16;

} // namespace

ClassList::ClassList(const QString &text) : m_text(text)
{
    const QStringView view(m_text);
    // Starts are counted in 32 bits; the markup's limits keep a document
    // far shorter.
    if (view.size() > qsizetype(std::numeric_limits<quint32>::max()))
        return;
    const auto byText = [view](quint32 a, quint32 b) {
        return compareClasses(view.sliced(a), view.sliced(b)) < 0;
    };
    // A list names a few classes, or the same few millions of times: each
    // is kept once as it is found. A set of classes mostly different costs
    // more than their text, and the list is then sorted whole instead.
    QSet<QStringView> seen;
    const qsizetype mostSeen = std::max(kMinSeen, view.size() / kCharactersPerSeen);
    QStringView cls;
    qsizetype from = 0;
    while (nextClass(view, from, cls) && seen.size() <= mostSeen)
        seen.insert(cls);
    if (seen.size() <= mostSeen) {
        m_starts.reserve(size_t(seen.size()));
        for (const QStringView c : std::as_const(seen))
            m_starts.push_back(quint32(c.data() - view.data()));
        std::sort(m_starts.begin(), m_starts.end(), byText);
        return;
    }
    seen = {};
    // Counted first, so that the list takes the room its classes need, and
    // then only that of the classes left once each is kept once.
    size_t count = 0;
    for (from = 0; nextClass(view, from, cls);)
        ++count;
    m_starts.reserve(count);
    for (from = 0; nextClass(view, from, cls);)
        m_starts.push_back(quint32(cls.data() - view.data()));
    std::sort(m_starts.begin(), m_starts.end(), byText);
    const auto end = std::unique(m_starts.begin(), m_starts.end(), [view](quint32 a, quint32 b) {
        return compareClasses(view.sliced(a), view.sliced(b)) == 0;
    });
    if (end != m_starts.end()) {
        m_starts.erase(end, m_starts.end());
        m_starts.shrink_to_fit();
    }
}

QStringView ClassList::at(qsizetype i) const
{
    const qsizetype start = m_starts[size_t(i)];
    const qsizetype space = m_text.indexOf(u' ', start);
    return QStringView(m_text).sliced(start, (space < 0 ? m_text.size() : space) - start);
}

bool ClassList::contains(QStringView cls) const
{
    // No part of a list split at its spaces is empty or holds one.
    if (cls.isEmpty() || cls.contains(u' '))
        return false;
    const QStringView view(m_text);
    const auto found = std::lower_bound(m_starts.begin(), m_starts.end(), cls,
        [view](quint32 start, QStringView c) { return compareClasses(view.sliced(start), c) < 0; });
    return found != m_starts.end() && compareClasses(view.sliced(*found), cls) == 0;
}

bool usesId(const SheetList *sheets, const QString &id)
{
    if (id.isEmpty())
        return false;
    if (!sheets)
        return true;
    for (const StyleSheet &sheet : sheets->sheets()) {
        const RuleIndex *index = sheet.ruleIndex.get();
        if (!index || !index->isFor(sheet.rules) || index->ids.contains(id))
            return true;
    }
    return false;
}

const MatchProfile &AncestorPath::moveTo(
    const QDomElement &element, const CascadeAttributes &attributes, qint64 &work)
{
    moveToParent(element.parentNode(), work);
    // The chain's key hashes and compares the id and class text.
    work += kChainCost + (attributes.id.size() + attributes.classText.size()) / 16;
    setEntry(m_last, element, attributes, m_nodes.empty() ? -2 : m_nodes.back().chain, work);
    m_last.serial = ++m_serial;
    noteChild();
    return profileOf(m_last);
}

void AncestorPath::moveToLike(
    const QDomElement &element, const CascadeAttributes &attributes, quint64 sibling, qint64 &work)
{
    moveToParent(element.parentNode(), work);
    if (sibling == 0 || m_children.size() != m_nodes.size() + 1
        || m_children.back().serial != sibling) {
        moveTo(element, attributes, work);
        return;
    }
    // Field by field: a node is copied, never moved.
    const Child &child = m_children.back();
    m_last.node = element;
    m_last.serial = ++m_serial;
    m_last.chain = child.chain;
    m_last.idSlot = child.idSlot;
    m_last.own = child.own;
}

void AncestorPath::setEntry(Entry &entry, const QDomNode &node, const CascadeAttributes &attributes,
    int parentChain, qint64 &work)
{
    entry.node = node;
    entry.idSlot = attributes.id.isEmpty() ? -1 : int(filterKey(u'#', attributes.id) % kFilterSize);
    entry.chain = chainOf(parentChain, attributes, work);
    if (entry.chain < 0) {
        work += kClassCharacterCost * attributes.classText.size();
        entry.own = std::make_shared<const MatchProfile>(readProfile(attributes, attributes.id));
    } else if (entry.own)
        entry.own.reset();
}

void AncestorPath::moveToParent(const QDomNode &parent, qint64 &work)
{
    if (!m_nodes.empty() && m_nodes.back().node == parent)
        return;
    if (!m_last.node.isNull() && parent == m_last.node) {
        push(m_last);
        return;
    }
    for (size_t i = m_nodes.size(); i-- > 0;) {
        ++work;
        if (m_nodes[i].node == parent) {
            popTo(i + 1);
            return;
        }
    }
    // Another part of the tree, or the first element: read it all.
    popTo(0);
    std::vector<QDomNode> nodes;
    for (QDomNode node = parent; !node.isNull() && node.isElement(); node = node.parentNode()) {
        nodes.push_back(node);
        work += kReadCost;
    }
    std::reverse(nodes.begin(), nodes.end());
    for (const QDomNode &node : nodes) {
        Entry entry;
        setEntry(entry, node, attributesOf(node.toElement()),
            m_nodes.empty() ? -2 : m_nodes.back().chain, work);
        push(entry);
    }
}

void AncestorPath::push(const Entry &entry)
{
    m_children.resize(std::min(m_children.size(), m_nodes.size() + 1));
    m_nodes.push_back(entry);
    count(entry, 1);
}

void AncestorPath::popTo(size_t size)
{
    while (m_nodes.size() > size) {
        count(m_nodes.back(), -1);
        m_nodes.pop_back();
    }
    m_children.resize(std::min(m_children.size(), size + 1));
}

void AncestorPath::noteChild()
{
    m_children.resize(m_nodes.size() + 1);
    m_children.back() = static_cast<const Child &>(m_last);
}

void AncestorPath::count(const Child &entry, int step)
{
    if (entry.idSlot >= 0)
        m_filter[size_t(entry.idSlot)] += step;
    if (entry.chain >= 0) {
        for (const quint16 slot : m_chainList[size_t(entry.chain)].keySlots)
            m_filter[slot] += step;
        return;
    }
    for (const quint16 slot : slotsOf(*entry.own))
        m_filter[slot] += step;
}

std::vector<quint16> AncestorPath::slotsOf(const MatchProfile &profile)
{
    std::vector<quint16> keySlots;
    keySlots.reserve(size_t(profile.classes.size()) + 1);
    keySlots.push_back(quint16(filterKey(u'<', profile.name) % kFilterSize));
    for (qsizetype i = 0; i < profile.classes.size(); ++i)
        keySlots.push_back(quint16(filterKey(u'.', profile.classes.at(i)) % kFilterSize));
    return keySlots;
}

int AncestorPath::chainOf(int parent, const CascadeAttributes &attributes, qint64 &work)
{
    if (parent == -1)
        return -1;
    const bool keepId = usesId(m_sheets, attributes.id);
    const LookupView<1, 3> view {{parent},
        {attributes.name, keepId ? QStringView(attributes.id) : QStringView(),
            attributes.classText}};
    const auto found = m_chains.find(view);
    if (found != m_chains.end())
        return found->second;
    if (m_chains.size() >= size_t(kMaxChains))
        return -1;
    const int chain = int(m_chains.size());
    work += kClassCharacterCost * attributes.classText.size();
    const QString id = keepId ? attributes.id : QString();
    // An id no rule names matches nothing: the chain's profile leaves it
    // out, as its key does.
    Chain entry {readProfile(attributes, id), {}};
    entry.keySlots = slotsOf(entry.profile);
    m_chainList.push_back(std::move(entry));
    m_chains.emplace(
        LookupKey<1, 3> {{parent}, {attributes.name, id, attributes.classText}}, chain);
    return chain;
}

bool selectorMatches(const Selector &selector, const MatchProfile &element,
    const AncestorPath &path, qint64 &work, const QList<quint32> *filterKeys)
{
    const qsizetype count = selector.compounds.size();
    if (count == 0 || selector.combinators.size() != count - 1)
        return false;
    work += testCost(selector.compounds.back());
    if (!compoundMatches(selector.compounds.back(), element))
        return false;
    if (count == 1)
        return true;
    // Reaching past the last compound costs about the same whether the
    // filter or the climb rules the selector out: what the climb saves is
    // its cells.
    work += kClimbCost;
    if (filterKeys) {
        // A compound on the left needs its name, id and classes on some
        // ancestor: one the filter has never seen rules the climb out.
        for (const quint32 key : *filterKeys) {
            ++work;
            if (!path.mayHave(key))
                return false;
        }
    }

    // row[i]: compounds 0..k match with compound k on the i-th ancestor
    // (1 = parent). The element itself is taken by the last compound only.
    const qsizetype depth = path.size() + 1;
    if (depth < count)
        return false;
    // On the stack for ordinary depths: a selector is tested thousands of
    // times per document.
    QVarLengthArray<char, 64> rows(2 * (depth + 1), 0);
    char *row = rows.data();
    char *next = row + depth + 1;
    bool any = false;
    work += kCellCost * testCost(selector.compounds[0]) * depth;
    for (qsizetype i = 1; i < depth; ++i) {
        row[i] = compoundMatches(selector.compounds[0], path.above(i));
        any = any || row[i];
    }
    for (qsizetype k = 1; k < count - 1 && any; ++k) {
        const bool child = selector.combinators[k - 1] == u'>';
        any = false;
        bool above = false; // some row[j] for j > i
        work += kCellCost * testCost(selector.compounds[k]) * depth;
        for (qsizetype i = depth - 1; i >= 1; --i) {
            const bool left = child ? row[i + 1] : above;
            next[i] = left && compoundMatches(selector.compounds[k], path.above(i));
            above = above || row[i];
            any = any || next[i];
        }
        std::swap(row, next);
    }
    if (!any)
        return false;
    if (selector.combinators.back() == u'>')
        return row[1];
    return std::any_of(row + 1, row + depth + 1, [](char c) { return c != 0; });
}

bool matches(const Selector &selector, const QDomElement &element)
{
    if (selector.compounds.isEmpty() || element.isNull())
        return false;
    AncestorPath path;
    qint64 work = 0;
    const MatchProfile &profile = path.moveTo(element, attributesOf(element), work);
    return selectorMatches(selector, profile, path, work);
}

} // namespace Css
