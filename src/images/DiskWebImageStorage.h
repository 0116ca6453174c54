#pragma once

#include "IWebImageStorage.h"

#include <QMutex>
#include <QString>

// Web images on disk: one file per key in one folder. An empty folder turns the
// store off (nothing is read or written). Files are replaced whole through a
// save file, so no reader sees half a file; when the folder grows past its
// bound the files written longest ago are removed. Each instance serialises
// its own operations; two instances over one folder only share the files.
class DiskWebImageStorage : public IWebImageStorage
{
public:
    static constexpr qint64 kDefaultMaxBytes = qint64(512) * 1024 * 1024;

    // The per-user cache location + "/web-images"; off when the platform
    // gives no cache location.
    DiskWebImageStorage();
    // Creates folder (with its parents) unless it is empty.
    explicit DiskWebImageStorage(QString folder, qint64 maxBytes = kDefaultMaxBytes);

    QString folder() const { return m_folder; }
    // The file of key; empty when the store is off or key is not a plain file name.
    QString filePathForKey(const QString &key) const;

    bool contains(const QString &key) const override;
    QByteArray read(const QString &key) const override;
    bool write(const QString &key, const QByteArray &data) override;

private:
    // Removes the oldest files until the folder holds at most m_maxBytes.
    void trim();

    const QString m_folder;
    const qint64 m_maxBytes;
    mutable QMutex m_mutex;
    qint64 m_knownBytes = -1; // what the folder holds, as far as we know; -1: not counted yet
};
