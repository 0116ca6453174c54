#include "CssCascade.h"

#include "CssRuleIndex.h"

#include <QDomNode>
#include <QVarLengthArray>

#include <algorithm>
#include <vector>

// Matching climbs from the element through its ancestors. A selector is
// matched by dynamic programming over (compound, ancestor) pairs instead of
// the plain backtracking climb, which gives the same answers but can take
// exponential time on selectors like "x div div div div p" in deep markup.

namespace Css {

// What matching reads of one element, read once per element.
struct ElementFacts
{
    QString name; // local name, lower case
    QString id;
    QStringList classes; // sorted, each once
};

namespace {

ElementFacts factsOf(const QDomElement &element)
{
    ElementFacts facts;
    QString tag = element.tagName();
    const qsizetype colon = tag.indexOf(u':');
    if (colon >= 0)
        tag = tag.mid(colon + 1);
    facts.name = tag.toLower();
    facts.id = element.attribute(QStringLiteral("id"));
    facts.classes = element.attribute(QStringLiteral("class")).split(u' ', Qt::SkipEmptyParts);
    facts.classes.sort();
    facts.classes.erase(
        std::unique(facts.classes.begin(), facts.classes.end()), facts.classes.end());
    return facts;
}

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

} // namespace

// The ancestors of the element being styled, root first. Elements come in
// document order, so the next one's parent is nearly always the last node
// of the path or the last element styled: each element is read once, not
// once for every descendant a selector climbs from.
class AncestorPath
{
public:
    // Makes this the path of the element's parent, and the element the last
    // one; the element's facts are read once, here. Adds to work what it read.
    const ElementFacts &moveTo(const QDomElement &element, qint64 &work)
    {
        moveToParent(element.parentNode(), work);
        m_last = element;
        m_lastFacts = factsOf(element);
        return m_lastFacts;
    }

    qsizetype size() const { return qsizetype(m_facts.size()); }
    // The i-th ancestor: 1 is the parent.
    const ElementFacts &above(qsizetype i) const { return m_facts[m_facts.size() - size_t(i)]; }

    // Reading an element's facts costs about as much as this many tests.
    static constexpr qint64 kReadCost = 32;

private:
    void moveToParent(const QDomNode &parent, qint64 &work)
    {
        if (!m_nodes.empty() && m_nodes.back() == parent)
            return;
        if (!m_last.isNull() && parent == m_last) {
            m_nodes.push_back(m_last);
            m_facts.push_back(m_lastFacts);
            return;
        }
        for (size_t i = m_nodes.size(); i-- > 0;) {
            ++work;
            if (m_nodes[i] == parent) {
                m_nodes.resize(i + 1);
                m_facts.resize(i + 1);
                return;
            }
        }
        // Another part of the tree, or the first element: read it all.
        m_nodes.clear();
        m_facts.clear();
        for (QDomNode node = parent; !node.isNull() && node.isElement();
             node = node.parentNode()) {
            m_nodes.push_back(node);
            m_facts.push_back(factsOf(node.toElement()));
            work += kReadCost;
        }
        std::reverse(m_nodes.begin(), m_nodes.end());
        std::reverse(m_facts.begin(), m_facts.end());
    }

    std::vector<QDomNode> m_nodes;
    std::vector<ElementFacts> m_facts;
    QDomNode m_last;
    ElementFacts m_lastFacts;
};

namespace {

// Adds to work what the test cost.
bool selectorMatches(
    const Selector &selector, const ElementFacts &element, const AncestorPath &path, qint64 &work)
{
    const qsizetype count = selector.compounds.size();
    if (count == 0 || selector.combinators.size() != count - 1)
        return false;
    work += testCost(selector.compounds.back());
    if (!compoundMatches(selector.compounds.back(), element))
        return false;
    if (count == 1)
        return true;

    // row[i]: compounds 0..k match with compound k on the i-th ancestor
    // (1 = parent). The element itself is taken by the last compound only.
    const qsizetype depth = path.size() + 1;
    if (depth < count)
        return false;
    work += kClimbCost;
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

qint64 hitCost(const Rule &rule)
{
    // Applying a value reads its characters (trimmed, lower-cased, scanned)
    // and makes an item of each part between separators: a list of a
    // million lengths or colour arguments costs for each.
    constexpr qint64 kHitCost = 16;
    constexpr qint64 kDeclarationCost = 128;
    constexpr qint64 kItemCost = 96;
    qint64 cost = kHitCost;
    for (const Declaration &d : rule.declarations) {
        qint64 separators = 0;
        for (const QChar c : d.value)
            separators += c == u',' || c == u'/' || c.isSpace();
        cost += kDeclarationCost + d.value.size() + kItemCost * separators;
    }
    return cost;
}

std::shared_ptr<const RuleIndex> buildRuleIndex(const QList<Rule> &rules)
{
    auto index = std::make_shared<RuleIndex>();
    index->rules = rules;
    index->hitCosts.reserve(rules.size());
    for (const Rule &rule : rules)
        index->hitCosts.append(hitCost(rule));
    for (int i = 0; i < int(rules.size()); ++i) {
        const QList<Compound> &compounds = rules.at(i).selector.compounds;
        if (compounds.isEmpty())
            continue;
        const Compound &last = compounds.back();
        if (!last.id.isEmpty())
            index->byId[last.id].append(i);
        else if (!last.classes.isEmpty())
            index->byClass[last.classes.front()].append(i);
        else if (!last.element.isEmpty())
            index->byElement[last.element].append(i);
        else
            index->anyElement.append(i);
    }
    return index;
}

bool matches(const Selector &selector, const QDomElement &element)
{
    if (selector.compounds.isEmpty() || element.isNull())
        return false;
    AncestorPath path;
    qint64 work = 0;
    const ElementFacts &facts = path.moveTo(element, work);
    return selectorMatches(selector, facts, path, work);
}

bool WorkAccount::beginElement()
{
    if (exhausted())
        return false;
    m_poll.restart();
    // Another walk spent the open's allowance: this one stops styling here,
    // whatever this element would have cost.
    if (m_shared && m_shared->spent()) {
        cut(m_styled + 1);
        return false;
    }
    return true;
}

bool WorkAccount::mayGoOn(qint64 units)
{
    if (m_styled + units > m_limit)
        return false;
    return !m_poll.reached(units);
}

bool WorkAccount::endElement(qint64 units)
{
    const qint64 total = m_styled + units;
    if (total > m_limit || (m_shared && !m_shared->add(units))) {
        cut(total);
        return false;
    }
    m_styled = total;
    return true;
}

void WorkAccount::cut(qint64 work)
{
    m_cutWork = std::max(work, m_styled + 1);
}

Cascade::Cascade(const SheetList &sheets, WorkAccount &account)
    : m_sheets(sheets), m_account(account), m_path(std::make_unique<AncestorPath>())
{ }

Cascade::~Cascade() = default;

namespace {

// A rule that matched, with its place in the merged order of the sheets.
struct Hit
{
    const Rule *rule;
    qsizetype order; // the rule's order shifted by the sheets before its own
    qsizetype position; // its position likewise
};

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

QList<Declaration> Cascade::declarations(const QDomElement &element)
{
    if (element.isNull())
        return {};

    QVarLengthArray<Hit, 32> hits;
    if (m_account.beginElement()) {
        qint64 work = 0;
        const ElementFacts &facts = m_path->moveTo(element, work);
        bool goOn = true;
        for (qsizetype s = 0; s < m_sheets.sheets().size() && goOn; ++s) {
            const StyleSheet &sheet = m_sheets.sheets().at(s);
            const RuleIndex *index = sheet.ruleIndex.get();
            if (index && !index->isFor(sheet.rules))
                index = nullptr; // changed by hand after parsing
            QVarLengthArray<int, 64> candidates;
            collectCandidates(index, m_sheets.rulesTaken(s), facts, candidates, work);
            const qsizetype first = m_sheets.firstOrder(s);
            for (const int position : candidates) {
                const Rule &rule = sheet.rules.at(position);
                if (selectorMatches(rule.selector, facts, *m_path, work)) {
                    hits.append({&rule, first + rule.order, first + position});
                    work += index ? index->hitCosts.at(position) : hitCost(rule);
                }
                goOn = m_account.mayGoOn(work);
                if (!goOn)
                    break;
            }
        }
        if (!m_account.endElement(work))
            hits.clear();
    }
    std::sort(hits.begin(), hits.end(), [](const Hit &a, const Hit &b) {
        if (a.rule->selector.specificity != b.rule->selector.specificity)
            return a.rule->selector.specificity < b.rule->selector.specificity;
        if (a.order != b.order)
            return a.order < b.order;
        return a.position < b.position;
    });

    const QList<Declaration> inlineDeclarations
        = parseDeclarations(element.attribute(QStringLiteral("style")));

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

QList<Declaration> cascade(const StyleSheet &sheet, const QDomElement &element)
{
    const SheetList sheets(sheet);
    WorkAccount account(kOpenAllowance);
    return Cascade(sheets, account).declarations(element);
}

} // namespace Css
