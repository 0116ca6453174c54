/*
 * Logs what escaped a job and tends owners' lists of job futures: dropping the ended ones,
 * cancelling those still queued, or cancelling and then waiting for all.
 */
#include "PoolJobs.h"

#include <QDebug>

#include <exception>

namespace PoolJobs {

void logEscaped() noexcept
{
    try {
        try {
            // Rethrows the exception being handled so its type can be told, which needs a handler
            // under way, as in start's catch; the outer catch keeps a throwing log call from
            // breaking noexcept.
            throw;
        } catch (const std::exception &e) {
            qWarning().nospace() << "A background job failed (" << e.what() << ")";
        } catch (...) {
            qWarning("A background job failed (unknown error)");
        }
    } catch (...) { }
}

void dropFinished(QList<QFuture<void>> &jobs)
{
    jobs.removeIf([](const QFuture<void> &job) { return job.isFinished(); });
}

void cancelQueued(QList<QFuture<void>> &jobs)
{
    for (QFuture<void> &job : jobs)
        job.cancel();
}

void cancelAndWait(QList<QFuture<void>> &jobs)
{
    cancelQueued(jobs);
    for (QFuture<void> &job : jobs)
        job.waitForFinished();
    jobs.clear();
}

} // namespace PoolJobs
