#include "ParallelWork.h"

#include <QMutex>
#include <QThreadPool>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

namespace ParallelWork {

namespace {

// Lives as long as the last job holding it: a job the pool starts after
// the loop ended finds no iteration left and touches nothing else.
struct Loop
{
    explicit Loop(int n, const std::function<void(int)> &w) : count(n), work(&w) { }

    const int count;
    const std::function<void(int)> *work; // called only for claimed iterations
    std::atomic<int> next {0};
    QMutex mutex;
    QWaitCondition ended;
    int done = 0;
    std::exception_ptr error;
};

void take(Loop &loop)
{
    for (;;) {
        const int i = loop.next.fetch_add(1);
        if (i >= loop.count)
            return;
        std::exception_ptr error;
        try {
            (*loop.work)(i);
        } catch (...) {
            error = std::current_exception();
        }
        QMutexLocker lock(&loop.mutex);
        if (error && !loop.error)
            loop.error = error;
        if (++loop.done == loop.count)
            loop.ended.wakeAll();
    }
}

} // namespace

void run(int count, const std::function<void(int)> &work, int threads)
{
    if (count <= 0)
        return;
    QThreadPool *pool = QThreadPool::globalInstance();
    const int wanted = threads > 0 ? threads : pool->maxThreadCount();
    const int helpers = std::min(wanted, count) - 1;
    auto loop = std::make_shared<Loop>(count, work);
    // The book load's priority: the open is what the reader waits for.
    constexpr int kPriority = 1;
    for (int h = 0; h < helpers; ++h)
        pool->start([loop] { take(*loop); }, kPriority);
    take(*loop);
    QMutexLocker lock(&loop->mutex);
    while (loop->done < loop->count)
        loop->ended.wait(&loop->mutex);
    if (loop->error)
        std::rethrow_exception(loop->error);
}

} // namespace ParallelWork
