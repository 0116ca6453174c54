#pragma once

// Which walks of an open run side by side: a walk made ahead of book order
// starts only while the open's measured memory (OpenBudget::heapBytes), with
// what the walks in flight and this one may take at their peak
// (OpenBudget::walkBytes), stays under the open's bound. A walk in flight
// counts what it holds once: what its own thread added to the heap since it
// started is in the measured memory already, and only what it may take on
// top of that is reserved for it. Otherwise it waits
// for a walk in flight to end; with none in flight it does not start at all,
// and the opening thread walks that document alone, in its turn. A book of
// ordinary documents never waits: its walks take some megabytes each. Once
// a walk passed the bound, the gate closes, and book order walks the rest.
//
// In bytes. Shared by the walks of one open, on any thread; the budget
// outlives it.

#include "Heap.h"
#include "OpenBudget.h"

#include <QMutex>
#include <QWaitCondition>

#include <optional>
#include <vector>

class WalkGate
{
public:
    explicit WalkGate(const OpenBudget &budget) : m_budget(budget) { }

    // Before a walk ahead that may take `walkBytes`, on the thread that
    // walks it: once it may start, its place among the walks started (then
    // leave() follows on that thread); nothing when it is left to book order.
    // Walks start in their order in the book (`bookIndex`): none starts
    // while one before it waits for room, since book order drops the walks
    // after a document that finds none and keeps the ones before it.
    std::optional<qint64> enter(qint64 walkBytes, qint64 bookIndex = 0);
    // After the walk at `place` that enter() let start.
    void leave(qint64 place);
    // How many walks wait in enter() for room.
    qsizetype waiting();
    // By the walk at `place`, in flight, that passed the bound: no later
    // walk starts (enter() gives nothing from then on), since walks made
    // beside what the open holds then are dropped more often than kept.
    // True when that walk ran alone from its start: no other walk ran
    // beside it or will, and it may read what the walks made.
    bool close(qint64 place);

private:
    struct Walk
    {
        qint64 place;
        qint64 bytes; // what it may take
        Heap::ThreadTally held; // what its thread added since it started
    };
    // What the walks in flight may still add to the heap.
    qint64 reservedLeft() const;

    // Whether a walk of an earlier document than `bookIndex` waits.
    bool earlierWaits(qint64 bookIndex) const;

    const OpenBudget &m_budget;
    QMutex m_mutex;
    QWaitCondition m_left;
    std::vector<Walk> m_inFlight; // walks between enter() and leave()
    std::vector<qint64> m_waiting; // the book index of each walk in enter()
    qint64 m_started = 0; // walks enter() let start
    qint64 m_alone = -1; // the place of the walk in flight alone since its start
    bool m_closed = false;
};
