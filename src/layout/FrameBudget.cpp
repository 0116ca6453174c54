#include "FrameBudget.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <memory>

#if defined(Q_OS_UNIX)
#include <time.h>
#endif

namespace FrameBudget {

namespace {

struct Turn
{
    bool open = false;
    qint64 spentUs = 0;
    qint64 longestUs = 0;
};

thread_local Turn t_turn;
thread_local int t_overruns = 0;

Turn &currentTurn()
{
    Turn &turn = t_turn;
    if (!turn.open) {
        turn.open = true;
        turn.spentUs = 0;
        // Once the event loop has turned, the next work starts a new turn.
        QTimer::singleShot(0, [] { t_turn.open = false; });
    }
    return turn;
}

// The calling thread's time, in ns; where the system has no such clock, the
// time that passes.
qint64 threadTimeNs()
{
#if defined(Q_OS_UNIX)
    timespec now {};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) == 0)
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
#endif
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.nsecsElapsed();
}

} // namespace

bool take(qint64 costUs, Share share)
{
    Turn &turn = currentTurn();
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
    const qint64 until = threadTimeNs() + allowedUs * 1000;
    // Shared by the flag's copies: one piece of work, counted once.
    auto counted = std::make_shared<bool>(false);
    return StopFlag([until, counted] {
        if (threadTimeNs() <= until)
            return false;
        if (!*counted) {
            *counted = true;
            ++t_overruns;
            // The thread is behind: nothing more this turn.
            t_turn.spentUs = std::max(t_turn.spentUs, kMostTurnUs);
        }
        return true;
    });
}

int overruns()
{
    return t_overruns;
}

qint64 longestTurnUs()
{
    return t_turn.longestUs;
}

} // namespace FrameBudget
