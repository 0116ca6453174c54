#pragma once

// The whole-file MD5 of an archive, taken on the first request and kept for
// the rest of the open. Sources are shared between threads once open (the
// book image resolver reads one from layout, pool and render threads), so the
// cache has a lock of its own; the file is hashed outside it.

#include "IByteSource.h"

#include <QMutex>
#include <QMutexLocker>

class CachedFileHash
{
public:
    CachedFileHash() = default;
    CachedFileHash(CachedFileHash &&other) noexcept : m_hash(other.take()) { }
    CachedFileHash &operator=(CachedFileHash &&other) noexcept
    {
        QByteArray taken = other.take();
        QMutexLocker lock(&m_mutex);
        m_hash = std::move(taken);
        return *this;
    }
    CachedFileHash(const CachedFileHash &) = delete;
    CachedFileHash &operator=(const CachedFileHash &) = delete;

    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_hash.clear();
    }

    // The digest of the file at path; empty for an empty path or a stopped
    // hash, and then asked again at the next call.
    QByteArray of(const QString &path, const StopFlag &stop = {}) const
    {
        {
            QMutexLocker lock(&m_mutex);
            if (!m_hash.isEmpty())
                return m_hash;
        }
        const QByteArray hash = IByteSource::hashFileMd5(path, stop);
        QMutexLocker lock(&m_mutex);
        if (m_hash.isEmpty())
            m_hash = hash;
        return m_hash;
    }

private:
    QByteArray take()
    {
        QMutexLocker lock(&m_mutex);
        return std::exchange(m_hash, QByteArray());
    }

    mutable QMutex m_mutex;
    mutable QByteArray m_hash;
};
