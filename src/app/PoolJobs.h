#pragma once

// Background jobs of the application core on the global thread pool. A job
// never lets an exception out: the pool would store it and rethrow it from
// the owner's waitForFinished, in a destructor. Owners keep the futures so
// that they can drop the jobs that have not started and wait for the others
// before the objects those jobs post to are destroyed.
//
// No job on the global pool waits for another job of that pool, and none
// gives its thread back with releaseThread(): Qt 6.4 frees a queue page twice
// when a released thread wakes an idle one while a job of another priority
// waits in the queue. Work that only waits on the network runs on the web
// fetch pool (HttpFetch.h) instead.

#include <QFuture>
#include <QList>
#include <QThreadPool>
#include <QtConcurrent/qtconcurrenttask.h>

namespace PoolJobs {

// Queue order on the pool: the book the user asked for goes first, layout
// passes keep the pool's default priority 0, history metadata comes last, so
// a long history never stands between the user and the open book.
constexpr int kBookLoadPriority = 1;
constexpr int kMetadataPriority = -1;

// Logs what a job let out; never throws itself.
void logEscaped() noexcept;

// Starts `job` on the global pool at `priority`. This is the job's boundary:
// whatever it throws (out of memory, mostly) ends here, logged; a job that
// must report a failure to its owner catches it itself. Layout jobs do not
// come here: they have their own guard (LayoutPasses).
template <typename Job> QFuture<void> start(int priority, Job job)
{
    return QtConcurrent::task([job = std::move(job)]() mutable {
        try {
            job();
        } catch (...) {
            logEscaped();
        }
    })
        .onThreadPool(*QThreadPool::globalInstance())
        .withPriority(priority)
        .spawn();
}

// Forgets the futures of jobs that have ended, keeping the others in order.
void dropFinished(QList<QFuture<void>> &jobs);

// Cancels the jobs that have not started: they then never run. Does not
// wait for the others.
void cancelQueued(QList<QFuture<void>> &jobs);

// cancelQueued, then waits for every job to end; the list is empty afterwards.
void cancelAndWait(QList<QFuture<void>> &jobs);

} // namespace PoolJobs
