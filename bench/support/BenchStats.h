#pragma once

// The statistics every benchmark reports: wall times of repeated runs, their
// median, percentiles and their best.

#include <QElapsedTimer>
#include <QFile>
#include <QList>

#include <algorithm>
#include <cmath>
#include <type_traits>

#if defined(Q_OS_UNIX)
#include <time.h>
#endif

namespace BenchStats {

inline double elapsedMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1.0e6;
}

// The time the calling thread has run, in ms (0 where unknown): work timed
// on a machine others share counts its own time only, not theirs.
inline double threadCpuMs()
{
#if defined(Q_OS_UNIX)
    timespec now {};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) == 0)
        return double(now.tv_sec) * 1.0e3 + double(now.tv_nsec) / 1.0e6;
#endif
    return 0.0;
}

// The middle value, the mean of the two middle ones for an even count; 0
// for none.
inline double median(QList<double> values)
{
    if (values.isEmpty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const qsizetype mid = values.size() / 2;
    return values.size() % 2 ? values.at(mid) : (values.at(mid - 1) + values.at(mid)) / 2.0;
}

// The value at fraction p of the sorted values (the nearest rank: the
// smallest value with at least p of them at or below it); 0 for none.
inline double percentile(QList<double> values, double p)
{
    if (values.isEmpty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const qsizetype rank = qsizetype(std::ceil(p * double(values.size())));
    return values.at(std::clamp<qsizetype>(rank - 1, 0, values.size() - 1));
}

// The best (smallest) value; 0 for none.
inline double minimum(const QList<double> &values)
{
    return values.isEmpty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

// The wall time in ms of each of runs calls of work; what work returns is
// destroyed after its time is taken.
template <typename Work> QList<double> timeRuns(int runs, Work &&work)
{
    QList<double> times;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        if constexpr (std::is_void_v<std::invoke_result_t<Work &>>) {
            work();
            times.append(elapsedMs(timer));
        } else {
            const auto result = work();
            times.append(elapsedMs(timer));
        }
    }
    return times;
}

template <typename Work> double medianMs(int runs, Work &&work)
{
    return median(timeRuns(runs, work));
}

template <typename Work> double bestMs(int runs, Work &&work)
{
    return minimum(timeRuns(runs, work));
}

// A figure of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); -1 where
// there is none.
inline long statusKiB(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

} // namespace BenchStats
