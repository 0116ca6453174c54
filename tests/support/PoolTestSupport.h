#pragma once

// Helpers for tests of objects that run jobs on the global thread pool and
// post their results back to the GUI thread.

#include <QCoreApplication>
#include <QSemaphore>
#include <QThreadPool>

#include <memory>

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

// Keeps every thread of a pool (the global one by default) busy until
// released, so that jobs started meanwhile wait in its queue.
class PoolBlocker
{
public:
    explicit PoolBlocker(QThreadPool *pool = QThreadPool::globalInstance())
        : m_threads(pool->maxThreadCount())
    {
        // Shared with the tasks: they may still be leaving acquire() when the
        // blocker is gone.
        auto started = std::make_shared<QSemaphore>();
        for (int i = 0; i < m_threads; ++i) {
            pool->start([started, release = m_release] {
                started->release();
                release->acquire();
            });
        }
        started->acquire(m_threads);
    }
    ~PoolBlocker() { release(); }

    void release()
    {
        if (m_released)
            return;
        m_released = true;
        m_release->release(m_threads);
    }

private:
    int m_threads;
    bool m_released = false;
    std::shared_ptr<QSemaphore> m_release = std::make_shared<QSemaphore>();
};
