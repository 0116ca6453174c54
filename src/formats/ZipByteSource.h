#pragma once

// Zip archives (comic "cbz", EPUB, zipped FictionBook) read through minizip.
// open() keeps every entry's directory position so readEntry() seeks straight
// to it. Entries are read through a few minizip handles over the one open
// file, each used by one read at a time, so several threads may read entries
// of one open source side by side. An entry whose checksum does not match
// its content reads as damaged, never as data.

#include "CachedFileHash.h"
#include "IByteSource.h"

#include <QHash>
#include <QMutex>
#include <QWaitCondition>

#include <memory>
#include <vector>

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
    QByteArray contentHash() const override;
    EntryRead readEntryPart(const QString &name, qint64 limit) const override;

    void closeArchive();

    // The most handles one source opens; reads past it wait for one.
    static constexpr int kMaxHandles = 8;

private:
    struct File;

    void takeFrom(ZipByteSource &other);
    // A handle for one read, and the entry's position when it is listed;
    // null when no archive is open.
    unzFile takeHandle(const QString &name, unz64_file_pos *position, bool *listed) const;
    void giveBack(unzFile handle) const;

    QString m_path;
    CachedFileHash m_contentHash;
    QStringList m_names;
    QHash<QString, unz64_file_pos> m_positions;
    std::unique_ptr<File> m_file; // the archive, read by every handle
    mutable std::vector<unzFile> m_idle; // handles no read holds
    mutable int m_handles = 0; // open, idle or reading
    mutable QMutex m_mutex; // guards the above
    mutable QWaitCondition m_handleFree;
};
