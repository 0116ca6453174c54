#pragma once

// Internal to the Css engine: the lookup the cascade uses to find the rules
// that could match an element without testing every rule of the sheet. The
// parser builds one for each sheet it makes.

#include "CssRules.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>

#include <memory>
#include <vector>

namespace Css {

struct RuleIndex
{
    // A copy sharing the sheet's rule data: any later change to the sheet's
    // list detaches it, which is how a stale index is recognised.
    QList<Rule> rules;

    // Positions in rules, bucketed by the rightmost compound's id, else its
    // first class, else its element name, else "any element".
    QHash<QString, QList<int>> byId;
    QHash<QString, QList<int>> byClass;
    QHash<QString, QList<int>> byElement;
    QList<int> anyElement;
    // Every id a compound of a rule names: elements whose ids are not here
    // match as if they had none.
    QSet<QString> ids;

    // What the cascade reads of a rule by its position: one for every rule,
    // one with an empty selector too, so positions never fall out of step.
    struct Entry
    {
        // What the rule costs the cascade when it matches, beyond matching.
        qint64 hitCost = 0;
        // Keys of names, ids and classes its left compounds need on the
        // ancestors (filterKey), tested before the climb.
        QList<quint32> filterKeys;
    };
    std::vector<Entry> entries; // by position in rules

    bool isFor(const QList<Rule> &sheetRules) const
    {
        return rules.size() == sheetRules.size() && rules.constData() == sheetRules.constData();
    }
};

// The index of the rules, sharing them.
std::shared_ptr<const RuleIndex> buildRuleIndex(const QList<Rule> &rules);
// The key of a name ('<'), id ('#') or class ('.') in the ancestor filter.
quint32 filterKey(QChar kind, QStringView text);
// What the rule costs the cascade when it matches, beyond matching: its
// declarations are ordered and applied, a long value in proportion to its
// length and parts.
qint64 hitCost(const Rule &rule);

} // namespace Css
