#include "WalkGate.h"

#include <QMutexLocker>
#include <QScopeGuard>

#include <algorithm>

std::optional<qint64> WalkGate::enter(qint64 walkBytes, qint64 bookIndex)
{
    QMutexLocker lock(&m_mutex);
    m_waiting.push_back(bookIndex);
    const auto waited = qScopeGuard([&] {
        m_waiting.erase(std::find(m_waiting.begin(), m_waiting.end(), bookIndex));
        m_left.wakeAll();
    });
    for (;;) {
        if (m_closed)
            return std::nullopt;
        if (!earlierWaits(bookIndex)) {
            const qint64 used = m_budget.heapBytesNow();
            if (used < 0 || used + reservedLeft() + walkBytes <= m_budget.maxHeapBytes()) {
                const qint64 place = m_started++;
                m_alone = m_inFlight.empty() ? place : -1;
                m_inFlight.push_back({place, walkBytes, Heap::ThreadTally::ofThisThread()});
                return place;
            }
            if (m_inFlight.empty())
                return std::nullopt;
        }
        m_left.wait(&m_mutex);
    }
}

bool WalkGate::earlierWaits(qint64 bookIndex) const
{
    return std::any_of(
        m_waiting.begin(), m_waiting.end(), [bookIndex](qint64 i) { return i < bookIndex; });
}

qsizetype WalkGate::waiting()
{
    QMutexLocker lock(&m_mutex);
    return qsizetype(m_waiting.size());
}

void WalkGate::leave(qint64 place)
{
    QMutexLocker lock(&m_mutex);
    std::erase_if(m_inFlight, [place](const Walk &walk) { return walk.place == place; });
    m_left.wakeAll();
}

qint64 WalkGate::reservedLeft() const
{
    // A walk past its estimate holds more than was reserved, all of it in
    // the measured memory. What its thread freed of blocks made elsewhere
    // (the bytes it was handed) only makes it look smaller: the gate errs
    // on the side of fewer walks at once.
    qint64 left = 0;
    for (const Walk &walk : m_inFlight)
        left += qMax<qint64>(0, walk.bytes - qMax<qint64>(0, walk.held.sinceTaken()));
    return left;
}

bool WalkGate::close(qint64 place)
{
    QMutexLocker lock(&m_mutex);
    m_closed = true;
    // Walks waiting to start are left to book order.
    m_left.wakeAll();
    return m_alone == place;
}
