#pragma once

// The names removals give books in the settings file: the SHA-256 of a
// path's UTF-8 bytes, so that the path itself leaves the file. Every write
// of the history with a removal asks for the hash of every row, so the
// hashes made are kept, one per path, as their 32 bytes in the table's own
// node (a QByteArray each cost a block of its own, twice the hash), and let
// go of once no row has their path.
//
// Thread-safe: the history model's loads hash ahead on the pool while the
// settings writer's merges ask on its thread.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <array>

class PathHashes
{
public:
    // The hash of `path`, its 32 bytes (the file writes them in lower-case
    // hex).
    static QByteArray hashOf(const QString &path);

    // The hashes of `paths`, in order; those not known yet are made.
    QList<QByteArray> hashes(const QList<QString> &paths);
    // Keeps only the hashes of `paths`, when many others are kept.
    void keepOnly(const QList<QString> &paths);

private:
    using Digest = std::array<char, 32>;
    static_assert(sizeof(Digest) == 32, "a SHA-256 digest");

    QMutex m_mutex;
    QHash<QString, Digest> m_known;
};
