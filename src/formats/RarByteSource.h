#pragma once

// RAR and RAR5 archives (comic "cbr") read through libarchive. No handle is
// kept between calls: every readEntry() opens the archive again and walks
// the headers to the entry, so calls on one source share no state.

#include "CachedFileHash.h"
#include "IByteSource.h"

class RarByteSource : public IByteSource
{
public:
    bool open(const QString &path) override;
    QStringList listEntries() const override;
    QByteArray contentHash() const override;
    EntryRead readEntryPart(const QString &name, qint64 limit) const override;

private:
    QString m_path;
    CachedFileHash m_contentHash;
    QStringList m_names;
};
