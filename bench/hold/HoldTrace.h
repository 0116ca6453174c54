#pragma once

// What the GUI thread was doing while it held the window: with
// VELORAN_HOLD_TRACE set, a watch thread samples the GUI thread's stack
// every millisecond while its event loop has not turned for 10 ms, and the
// samples are written, with their times, to standard error at the end,
// then a line a hold that tells how much of it the GUI thread waited on the
// render thread and how much of that the render thread compiled shaders.
// For finding where a hold goes; not part of the figures.

namespace HoldTrace {

// Starts the watch for the calling (GUI) thread when the variable is set.
void startIfAsked();
// Called on the render thread: it is sampled too while the GUI thread is
// held.
void watchRenderThread();
// Writes the samples taken.
void report();

} // namespace HoldTrace
