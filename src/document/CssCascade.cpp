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
    std::vector<char> row(size_t(depth + 1), 0);
    std::vector<char> next(size_t(depth + 1), 0);
    bool any = false;
    work += testCost(selector.compounds[0]) * depth;
    for (qsizetype i = 1; i < depth; ++i) {
        row[size_t(i)] = compoundMatches(selector.compounds[0], path.above(i));
        any = any || row[size_t(i)];
    }
    for (qsizetype k = 1; k < count - 1 && any; ++k) {
        const bool child = selector.combinators[k - 1] == u'>';
        any = false;
        bool above = false; // some row[j] for j > i
        work += testCost(selector.compounds[k]) * depth;
        for (qsizetype i = depth - 1; i >= 1; --i) {
            const bool left = child ? row[size_t(i + 1)] : above;
            next[size_t(i)] = left && compoundMatches(selector.compounds[k], path.above(i));
            above = above || row[size_t(i)];
            any = any || next[size_t(i)];
        }
        std::swap(row, next);
    }
    if (!any)
        return false;
    if (selector.combinators.back() == u'>')
        return row[1];
    return std::any_of(row.begin() + 1, row.end(), [](char c) { return c != 0; });
}

} // namespace

std::shared_ptr<const RuleIndex> buildRuleIndex(const QList<Rule> &rules)
{
    auto index = std::make_shared<RuleIndex>();
    index->rules = rules;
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

Cascade::Cascade(const StyleSheet &sheet) : m_sheet(sheet), m_path(std::make_unique<AncestorPath>())
{ }

Cascade::~Cascade() = default;

QList<Declaration> Cascade::declarations(const QDomElement &element)
{
    if (element.isNull())
        return {};

    m_allowance += kWorkPerElement;
    const StyleSheet &sheet = m_sheet;
    QVarLengthArray<int, 64> candidates;
    const RuleIndex *index = sheet.ruleIndex.get();
    const ElementFacts *facts = m_spent ? nullptr : &m_path->moveTo(element, m_work);
    if (!facts) {
        // Spent: only the "style" attribute is left.
    } else if (index && index->isFor(sheet.rules)) {
        auto take = [&candidates](const QHash<QString, QList<int>> &bucket, const QString &key) {
            const auto it = bucket.constFind(key);
            if (it != bucket.constEnd())
                candidates.append(it->constData(), it->size());
        };
        if (!facts->id.isEmpty())
            take(index->byId, facts->id);
        for (const QString &cls : facts->classes)
            take(index->byClass, cls);
        m_work += facts->classes.size();
        take(index->byElement, facts->name);
        candidates.append(index->anyElement.constData(), index->anyElement.size());
    } else {
        for (int i = 0; i < int(sheet.rules.size()); ++i)
            candidates.append(i);
    }

    QVarLengthArray<int, 32> hits;
    for (int position : candidates) {
        if (selectorMatches(sheet.rules.at(position).selector, *facts, *m_path, m_work))
            hits.append(position);
        if (m_work > m_allowance)
            break;
    }
    for (int position : hits)
        m_work += kDeclarationCost * sheet.rules.at(position).declarations.size();
    if (m_work > m_allowance) {
        m_spent = true;
        hits.clear();
    }
    std::sort(hits.begin(), hits.end(), [&sheet](int a, int b) {
        const Rule &ra = sheet.rules.at(a);
        const Rule &rb = sheet.rules.at(b);
        if (ra.selector.specificity != rb.selector.specificity)
            return ra.selector.specificity < rb.selector.specificity;
        if (ra.order != rb.order)
            return ra.order < rb.order;
        return a < b;
    });

    const QList<Declaration> inlineDeclarations
        = parseDeclarations(element.attribute(QStringLiteral("style")));

    QList<Declaration> result;
    auto addRules = [&](bool important) {
        for (int position : hits) {
            for (const Declaration &d : sheet.rules.at(position).declarations) {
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
    return Cascade(sheet).declarations(element);
}

} // namespace Css
