/*
 * Holds the removals believed at the time m_now: the latest clear, the latest removal per hash,
 * and the first eight digest bytes of each hash for a quick check. removesPath first checks a
 * path's hashStart against those bytes, and only a match leads to the full hex hash and the map
 * lookup.
 */
#include "HistoryRemovals.h"

#include <algorithm>
#include <cstring>

void HistoryRemovals::add(const HistoryRemoval &removal)
{
    if (!removal.at.isValid() || removal.at > m_now)
        return;
    // The leading bytes are copied exactly as HistoryPath::hashStart copies its digest, so a
    // path's start is found in m_starts.
    const QByteArray digest = QByteArray::fromHex(removal.pathHash.toLatin1());
    if (digest.size() >= 8) {
        std::uint64_t start = 0;
        std::memcpy(&start, digest.constData(), sizeof start);
        m_starts.insert(start);
    }
    // An empty hash is the clear. Repeated records keep only the latest time.
    QDateTime &last = removal.pathHash.isEmpty() ? m_clearedAt : m_byHash[removal.pathHash];
    if (!last.isValid() || removal.at > last)
        last = removal.at;
}

bool HistoryRemovals::removes(const QString &hash, const QDateTime &opened) const
{
    const bool ahead = opened > m_now;
    // A row dated ahead of the clock is removed by any believed clear. Otherwise, only a row
    // opened at or before the clear is removed.
    if (m_clearedAt.isValid() && (ahead || opened <= m_clearedAt))
        return true;
    const auto removed = m_byHash.constFind(hash);
    return removed != m_byHash.cend() && (ahead || opened <= *removed);
}

bool HistoryRemovals::removesPath(const HistoryPath &path, const QDateTime &opened) const
{
    // A book no removal names is removed by the clear alone.
    return removes(nameOf(path), opened);
}

QString HistoryRemovals::nameOf(const HistoryPath &path) const
{
    if (m_byHash.isEmpty() || !m_starts.contains(path.hashStart()))
        return QString();
    // A damaged or upper-case hash text names no book.
    QString hash = QString::fromLatin1(path.hash().toHex());
    return m_byHash.contains(hash) ? hash : QString();
}

bool HistoryRemovals::newer(const QDateTime &opened, const QDateTime &other) const
{
    // A row ahead of the clock is never newer. A row within the clock beats one ahead of it, and
    // otherwise the later time wins.
    return opened <= m_now && (other > m_now || opened > other);
}

QList<HistoryRemoval> HistoryRemovals::records(const QSet<QString> &shown) const
{
    // A removal is dropped once its book is back, or once the clear covers it.
    QList<std::pair<QDateTime, QString>> removed;
    for (auto it = m_byHash.cbegin(); it != m_byHash.cend(); ++it) {
        if (!shown.contains(it.key()) && (!m_clearedAt.isValid() || *it > m_clearedAt))
            removed.append({*it, it.key()});
    }
    // Sorting descending by time, then by hash, leaves the newest first before the cut to
    // kMaxRecords.
    std::sort(removed.begin(), removed.end(), std::greater<>());
    if (removed.size() > kMaxRecords)
        removed.resize(kMaxRecords);
    QList<HistoryRemoval> records;
    if (m_clearedAt.isValid())
        records.append({QString(), m_clearedAt});
    for (const auto &[at, hash] : std::as_const(removed))
        records.append({hash, at});
    return records;
}
