/*
 * Serves the regular files of one folder as entries: open lists them by name and fingerprints the
 * folder with an MD5 over each name and size, and later reads accept only names from that listing.
 * Every open clears the previous state first, so a failed open leaves nothing readable.
 */
#include "DirByteSource.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

bool DirByteSource::open(const QString &path)
{
    m_path.clear();
    m_contentHash.clear();
    m_names.clear();
    m_nameSet.clear();

    const QDir dir(path);
    if (path.isEmpty() || !dir.exists())
        return false;
    // Files without System: no hidden files, devices, FIFOs or sockets.
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    if (files.isEmpty())
        return false;

    QByteArray listing;
    for (const QFileInfo &file : files) {
        const QString name = file.fileName();
        m_names.append(name);
        // A file a.png of 2048 bytes adds the line "a.png:2048", so the hash follows names and
        // sizes, not file contents.
        listing += name.toUtf8() + ':' + QByteArray::number(file.size()) + '\n';
    }
    m_nameSet = QSet<QString>(m_names.cbegin(), m_names.cend());
    m_contentHash = QCryptographicHash::hash(listing, QCryptographicHash::Md5);
    m_path = path;
    return true;
}

QStringList DirByteSource::listEntries() const
{
    return m_names;
}

EntryRead DirByteSource::readEntryPart(const QString &name, qint64 limit) const
{
    if (m_path.isEmpty() || name.isEmpty() || !m_nameSet.contains(name))
        return {};
    return IByteSource::readFilePart(m_path + QLatin1Char('/') + name, limit, stopFlag());
}

QByteArray DirByteSource::contentHash() const
{
    return m_contentHash;
}
