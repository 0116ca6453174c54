#pragma once

// What the GUI thread may do for one frame besides painting: the layout,
// word shaping and image work of one turn of its event loop share one
// budget, in estimated microseconds, that leaves room in a frame for
// drawing it. Work that does not fit goes to the pool and shows when it is
// ready. A turn starts with the first work counted once the event loop has
// turned.
//
// Estimates can be wrong, by far on costly input (glyphs of fonts never
// loaded, families the system lacks): work the budget let in runs under a
// stop flag (overrun()) that holds once it has taken far more of the
// thread's time than any piece of the budget could, and the caller finishes
// it on the pool.
//
// Used on the GUI thread only; each thread counts for itself.

#include "StopFlag.h"

#include <QtGlobal>

namespace FrameBudget {

// A frame is 16 ms; this leaves the rest to painting and the scene graph.
inline constexpr qint64 kBudgetUs = 8000;
// Work let in stops once it has taken this much of the thread's time.
inline constexpr qint64 kOverrunUs = 2 * kBudgetUs;

// What is left of this turn's budget.
qint64 left();
// Takes `costUs` of this turn's budget when it fits, and says so; takes
// nothing otherwise.
bool take(qint64 costUs);

// Holds once the calling thread has spent kOverrunUs of its time since the
// call; asked on that thread only.
StopFlag overrun();

// The most any turn took since the last reset, in estimated microseconds:
// what the budget let in, for tests and benchmarks.
qint64 longestTurnUs();
void resetLongestTurn();

} // namespace FrameBudget
