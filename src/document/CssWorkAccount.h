#pragma once

// What styling may spend: the cascade's work counted against the limit of
// one walk and the allowance of one open, and the flag that stops the walk.

#include "StopFlag.h"

#include <QtGlobal>

#include <atomic>

namespace Css {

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
    static constexpr qint64 kUnitsBetweenPolls = 1 << 16;

    explicit WorkAccount(qint64 limit, SharedWork *shared = nullptr, StopFlag stop = {})
        : m_limit(limit), m_shared(shared), m_poll(std::move(stop), kUnitsBetweenPolls, 0)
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

} // namespace Css
