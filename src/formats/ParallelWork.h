#pragma once

// Runs a loop's iterations on the calling thread and on the global pool at
// once. The calling thread takes iterations too, from the same counter, so
// the loop ends even when no pool thread is free, also when the caller is
// itself the pool's only thread: it never waits for a job that has not
// started, only for iterations other threads are running. No thread is lent
// back to the pool (Qt 6.4 frees a queue page twice when a released thread
// wakes an idle one).

#include <functional>

namespace ParallelWork {

// Calls work(i) once for every i in [0, count) and returns when all have
// returned. At most `threads` threads take part, the caller counted; the
// default is the global pool's size. What an iteration throws is rethrown
// here, after the others have ended (the first one only).
void run(int count, const std::function<void(int)> &work, int threads = 0);

} // namespace ParallelWork
