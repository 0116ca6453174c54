#pragma once

// A folder of files served as a book (image folders). The identity is the
// MD5 of a listing of names and sizes, so opening costs one directory read.
// Only names the folder listed are read: no path ever leaves the folder.

#include "IByteSource.h"

#include <QSet>

class DirByteSource : public IByteSource
{
public:
    bool open(const QString &path) override;
    QStringList listEntries() const override;
    QByteArray contentHash() const override;
    EntryRead readEntryPart(const QString &name, qint64 limit) const override;

private:
    QString m_path;
    QByteArray m_contentHash;
    QStringList m_names;
    QSet<QString> m_nameSet;
};
