// Most elements are not matched at all: the elements of one chain (see
// AncestorPath) match the same rules, so the rules a chain matched are kept
// under its number for the document.

#include "CssCascade.h"

#include "CssMatching_p.h"
#include "CssRuleIndex.h"

#include <QVarLengthArray>

#include <algorithm>
#include <vector>

namespace Css {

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
void collectCandidates(const RuleIndex *index, qsizetype taken, const MatchProfile &profile,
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
    if (!profile.id.isEmpty())
        takeKey(index->byId, profile.id);
    for (qsizetype i = 0; i < profile.classes.size(); ++i) {
        // A key over the class's own characters: no copy.
        const QStringView cls = profile.classes.at(i);
        takeKey(index->byClass, QString::fromRawData(cls.data(), cls.size()));
    }
    work += profile.classes.size();
    takeKey(index->byElement, profile.name);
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
    const MatchProfile &profile, qint64 &work, qint64 &hitWork, bool &complete)
{
    std::vector<Hit> hits;
    complete = true;
    for (qsizetype s = 0; s < m_sheets.sheets().size() && complete; ++s) {
        const StyleSheet &sheet = m_sheets.sheets().at(s);
        const RuleIndex *index = sheet.ruleIndex.get();
        if (index && !index->isFor(sheet.rules))
            index = nullptr; // changed by hand after parsing
        QVarLengthArray<int, 64> candidates;
        collectCandidates(index, m_sheets.rulesTaken(s), profile, candidates, work);
        const qsizetype first = m_sheets.firstOrder(s);
        for (const int position : candidates) {
            const Rule &rule = sheet.rules.at(position);
            const RuleIndex::Entry *entry = index ? &index->entries.at(size_t(position)) : nullptr;
            if (selectorMatches(
                    rule.selector, profile, *m_path, work, entry ? &entry->filterKeys : nullptr)) {
                hits.push_back({&rule, first + rule.order, first + position});
                const qint64 cost = entry ? entry->hitCost : hitCost(rule);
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
    const QDomElement &element, const CascadeAttributes &attributes, int *ruleSet)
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
        const MatchProfile &profile = m_path->moveTo(element, attributes, work);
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
            std::vector<Hit> hits = match(profile, work, hitWork, complete);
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
    const QDomElement &element, const CascadeAttributes &attributes, quint64 sibling)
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
