#pragma once

// Zip archives (comic "cbz", EPUB, zipped FictionBook) read through minizip.
// open() keeps every entry's directory position so readEntry() seeks straight
// to it. One mutex guards the handle, so several threads may read entries of
// one open source one after the other. An entry whose checksum does not match
// its content reads as damaged, never as data.

#include "CachedFileHash.h"
#include "IByteSource.h"

#include <QHash>
#include <QMutex>

#include <unzip.h>

class ZipByteSource : public IByteSource
{
public:
    ZipByteSource();
    ~ZipByteSource() override;
    ZipByteSource(ZipByteSource &&other) noexcept;
    ZipByteSource &operator=(ZipByteSource &&other) noexcept;
    ZipByteSource(const ZipByteSource &) = delete;
    ZipByteSource &operator=(const ZipByteSource &) = delete;

    bool open(const QString &path) override;
    QStringList listEntries() const override;
    QByteArray readEntry(const QString &name) const override;
    QByteArray contentHash() const override;
    EntryRead readEntryPart(const QString &name, qint64 limit) const override;

    void closeArchive();

private:
    void takeFrom(ZipByteSource &other);

    QString m_path;
    CachedFileHash m_contentHash;
    QStringList m_names;
    QHash<QString, unz64_file_pos> m_positions;
    unzFile m_handle = nullptr;
    mutable QMutex m_mutex;
};
