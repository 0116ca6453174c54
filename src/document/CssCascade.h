#pragma once

// Matching the rules of parsed style sheets against QDom elements, and the
// cascade that orders the declarations that apply to one element.

#include "CssParser.h"

#include <QDomElement>
#include <QList>

#include <atomic>
#include <memory>
#include <vector>

namespace Css {

// Whether the selector matches the element within its ancestors.
bool matches(const Selector &selector, const QDomElement &element);

// Cascade work is counted in units of about one compound tested against one
// element, a few nanoseconds; an element's matching declarations cost more
// each, since they are sorted and applied too, and a long value in
// proportion to its length.

// All the cascade work one open may do. Calibrated (bench_css) so that the
// most costly sheet over any book, spending all of it, adds a second or two
// on one thread. Books with real sheets spend up to about eight units a
// character (bench_css --books: a Japanese preview with ruby every few
// characters; DocBook manuals about two, novels under one), since elements
// of one chain reuse its rules and siblings share a style: a book would
// need some seventy million characters to reach it.
inline constexpr qint64 kOpenAllowance = qint64(1) << 29;

// The cascade work every walk of one open does, summed as the walks run side
// by side: walks made ahead of book order stop styling once the sum passes
// the open's allowance, however they interleave.
class SharedWork
{
public:
    explicit SharedWork(qint64 allowance) : m_allowance(allowance) { }

    qint64 allowance() const { return m_allowance; }
    // Adds units; false when the sum is past the allowance.
    bool add(qint64 units)
    {
        return m_total.fetch_add(units, std::memory_order_relaxed) + units <= m_allowance;
    }
    bool spent() const { return total() > m_allowance; }
    qint64 total() const { return m_total.load(std::memory_order_relaxed); }

private:
    const qint64 m_allowance;
    std::atomic<qint64> m_total {0};
};

// What the cascade of one walk may spend and what it spent, and the flag
// that stops the walk. Elements keep their sheet rules, in document order,
// while the work they took in all stays within the limit; from the first
// one that would pass it on, they keep only their "style" attributes. A
// walk made ahead of book order is also held by the open's shared sum; what
// it styled is then checked, in book order, against what a walk given
// exactly what the open had left would have styled.
class WorkAccount
{
public:
    // Work done between two looks at the stop flag, at most.
    static constexpr qint64 kPollUnits = 1 << 16;

    explicit WorkAccount(qint64 limit, SharedWork *shared = nullptr, StopFlag stop = {})
        : m_limit(limit), m_shared(shared), m_poll(std::move(stop), kPollUnits, 0)
    { }

    // Before an element's work: false when it gets no sheet rules.
    bool beginElement();
    // During it: whether matching may go on, the element having taken
    // `units` so far.
    bool mayGoOn(qint64 units);
    // After it: whether the element keeps its sheet rules.
    bool endElement(qint64 units);

    const StopFlag &stopFlag() const { return m_poll.flag(); }

    qint64 limit() const { return m_limit; }
    // What the elements that kept their rules took.
    qint64 styledWork() const { return m_styled; }
    // Whether some element was left without its rules.
    bool exhausted() const { return m_cutWork > 0; }
    // The work up to and including the first element left without its
    // rules (a lower bound when the shared sum stopped the walk before it
    // was matched); 0 while none was.
    qint64 cutWork() const { return m_cutWork; }

private:
    void cut(qint64 work);

    qint64 m_limit;
    SharedWork *m_shared;
    StopPoll m_poll;
    qint64 m_styled = 0;
    qint64 m_cutWork = 0;
};

class AncestorPath;
struct ElementFacts;
struct Hit;
struct MatchedRules;

// What the cascade reads of an element besides its place in the tree: its
// local name in lower case, and its "id", "class" and "style" attributes.
struct ElementAttributes
{
    QString name;
    QString id;
    QString classText;
    QString style;
};

ElementAttributes attributesOf(const QDomElement &element);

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
        const QDomElement &element, const ElementAttributes &attributes, int *ruleSet = nullptr);
    static constexpr int kNoSheetRules = -2;

    // For an element that takes the style worked out for an earlier sibling
    // of the same name and attributes: the cascade reads nothing else of an
    // element, and nothing of its siblings, so both match the same rules.
    // Takes from the account what sharing costs, far less than styling;
    // false when the element gets no sheet rules (the account ran out), and
    // is to be styled on its own. The sibling is known by the number
    // lastStyled gave once it was styled.
    bool shareStyle(
        const QDomElement &element, const ElementAttributes &attributes, quint64 sibling);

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
        const ElementFacts &facts, qint64 &work, qint64 &hitWork, bool &complete);

    const SheetList &m_sheets;
    WorkAccount &m_account;
    std::unique_ptr<AncestorPath> m_path;
    std::unique_ptr<MatchedRules> m_matched;
    quint64 m_lastStyled = 0;
};

// One element's declarations, as a fresh Cascade gives them.
QList<Declaration> cascade(const StyleSheet &sheet, const QDomElement &element);

} // namespace Css
