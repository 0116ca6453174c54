#pragma once

// Which walks of an open run side by side: a walk made ahead of book order
// starts only while the open's measured memory (OpenBudget::heapBytes), with
// what the walks in flight and this one may take at their peak
// (OpenBudget::walkBytes), stays under the open's bound. Otherwise it waits
// for a walk in flight to end; with none in flight it does not start at all,
// and the opening thread walks that document alone, in its turn. A book of
// ordinary documents never waits: its walks take some megabytes each. Once
// a walk passed the bound, the gate closes, and book order walks the rest.
//
// In bytes. Shared by the walks of one open, on any thread; the budget
// outlives it.

#include "OpenBudget.h"

#include <QMutex>
#include <QWaitCondition>

#include <optional>

class WalkGate
{
public:
    explicit WalkGate(const OpenBudget &budget) : m_budget(budget) { }

    // Before a walk ahead that may take `walkBytes`: once it may start, its
    // place among the walks started (then leave() follows); nothing when it
    // is left to book order.
    std::optional<qint64> enter(qint64 walkBytes);
    // After a walk enter() let start.
    void leave(qint64 walkBytes);
    // By the walk at `place`, in flight, that passed the bound: no later
    // walk starts (enter() gives nothing from then on), since walks made
    // beside what the open holds then are dropped more often than kept.
    // True when that walk ran alone from its start: no other walk ran
    // beside it or will, and it may read what the walks made.
    bool close(qint64 place);

private:
    const OpenBudget &m_budget;
    QMutex m_mutex;
    QWaitCondition m_left;
    qint64 m_inFlight = 0; // walks between enter() and leave()
    qint64 m_reserved = 0; // what they may take, summed
    qint64 m_started = 0; // walks enter() let start
    qint64 m_alone = -1; // the place of the walk in flight alone since its start
    bool m_closed = false;
};
