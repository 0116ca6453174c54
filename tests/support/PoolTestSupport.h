#pragma once

// Helpers for tests of objects that run jobs on the global thread pool and
// post their results back to the GUI thread.

#include <QCoreApplication>
#include <QThreadPool>

// Lets every job on the global pool end, then delivers the results they
// posted to the GUI thread. Never call it while a job waits for the test.
inline void deliverPoolResults()
{
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
}

// The global pool limited to `count` threads for one test.
class PoolThreads
{
public:
    explicit PoolThreads(int count) : m_saved(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(count);
    }
    ~PoolThreads() { QThreadPool::globalInstance()->setMaxThreadCount(m_saved); }

    PoolThreads(const PoolThreads &) = delete;
    PoolThreads &operator=(const PoolThreads &) = delete;

private:
    int m_saved;
};
