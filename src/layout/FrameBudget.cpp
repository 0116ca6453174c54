#include "FrameBudget.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>

#if defined(Q_OS_UNIX)
#include <pthread.h>
#include <time.h>
#endif

namespace FrameBudget {

namespace {

// What a thread keeps of its turns. The parts an overrun flag writes are
// atomic: the flag may be asked on another thread (a pool helper of the
// work it stops), and it writes to the thread that made it.
struct Budget
{
    // Only the owning thread touches these.
    bool open = false;
    qint64 spentUs = 0;
    qint64 longestUs = 0;
    quint64 turn = 0;
    // Written by any thread that asks one of the owner's flags.
    std::atomic<int> overruns {0};
    // The turn an overrun closed; the owner applies it if that turn is
    // still open.
    std::atomic<quint64> closedTurn {0};
};

// The calling thread's; shared with the flags made there, which may
// outlive the thread.
const std::shared_ptr<Budget> &sharedThreadBudget()
{
    thread_local const std::shared_ptr<Budget> budget = std::make_shared<Budget>();
    return budget;
}

Budget &threadBudget()
{
    return *sharedThreadBudget();
}

Budget &currentTurn()
{
    Budget &budget = threadBudget();
    if (!budget.open) {
        budget.open = true;
        budget.spentUs = 0;
        ++budget.turn;
        // Once the event loop has turned, the next work starts a new turn.
        QTimer::singleShot(0, [] { threadBudget().open = false; });
    }
    // An overrun asked on another thread closed this turn.
    if (budget.closedTurn.load(std::memory_order_acquire) == budget.turn)
        budget.spentUs = std::max(budget.spentUs, kMostTurnUs);
    return budget;
}

// A clock of the calling thread's time that any thread may read, in ns;
// where the system has none, the time that passes.
class ThreadClock
{
public:
    ThreadClock()
    {
#if defined(Q_OS_UNIX)
        m_valid = pthread_getcpuclockid(pthread_self(), &m_clock) == 0;
#endif
        m_wall.start();
    }
    // -1 once the thread is gone.
    qint64 nowNs() const
    {
#if defined(Q_OS_UNIX)
        if (m_valid) {
            timespec now {};
            if (clock_gettime(m_clock, &now) != 0)
                return -1;
            return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
        }
#endif
        return m_wall.nsecsElapsed();
    }

private:
#if defined(Q_OS_UNIX)
    clockid_t m_clock {};
#endif
    bool m_valid = false;
    QElapsedTimer m_wall;
};

} // namespace

bool take(qint64 costUs, Share share)
{
    Budget &turn = currentTurn();
    const bool fits = share == Share::Budget ? costUs <= kBudgetUs - turn.spentUs
                                             : costUs <= kMostTurnUs - turn.spentUs;
    if (!fits)
        return false;
    turn.spentUs += std::max<qint64>(costUs, 0);
    turn.longestUs = std::max(turn.longestUs, turn.spentUs);
    return true;
}

StopFlag overrun(qint64 estimateUs)
{
    // Never past what a turn may take at most, whatever the estimate.
    const qint64 allowedUs = std::min(std::max(2 * estimateUs, kLeastOverrunUs), kMostTurnUs);
    // What the flag's copies share: one piece of work, counted once, on
    // the clock and in the budget of the thread that made it.
    struct Work
    {
        ThreadClock clock;
        qint64 untilNs = 0;
        quint64 turn = 0;
        std::shared_ptr<Budget> owner;
        std::atomic<bool> held {false};
    };
    auto work = std::make_shared<Work>();
    work->untilNs = work->clock.nowNs() + allowedUs * 1000;
    work->owner = sharedThreadBudget();
    work->turn = currentTurn().turn;
    return StopFlag([work] {
        if (work->held.load(std::memory_order_acquire))
            return true;
        const qint64 now = work->clock.nowNs();
        if (now >= 0 && now <= work->untilNs)
            return false;
        if (!work->held.exchange(true, std::memory_order_acq_rel)) {
            work->owner->overruns.fetch_add(1, std::memory_order_relaxed);
            // The thread is behind: nothing more this turn.
            work->owner->closedTurn.store(work->turn, std::memory_order_release);
        }
        return true;
    });
}

int overruns()
{
    return threadBudget().overruns.load(std::memory_order_relaxed);
}

qint64 longestTurnUs()
{
    return threadBudget().longestUs;
}

} // namespace FrameBudget
