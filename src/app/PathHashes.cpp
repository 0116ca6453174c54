/*
 * Caches SHA-256 digests by path under one mutex: hashes() looks paths up under the lock, hashes
 * the unknown ones unlocked, then stores them; keepOnly prunes the cache to the given paths.
 */
#include "PathHashes.h"

#include <QCryptographicHash>

#include <algorithm>

QByteArray PathHashes::hashOf(const QString &path)
{
    return QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256);
}

QList<QByteArray> PathHashes::hashes(const QList<QString> &paths)
{
    QList<QByteArray> hashes(paths.size());
    QList<qsizetype> missing;
    {
        const QMutexLocker locker(&m_mutex);
        for (qsizetype i = 0; i < paths.size(); ++i) {
            const auto found = m_known.constFind(paths.at(i));
            if (found != m_known.cend())
                hashes[i] = QByteArray(found->data(), qsizetype(found->size()));
            else
                missing.append(i);
        }
    }
    // Made without the lock: a merge does not wait for a load's hashing.
    for (const qsizetype i : std::as_const(missing))
        hashes[i] = hashOf(paths.at(i));
    const QMutexLocker locker(&m_mutex);
    for (const qsizetype i : std::as_const(missing)) {
        Digest digest {};
        // A SHA-256 result is 32 bytes; the min keeps the copy within the array.
        std::copy_n(
            hashes.at(i).cbegin(), std::min<qsizetype>(hashes.at(i).size(), 32), digest.begin());
        // Another caller may have stored this path meanwhile; insert replaces it with the same
        // digest.
        m_known.insert(paths.at(i), digest);
    }
    return hashes;
}

void PathHashes::keepOnly(const QList<QString> &paths)
{
    const QMutexLocker locker(&m_mutex);
    // Pruning only past twice the live count plus 1000 spares a rebuild on every call: 100 live
    // paths prune only above 1200 entries.
    if (m_known.size() <= 2 * paths.size() + 1000)
        return;
    QHash<QString, Digest> kept;
    kept.reserve(paths.size());
    for (const QString &path : paths) {
        const auto found = m_known.constFind(path);
        if (found != m_known.cend())
            kept.insert(path, *found);
    }
    m_known = std::move(kept);
}
