#pragma once

// Stopping long work that is no longer wanted (a layout overtaken by a
// newer one, an open the user left, the application quitting). Work polls
// where stopping is cheap (between paragraphs, every few thousand breaks or
// words inside one, every megabyte) and then gives up with an empty or
// failed result that nobody will look at.

#include <QtGlobal>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

class StopSource;

// What work is told to stop by: a stop source's flag, or a question the
// work's owner answers (whether a layout pass is still current). An empty
// one never stops. Asked on any thread the work runs on, from several at
// once: work may hand its flag to pool threads that help it. So a question
// must be safe to ask on any thread, and must not read or write the
// asking thread's own state (thread-local counters, the turn of an event
// loop) in place of its owner's.
class StopFlag
{
public:
    StopFlag() = default;
    StopFlag(std::nullptr_t) { }
    template <typename Asked,
        typename
        = std::enable_if_t<std::is_invocable_r_v<bool,
                               const Asked &> && !std::is_same_v<std::decay_t<Asked>, StopFlag>>>
    StopFlag(Asked asked) : m_asked(std::move(asked))
    { }

    // The one check: true once the work is no longer wanted.
    bool isSet() const
    {
        return (m_flag && m_flag->load(std::memory_order_relaxed)) || (m_asked && m_asked());
    }
    // Whether it can ever be set; work may take a faster way when not.
    bool isEmpty() const { return !m_flag && !m_asked; }

private:
    friend class StopSource;
    explicit StopFlag(std::shared_ptr<const std::atomic_bool> flag) : m_flag(std::move(flag)) { }

    std::shared_ptr<const std::atomic_bool> m_flag;
    std::function<bool()> m_asked;
};

// The asking side: whoever owns work that may stop keeps one, hands its
// flag to the work and asks for the stop. Copies ask the same stop, so a
// job can hold the flag after its owner is gone.
class StopSource
{
public:
    // From any thread; the work sees it at its next poll and gives up.
    void requestStop() const { m_flag->store(true, std::memory_order_relaxed); }
    bool isSet() const { return m_flag->load(std::memory_order_relaxed); }
    StopFlag flag() const { return StopFlag(m_flag); }
    operator StopFlag() const { return flag(); }

private:
    std::shared_ptr<std::atomic_bool> m_flag = std::make_shared<std::atomic_bool>(false);
};

// Asks a stop flag once so much work is done, and then once every so much
// more: rare enough to cost nothing in a loop, often enough that a huge
// input stops at once. Work is counted in steps or in any unit (characters,
// bytes), as the loop counts it. Once the flag held, it holds for good.
class StopPoll
{
public:
    // Asks after `interval` units of work, then every `interval` more.
    StopPoll(StopFlag stop, qint64 interval) : StopPoll(std::move(stop), interval, interval) { }
    // Asks first once `first` units are done (0: at the first step).
    StopPoll(StopFlag stop, qint64 interval, qint64 first)
        : m_stop(std::move(stop)), m_interval(interval), m_next(first)
    { }

    // Counts `units` more work done; true once stopped.
    bool step(qint64 units = 1) { return reached(m_done += units); }
    // The same for a loop that counts its work itself: `done` units so far.
    bool reached(qint64 done)
    {
        if (m_stopped || done < m_next)
            return m_stopped;
        m_next = done + m_interval;
        return now();
    }
    // Counts afresh from no work, for work counted per item: asks after an
    // interval of the next item's.
    void restart()
    {
        m_done = 0;
        m_next = m_interval;
    }
    // Asks at once, whatever the count.
    bool now()
    {
        if (!m_stopped)
            m_stopped = m_stop.isSet();
        return m_stopped;
    }
    bool stopped() const { return m_stopped; }
    // A stop found by the poll of another thread on the same work.
    void hold() { m_stopped = true; }
    const StopFlag &flag() const { return m_stop; }

private:
    StopFlag m_stop;
    qint64 m_interval;
    qint64 m_next;
    qint64 m_done = 0;
    bool m_stopped = false;
};
