#include "PoolJobs.h"

namespace PoolJobs {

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
