#pragma once

// The cascade: the rules of parsed style sheets matched against QDom
// elements (CssMatching.h), and the declarations that apply to one element
// in the order to apply them.

#include "CssMatching.h"
#include "CssParser.h"
#include "CssWorkAccount.h"

#include <QDomElement>
#include <QList>

#include <memory>
#include <vector>

namespace Css {

class AncestorPath;
struct MatchProfile;
struct Hit;
struct MatchedRules;

// The cascade of one document's elements, styled in document order, within
// the walk's account: however a sheet is made (thousands of rules every
// element must test, long selectors over deep markup, rules of hundreds of
// declarations that all apply, values of a million tokens), styling costs
// at most what the account allows.
class Cascade
{
public:
    Cascade(const SheetList &sheets, WorkAccount &account);
    ~Cascade();

    // The declarations that apply to the element, in the order to apply
    // them: matching rules by specificity then order, the "style" attribute,
    // then the !important ones of both in the same order.
    QList<Declaration> declarations(const QDomElement &element);
    // The same, with the element's attributes read already. ruleSet, when
    // given, is set to a number that stands for the sheet rules applied:
    // within one cascade, elements given the same number got the same rules
    // (kNoSheetRules: none); -1 when no number stands for them.
    QList<Declaration> declarations(
        const QDomElement &element, const CascadeAttributes &attributes, int *ruleSet = nullptr);
    static constexpr int kNoSheetRules = -2;

    // For an element that takes the style worked out for an earlier sibling
    // of the same name and attributes: the cascade reads nothing else of an
    // element, and nothing of its siblings, so both match the same rules.
    // Takes from the account what sharing costs, far less than styling;
    // false when the element gets no sheet rules (the account ran out), and
    // is to be styled on its own. The sibling is known by the number
    // lastStyled gave once it was styled.
    bool shareStyle(
        const QDomElement &element, const CascadeAttributes &attributes, quint64 sibling);

    // A number for the element the last call of declarations or shareStyle
    // styled, new at each call; 0 when it got no sheet rules.
    quint64 lastStyled() const { return m_lastStyled; }

    // Whether a rule of the sheets names the id; an element's id that none
    // names plays no part in its style.
    bool usesId(const QString &id) const;

    // Whether the account ran out; the sheets' rules are then not applied.
    bool spent() const { return m_account.exhausted(); }

    // What sharing an element's style costs: like finding its chain, a
    // lookup and a few comparisons.
    static constexpr qint64 kShareCost = 4;

private:
    // The rules that match the element, in cascade order; complete is false
    // when the account stopped the matching.
    std::vector<Hit> match(
        const MatchProfile &profile, qint64 &work, qint64 &hitWork, bool &complete);

    const SheetList &m_sheets;
    WorkAccount &m_account;
    std::unique_ptr<AncestorPath> m_path;
    std::unique_ptr<MatchedRules> m_matched;
    quint64 m_lastStyled = 0;
};

// One element's declarations, as a fresh Cascade gives them.
QList<Declaration> cascade(const StyleSheet &sheet, const QDomElement &element);

} // namespace Css
