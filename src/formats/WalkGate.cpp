#include "WalkGate.h"

#include <QMutexLocker>

bool WalkGate::enter(qint64 walkBytes)
{
    QMutexLocker lock(&m_mutex);
    for (;;) {
        if (m_closed)
            return false;
        // What the walks in flight hold now is counted twice, in the heap's
        // bytes and in what they may take: the gate errs on the side of
        // fewer walks at once.
        const qint64 used = m_budget.heapBytesNow();
        if (used < 0 || used + m_reserved + walkBytes <= m_budget.maxHeapBytes()) {
            ++m_inFlight;
            m_reserved += walkBytes;
            return true;
        }
        if (m_inFlight == 0)
            return false;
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

bool WalkGate::close()
{
    QMutexLocker lock(&m_mutex);
    m_closed = true;
    // Walks waiting to start are left to book order.
    m_left.wakeAll();
    return m_inFlight == 1;
}
