#include "WalkGate.h"

#include <QMutexLocker>

std::optional<qint64> WalkGate::enter(qint64 walkBytes)
{
    QMutexLocker lock(&m_mutex);
    for (;;) {
        if (m_closed)
            return std::nullopt;
        // What the walks in flight hold now is counted twice, in the heap's
        // bytes and in what they may take: the gate errs on the side of
        // fewer walks at once.
        const qint64 used = m_budget.heapBytesNow();
        if (used < 0 || used + m_reserved + walkBytes <= m_budget.maxHeapBytes()) {
            const qint64 place = m_started++;
            m_alone = ++m_inFlight == 1 ? place : -1;
            m_reserved += walkBytes;
            return place;
        }
        if (m_inFlight == 0)
            return std::nullopt;
        m_left.wait(&m_mutex);
    }
}

void WalkGate::leave(qint64 walkBytes)
{
    QMutexLocker lock(&m_mutex);
    --m_inFlight;
    m_reserved -= walkBytes;
    m_left.wakeAll();
}

bool WalkGate::close(qint64 place)
{
    QMutexLocker lock(&m_mutex);
    m_closed = true;
    // Walks waiting to start are left to book order.
    m_left.wakeAll();
    return m_alone == place;
}
