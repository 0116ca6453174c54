#pragma once

#include <QThreadPool>

// While alive, the calling thread lends its place in the global thread pool to
// other jobs: for a job that sits waiting on the network or on another job,
// so that layout passes and image jobs queued behind it still run.
class PoolThreadLoan
{
public:
    PoolThreadLoan() { QThreadPool::globalInstance()->releaseThread(); }
    ~PoolThreadLoan() { QThreadPool::globalInstance()->reserveThread(); }
    Q_DISABLE_COPY_MOVE(PoolThreadLoan)
};
