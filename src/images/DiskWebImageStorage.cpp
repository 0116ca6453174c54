/*
 * Keeps downloaded web images as files in one folder, one file per key, under a byte bound. Keys
 * are checked before they become paths, so a bad key or a store without a folder makes every
 * operation return empty or false. Each write replaces its file whole through a save file and
 * updates a running byte total, which is counted from the folder on the first write. When the
 * total passes the bound, the oldest files are removed. All public calls hold the instance mutex,
 * and trim() runs under write()'s lock.
 */
#include "DiskWebImageStorage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

QString defaultFolder()
{
    // Without a cache location the store is off: never a folder at the root.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return cache.isEmpty() ? QString() : cache + QStringLiteral("/web-images");
}

// Keys name files inside the folder, never a path out of it.
bool isPlainFileName(const QString &key)
{
    return !key.isEmpty() && key != QLatin1String(".") && key != QLatin1String("..")
        && !key.contains(QLatin1Char('/')) && !key.contains(QLatin1Char('\\'))
        && !key.contains(QChar(u'\0'));
}

QFileInfoList filesOldestFirst(const QString &folder)
{
    // QDir::Time sorts by modification time, newest first; Reversed puts the oldest first, which
    // is the order trim() removes in.
    return QDir(folder).entryInfoList(
        QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Time | QDir::Reversed);
}

} // namespace

DiskWebImageStorage::DiskWebImageStorage() : DiskWebImageStorage(defaultFolder()) { }

DiskWebImageStorage::DiskWebImageStorage(QString folder, qint64 maxBytes)
    : m_folder(std::move(folder)), m_maxBytes(maxBytes)
{
    if (!m_folder.isEmpty())
        QDir().mkpath(m_folder);
}

QString DiskWebImageStorage::filePathForKey(const QString &key) const
{
    if (m_folder.isEmpty() || !isPlainFileName(key))
        return {};
    return m_folder + QLatin1Char('/') + key;
}

bool DiskWebImageStorage::contains(const QString &key) const
{
    QMutexLocker locker(&m_mutex);
    const QString path = filePathForKey(key);
    return !path.isEmpty() && QFile::exists(path);
}

QByteArray DiskWebImageStorage::read(const QString &key) const
{
    QMutexLocker locker(&m_mutex);
    const QString path = filePathForKey(key);
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool DiskWebImageStorage::write(const QString &key, const QByteArray &data)
{
    QMutexLocker locker(&m_mutex);
    const QString path = filePathForKey(key);
    if (path.isEmpty() || data.isEmpty())
        return false;
    // Again: a folder deleted while the program runs comes back.
    QDir().mkpath(m_folder);
    // Counted only once, on the first write, and kept up to date afterwards.
    if (m_knownBytes < 0) {
        m_knownBytes = 0;
        for (const QFileInfo &info : filesOldestFirst(m_folder))
            m_knownBytes += info.size();
    }
    const QFileInfo old(path);
    // Subtracted below so that overwriting a key is not counted twice: replacing 300 bytes with
    // 500 adds 200.
    const qint64 replaced = old.exists() ? old.size() : 0;

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    // A failed commit leaves the old file and the total as they were.
    if (!file.commit())
        return false;
    m_knownBytes += data.size() - replaced;
    if (m_knownBytes > m_maxBytes)
        trim();
    return true;
}

void DiskWebImageStorage::trim()
{
    // Counted afresh: another instance over the folder may have written too.
    const QFileInfoList files = filesOldestFirst(m_folder);
    qint64 total = 0;
    for (const QFileInfo &info : files)
        total += info.size();
    for (const QFileInfo &info : files) {
        if (total <= m_maxBytes)
            break;
        // A file that cannot be removed stays in the total, so the folder may stay above the
        // bound.
        if (QFile::remove(info.filePath()))
            total -= info.size();
    }
    m_knownBytes = total;
}
