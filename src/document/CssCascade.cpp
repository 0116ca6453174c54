#include "CssCascade.h"

#include "CssRuleIndex.h"

#include <QDomNode>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

// Matching climbs from the element through its ancestors. A selector is
// matched by dynamic programming over (compound, ancestor) pairs instead of
// the plain backtracking climb, which gives the same answers but can take
// exponential time on selectors like "x div div div div p" in deep markup.
//
// Most elements are not matched at all. What a rule matches depends only on
// the names, ids and classes of the element and its ancestors, so elements
// whose chains of these are the same match the same rules: each chain gets
// a number, interned from its parent's number and the element's own facts,
// and the rules it matched are kept under that number for the document. A
// rule whose left compounds name an id, class or element that no ancestor
// has is rejected by a filter of the ancestors' facts, without the climb.

namespace Css {

// What matching reads of one element.
struct ElementFacts
{
    QString name; // local name, lower case
    QString id;
    QString classText; // the "class" attribute as written
    QStringList classes; // sorted, each once
};

ElementAttributes attributesOf(const QDomElement &element)
{
    static const QString kId = QStringLiteral("id");
    static const QString kClass = QStringLiteral("class");
    static const QString kStyle = QStringLiteral("style");
    ElementAttributes attributes;
    QString tag = element.tagName();
    const qsizetype colon = tag.indexOf(u':');
    if (colon >= 0)
        tag = tag.mid(colon + 1);
    attributes.name = tag.toLower();
    if (!element.hasAttributes())
        return attributes;
    attributes.id = element.attribute(kId);
    attributes.classText = element.attribute(kClass);
    attributes.style = element.attribute(kStyle);
    return attributes;
}

namespace {

ElementFacts readFacts(const ElementAttributes &attributes, const QString &id)
{
    ElementFacts facts;
    facts.name = attributes.name;
    facts.id = id;
    facts.classText = attributes.classText;
    if (facts.classText.isEmpty())
        return facts;
    if (!facts.classText.contains(u' ')) {
        facts.classes.append(facts.classText);
        return facts;
    }
    facts.classes = facts.classText.split(u' ', Qt::SkipEmptyParts);
    facts.classes.sort();
    facts.classes.erase(
        std::unique(facts.classes.begin(), facts.classes.end()), facts.classes.end());
    return facts;
}

// The chain of an element: its parent's chain and its own facts as read.
struct ChainKey
{
    int parent;
    QString name;
    QString id;
    QString classText;
};

// The same, looked up without copying the element's strings.
struct ChainView
{
    int parent;
    QStringView name;
    QStringView id;
    QStringView classText;
};

// Seeded like QHash: a book cannot pick names that all land in one bucket.
struct ChainHash
{
    using is_transparent = void;
    size_t seed = QHashSeed::globalSeed();
    template <typename Key> size_t operator()(const Key &key) const
    {
        return qHashMulti(seed, key.parent, QStringView(key.name), QStringView(key.id),
            QStringView(key.classText));
    }
};

struct ChainEqual
{
    using is_transparent = void;
    template <typename A, typename B> bool operator()(const A &a, const B &b) const
    {
        return a.parent == b.parent && QStringView(a.name) == QStringView(b.name)
            && QStringView(a.id) == QStringView(b.id)
            && QStringView(a.classText) == QStringView(b.classText);
    }
};

bool compoundMatches(const Compound &c, const ElementFacts &facts)
{
    if (!c.element.isEmpty() && c.element != facts.name)
        return false;
    if (!c.id.isEmpty() && c.id != facts.id)
        return false;
    for (const QString &cls : c.classes) {
        if (!std::binary_search(facts.classes.begin(), facts.classes.end(), cls))
            return false;
    }
    return true;
}

// What testing the compound against one element costs.
qint64 testCost(const Compound &c)
{
    return 1 + c.classes.size();
}

// Matching over the ancestors costs more a test: the rows are set up, and
// each cell is filled and read.
constexpr qint64 kClimbCost = 16;
constexpr qint64 kCellCost = 4;
// Finding an element's chain, and reusing the rules its chain matched.
constexpr qint64 kChainCost = 4;
// Chains one document keeps the rules of. Real documents have a few
// hundred; past this, elements of new chains are matched each time.
constexpr int kMaxChains = 1 << 16;

} // namespace

// Whether a rule of the sheets names the id.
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

// The ancestors of the element being styled, root first. Elements come in
// document order, so the next one's parent is nearly always the last node
// of the path or the last element styled: each element is read once, not
// once for every descendant a selector climbs from. The path keeps a filter
// of its elements' names, ids and classes, counted in and out as it moves.
// The facts of an element are kept once for its chain, which all elements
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
    const ElementFacts &moveTo(
        const QDomElement &element, const ElementAttributes &attributes, qint64 &work)
    {
        moveToParent(element.parentNode(), work);
        // The chain's key hashes and compares the id and class text.
        work += kChainCost + (attributes.id.size() + attributes.classText.size()) / 16;
        setEntry(m_last, element, attributes, m_nodes.empty() ? -2 : m_nodes.back().chain);
        m_last.serial = ++m_serial;
        noteChild();
        return factsOf(m_last);
    }

    // As moveTo, for an element that matches as its sibling does: when the
    // sibling was the last element moved to under their parent, its facts
    // are taken without reading the element's. The sibling is known by the
    // number it was given when moved to.
    void moveToLike(const QDomElement &element, const ElementAttributes &attributes,
        quint64 sibling, qint64 &work)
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

    // The number of the last element moved to: each move gives a new one.
    quint64 lastSerial() const { return m_last.serial; }

    qsizetype size() const { return qsizetype(m_nodes.size()); }
    // The i-th ancestor: 1 is the parent.
    const ElementFacts &above(qsizetype i) const
    {
        return factsOf(m_nodes[m_nodes.size() - size_t(i)]);
    }
    // The chain of the last element moved to.
    int lastChain() const { return m_last.chain; }

    // False when no ancestor has the key: a name, id or class hashed by
    // filterKey.
    bool mayHave(quint32 key) const { return m_filter[key % kFilterSize] != 0; }

    // Reading an element's facts costs about as much as this many tests.
    static constexpr qint64 kReadCost = 32;

private:
    static constexpr size_t kFilterSize = 1024;

    // What the path keeps of an element: its chain, or its own facts when
    // it has none.
    struct Child
    {
        quint64 serial = 0; // 0: none
        int chain = -1;
        int idSlot = -1; // its id in the filter; -1: it has none
        std::shared_ptr<const ElementFacts> own; // when chain is -1
    };
    // An element of the path, with its node.
    struct Entry : Child
    {
        QDomNode node;
    };

    // A chain's facts and the filter slots of its name and classes.
    struct Chain
    {
        ElementFacts facts;
        std::vector<quint16> keySlots;
    };

    const ElementFacts &factsOf(const Child &entry) const
    {
        return entry.chain >= 0 ? m_chainList[size_t(entry.chain)].facts : *entry.own;
    }

    void setEntry(
        Entry &entry, const QDomNode &node, const ElementAttributes &attributes, int parentChain)
    {
        entry.node = node;
        entry.idSlot
            = attributes.id.isEmpty() ? -1 : int(filterKey(u'#', attributes.id) % kFilterSize);
        entry.chain = chainOf(parentChain, attributes);
        if (entry.chain < 0)
            entry.own = std::make_shared<const ElementFacts>(readFacts(attributes, attributes.id));
        else if (entry.own)
            entry.own.reset();
    }

    void moveToParent(const QDomNode &parent, qint64 &work)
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
                m_nodes.empty() ? -2 : m_nodes.back().chain);
            push(entry);
        }
    }

    void push(const Entry &entry)
    {
        m_children.resize(std::min(m_children.size(), m_nodes.size() + 1));
        m_nodes.push_back(entry);
        count(entry, 1);
    }

    void popTo(size_t size)
    {
        while (m_nodes.size() > size) {
            count(m_nodes.back(), -1);
            m_nodes.pop_back();
        }
        m_children.resize(std::min(m_children.size(), size + 1));
    }

    // Keeps the last element moved to under its parent, without its node.
    void noteChild()
    {
        m_children.resize(m_nodes.size() + 1);
        m_children.back() = static_cast<const Child &>(m_last);
    }

    void count(const Child &entry, int step)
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

    static std::vector<quint16> slotsOf(const ElementFacts &facts)
    {
        std::vector<quint16> keySlots;
        keySlots.reserve(size_t(facts.classes.size()) + 1);
        keySlots.push_back(quint16(filterKey(u'<', facts.name) % kFilterSize));
        for (const QString &cls : facts.classes)
            keySlots.push_back(quint16(filterKey(u'.', cls) % kFilterSize));
        return keySlots;
    }

    // -2 stands for no parent element; a chain below one that has no number
    // has none either.
    int chainOf(int parent, const ElementAttributes &attributes)
    {
        if (parent == -1)
            return -1;
        const bool keepId = usesId(m_sheets, attributes.id);
        const ChainView view {parent, attributes.name,
            keepId ? QStringView(attributes.id) : QStringView(), attributes.classText};
        const auto found = m_chains.find(view);
        if (found != m_chains.end())
            return found->second;
        if (m_chains.size() >= size_t(kMaxChains))
            return -1;
        const int chain = int(m_chains.size());
        const QString id = keepId ? attributes.id : QString();
        // An id no rule names matches nothing: the chain's facts leave it
        // out, as its key does.
        Chain entry {readFacts(attributes, id), {}};
        entry.keySlots = slotsOf(entry.facts);
        m_chainList.push_back(std::move(entry));
        m_chains.emplace(ChainKey {parent, attributes.name, id, attributes.classText}, chain);
        return chain;
    }

    std::vector<Entry> m_nodes;
    // Entry i: the last element moved to whose parent is m_nodes[i - 1].
    std::vector<Child> m_children;
    std::array<int, kFilterSize> m_filter;
    Entry m_last;
    quint64 m_serial = 0;
    const SheetList *m_sheets;
    std::unordered_map<ChainKey, int, ChainHash, ChainEqual> m_chains;
    std::vector<Chain> m_chainList; // by chain number
};

namespace {

// Adds to work what the test cost.
bool selectorMatches(const Selector &selector, const ElementFacts &element,
    const AncestorPath &path, qint64 &work, const QList<quint32> *filterKeys = nullptr)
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

} // namespace

bool matches(const Selector &selector, const QDomElement &element)
{
    if (selector.compounds.isEmpty() || element.isNull())
        return false;
    AncestorPath path;
    qint64 work = 0;
    const ElementFacts &facts = path.moveTo(element, attributesOf(element), work);
    return selectorMatches(selector, facts, path, work);
}

// A rule that matched, with its place in the merged order of the sheets.
struct Hit
{
    const Rule *rule;
    qsizetype order; // the rule's order shifted by the sheets before its own
    qsizetype position; // its position likewise
};

namespace {

// Adds to candidates the positions of the sheet's first `taken` rules that
// could match the element, through the sheet's index when it is current.
void collectCandidates(const RuleIndex *index, qsizetype taken, const ElementFacts &facts,
    QVarLengthArray<int, 64> &candidates, qint64 &work)
{
    if (!index) {
        for (int i = 0; i < int(taken); ++i)
            candidates.append(i);
        return;
    }
    auto take = [&candidates, taken](const QList<int> &bucket) {
        for (const int position : bucket) {
            // Buckets are in rule order.
            if (position >= taken)
                break;
            candidates.append(position);
        }
    };
    auto takeKey = [&take](const QHash<QString, QList<int>> &bucket, const QString &key) {
        const auto it = bucket.constFind(key);
        if (it != bucket.constEnd())
            take(*it);
    };
    if (!facts.id.isEmpty())
        takeKey(index->byId, facts.id);
    for (const QString &cls : facts.classes)
        takeKey(index->byClass, cls);
    work += facts.classes.size();
    takeKey(index->byElement, facts.name);
    take(index->anyElement);
}

} // namespace

// The rules one chain matched, in cascade order, and what applying them
// costs an element.
struct ChainRules
{
    bool known = false;
    std::vector<Hit> hits;
    qint64 hitWork = 0;
    // Their declarations in the order to apply them, for an element without
    // a "style" attribute: one list shared by all such elements.
    QList<Declaration> declarations;
};

struct MatchedRules
{
    std::vector<ChainRules> chains; // by chain number
};

Cascade::Cascade(const SheetList &sheets, WorkAccount &account)
    : m_sheets(sheets), m_account(account), m_path(std::make_unique<AncestorPath>(&sheets)),
      m_matched(std::make_unique<MatchedRules>())
{ }

Cascade::~Cascade() = default;

namespace {

QList<Declaration> ordered(
    const std::vector<Hit> &hits, const QList<Declaration> &inlineDeclarations)
{
    QList<Declaration> result;
    auto addRules = [&](bool important) {
        for (const Hit &hit : hits) {
            for (const Declaration &d : hit.rule->declarations) {
                if (d.important == important)
                    result.append(d);
            }
        }
    };
    auto addInline = [&](bool important) {
        for (const Declaration &d : inlineDeclarations) {
            if (d.important == important)
                result.append(d);
        }
    };
    addRules(false);
    addInline(false);
    addRules(true);
    addInline(true);
    return result;
}

} // namespace

std::vector<Hit> Cascade::match(
    const ElementFacts &facts, qint64 &work, qint64 &hitWork, bool &complete)
{
    std::vector<Hit> hits;
    complete = true;
    for (qsizetype s = 0; s < m_sheets.sheets().size() && complete; ++s) {
        const StyleSheet &sheet = m_sheets.sheets().at(s);
        const RuleIndex *index = sheet.ruleIndex.get();
        if (index && !index->isFor(sheet.rules))
            index = nullptr; // changed by hand after parsing
        QVarLengthArray<int, 64> candidates;
        collectCandidates(index, m_sheets.rulesTaken(s), facts, candidates, work);
        const qsizetype first = m_sheets.firstOrder(s);
        for (const int position : candidates) {
            const Rule &rule = sheet.rules.at(position);
            if (selectorMatches(rule.selector, facts, *m_path, work,
                    index ? &index->filterKeys.at(position) : nullptr)) {
                hits.push_back({&rule, first + rule.order, first + position});
                const qint64 cost = index ? index->hitCosts.at(position) : hitCost(rule);
                work += cost;
                hitWork += cost;
            }
            complete = m_account.mayGoOn(work);
            if (!complete)
                break;
        }
    }
    std::sort(hits.begin(), hits.end(), [](const Hit &a, const Hit &b) {
        if (a.rule->selector.specificity != b.rule->selector.specificity)
            return a.rule->selector.specificity < b.rule->selector.specificity;
        if (a.order != b.order)
            return a.order < b.order;
        return a.position < b.position;
    });
    return hits;
}

QList<Declaration> Cascade::declarations(const QDomElement &element)
{
    if (element.isNull())
        return {};
    return declarations(element, attributesOf(element));
}

QList<Declaration> Cascade::declarations(
    const QDomElement &element, const ElementAttributes &attributes, int *ruleSet)
{
    if (ruleSet)
        *ruleSet = -1;
    if (element.isNull())
        return {};

    std::vector<Hit> fresh;
    const ChainRules *known = nullptr;
    int chain = -1;
    m_lastStyled = 0;
    if (m_account.beginElement()) {
        qint64 work = 0;
        const ElementFacts &facts = m_path->moveTo(element, attributes, work);
        chain = m_path->lastChain();
        m_lastStyled = m_path->lastSerial();
        std::vector<ChainRules> &chains = m_matched->chains;
        if (chain >= 0 && size_t(chain) < chains.size() && chains[size_t(chain)].known) {
            const ChainRules &rules = chains[size_t(chain)];
            if (m_account.endElement(work + rules.hitWork))
                known = &rules;
        } else {
            qint64 hitWork = 0;
            bool complete = true;
            std::vector<Hit> hits = match(facts, work, hitWork, complete);
            if (m_account.endElement(work)) {
                if (complete && chain >= 0) {
                    if (chains.size() <= size_t(chain))
                        chains.resize(size_t(chain) + 1);
                    ChainRules &rules = chains[size_t(chain)];
                    rules.known = true;
                    rules.hits = std::move(hits);
                    rules.hitWork = hitWork;
                    rules.declarations = ordered(rules.hits, {});
                    known = &rules;
                } else {
                    fresh = std::move(hits);
                }
            }
        }
    }
    if (ruleSet)
        *ruleSet = known ? chain : fresh.empty() ? kNoSheetRules : -1;

    const QList<Declaration> inlineDeclarations = parseDeclarations(attributes.style);
    if (known && inlineDeclarations.isEmpty())
        return known->declarations;
    return ordered(known ? known->hits : fresh, inlineDeclarations);
}

bool Cascade::usesId(const QString &id) const
{
    return Css::usesId(&m_sheets, id);
}

bool Cascade::shareStyle(
    const QDomElement &element, const ElementAttributes &attributes, quint64 sibling)
{
    m_lastStyled = 0;
    if (element.isNull() || !m_account.beginElement())
        return false;
    qint64 work = kShareCost;
    m_path->moveToLike(element, attributes, sibling, work);
    m_lastStyled = m_path->lastSerial();
    return m_account.endElement(work);
}

QList<Declaration> cascade(const StyleSheet &sheet, const QDomElement &element)
{
    const SheetList sheets(sheet);
    WorkAccount account(kOpenAllowance);
    return Cascade(sheets, account).declarations(element);
}

} // namespace Css
