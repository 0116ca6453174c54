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
namespace {

// What matching reads of one element, read once per element.
struct ElementFacts
{
    QString name; // local name, lower case
    QString id;
    QStringList classes;
};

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
    return facts;
}

bool compoundMatches(const Compound &c, const ElementFacts &facts)
{
    if (!c.element.isEmpty() && c.element != facts.name)
        return false;
    if (!c.id.isEmpty() && c.id != facts.id)
        return false;
    for (const QString &cls : c.classes) {
        if (!facts.classes.contains(cls))
            return false;
    }
    return true;
}

// The element at position 0 and its ancestor elements above it, read only
// when a selector first needs them.
class AncestorChain
{
public:
    explicit AncestorChain(const QDomElement &element) : m_next(element.parentNode())
    {
        m_facts.push_back(factsOf(element));
    }

    const ElementFacts &element() const { return m_facts.front(); }

    const std::vector<ElementFacts> &all()
    {
        while (!m_next.isNull() && m_next.isElement()) {
            m_facts.push_back(factsOf(m_next.toElement()));
            m_next = m_next.parentNode();
        }
        m_next = QDomNode();
        return m_facts;
    }

private:
    std::vector<ElementFacts> m_facts;
    QDomNode m_next;
};

bool selectorMatches(const Selector &selector, AncestorChain &chain)
{
    const qsizetype count = selector.compounds.size();
    if (count == 0 || selector.combinators.size() != count - 1)
        return false;
    if (!compoundMatches(selector.compounds.back(), chain.element()))
        return false;
    if (count == 1)
        return true;

    // row[i]: compounds 0..k match with compound k on chain position i
    // (1 = parent). Position 0 is the element itself, taken by the last
    // compound only.
    const std::vector<ElementFacts> &nodes = chain.all();
    const qsizetype depth = qsizetype(nodes.size());
    if (depth < count)
        return false;
    std::vector<char> row(size_t(depth + 1), 0);
    std::vector<char> next(size_t(depth + 1), 0);
    bool any = false;
    for (qsizetype i = 1; i < depth; ++i) {
        row[size_t(i)] = compoundMatches(selector.compounds[0], nodes[size_t(i)]);
        any = any || row[size_t(i)];
    }
    for (qsizetype k = 1; k < count - 1 && any; ++k) {
        const bool child = selector.combinators[k - 1] == u'>';
        any = false;
        bool above = false; // some row[j] for j > i
        for (qsizetype i = depth - 1; i >= 1; --i) {
            const bool left = child ? row[size_t(i + 1)] : above;
            next[size_t(i)] = left && compoundMatches(selector.compounds[k], nodes[size_t(i)]);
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
    AncestorChain chain(element);
    return selectorMatches(selector, chain);
}

QList<Declaration> cascade(const StyleSheet &sheet, const QDomElement &element)
{
    if (element.isNull())
        return {};

    AncestorChain chain(element);
    QVarLengthArray<int, 64> candidates;
    const RuleIndex *index = sheet.ruleIndex.get();
    if (index && index->isFor(sheet.rules)) {
        const ElementFacts &facts = chain.element();
        auto take = [&candidates](const QHash<QString, QList<int>> &bucket, const QString &key) {
            const auto it = bucket.constFind(key);
            if (it != bucket.constEnd())
                candidates.append(it->constData(), it->size());
        };
        if (!facts.id.isEmpty())
            take(index->byId, facts.id);
        QStringList classes = facts.classes;
        classes.sort();
        classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
        for (const QString &cls : std::as_const(classes))
            take(index->byClass, cls);
        take(index->byElement, facts.name);
        candidates.append(index->anyElement.constData(), index->anyElement.size());
    } else {
        for (int i = 0; i < int(sheet.rules.size()); ++i)
            candidates.append(i);
    }

    QVarLengthArray<int, 32> hits;
    for (int position : candidates) {
        if (selectorMatches(sheet.rules.at(position).selector, chain))
            hits.append(position);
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

} // namespace Css
