#include "HistoryRemovals.h"

#include <algorithm>

void HistoryRemovals::add(const HistoryRemoval &removal)
{
    if (!removal.at.isValid() || removal.at > m_now)
        return;
    if (!removal.pathHash.isEmpty())
        m_digests.insert(QByteArray::fromHex(removal.pathHash.toLatin1()));
    QDateTime &last = removal.pathHash.isEmpty() ? m_clearedAt : m_byHash[removal.pathHash];
    if (!last.isValid() || removal.at > last)
        last = removal.at;
}

bool HistoryRemovals::removes(const QString &hash, const QDateTime &opened) const
{
    const bool ahead = opened > m_now;
    if (m_clearedAt.isValid() && (ahead || opened <= m_clearedAt))
        return true;
    const auto removed = m_byHash.constFind(hash);
    return removed != m_byHash.cend() && (ahead || opened <= *removed);
}

bool HistoryRemovals::removesDigest(const QByteArray &digest, const QDateTime &opened) const
{
    // A book no removal names is removed by the clear alone; a damaged or
    // upper-case hash text is checked as the text it is.
    return removes(namesDigest(digest) ? QString::fromLatin1(digest.toHex()) : QString(), opened);
}

bool HistoryRemovals::newer(const QDateTime &opened, const QDateTime &other) const
{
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
