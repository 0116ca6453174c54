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
// stop flag (overrun()) that holds once it has taken twice its estimate of
// the thread's time, and the caller finishes it on the pool.
//
// take() and the counts are the calling thread's: each thread counts for
// itself. An overrun flag keeps StopFlag's contract: it may be asked on any
// thread (the pool helpers of a long run ask the flag of the work they
// help), and always reads and charges the thread that made it.

#include "StopFlag.h"

#include <QtGlobal>

namespace FrameBudget {

// A frame is 16 ms; this leaves the rest to painting and the scene graph.
inline constexpr qint64 kBudgetUs = 8000;
// A part in view that would otherwise show nothing may take the turn as
// far as this: a frame or two late rather than a frame without text, and
// still well within what a user sees as a pause.
inline constexpr qint64 kMostTurnUs = 6 * kBudgetUs;

// What work is counted for: the turn's budget, or a part that would
// otherwise show nothing.
enum class Share { Budget, ToShow };
// Work let in stops once it has taken twice its estimate (at most
// kMostTurnUs), and never before this much of the thread's time: small work
// is stopped only when it would hold the frame up (a busy machine slows it,
// a font loads the first time).
inline constexpr qint64 kLeastOverrunUs = kBudgetUs;

// Takes `costUs` of this turn when it fits its share, and says so; takes
// nothing otherwise.
bool take(qint64 costUs, Share share = Share::Budget);

// For work estimated at `estimateUs`: holds once the calling thread has
// spent twice that (at least kLeastOverrunUs, at most kMostTurnUs) of its
// own time since the call, or once that thread is gone. Safe to ask on any
// thread, from several at once: the time read is always the making
// thread's. Each flag that held is counted once, for the making thread, and
// closes that thread's turn, the one the flag was made in.
StopFlag overrun(qint64 estimateUs);
// How many pieces of work the budget let in were stopped by overrun():
// their estimates were far short of their cost.
int overruns();

// The most any turn of this thread took, in estimated microseconds: what
// the budget let in, for tests and benchmarks.
qint64 longestTurnUs();

} // namespace FrameBudget
