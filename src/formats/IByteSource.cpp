#include "IByteSource.h"

#include <QCryptographicHash>
#include <QFile>

#include <filesystem>
#include <system_error>

namespace {

constexpr qint64 kFileBlockBytes = 1024 * 1024;

} // namespace

EntryRead IByteSource::readEntryPart(const QString &name, qint64 limit) const
{
    EntryRead read;
    read.bytes = readEntry(name);
    if (read.bytes.isEmpty())
        return read;
    read.status = EntryRead::Complete;
    if (read.bytes.size() > limit) {
        read.bytes.truncate(qMax<qint64>(limit, 0));
        read.status = EntryRead::Truncated;
    }
    return read;
}

bool IByteSource::isRegularFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    // QFileInfo::isFile() is true for devices and FIFOs too, and opening a
    // FIFO blocks, so look at the real file type first.
    std::error_code error;
    const auto status
        = std::filesystem::status(std::filesystem::path(path.toStdU16String()), error);
    return !error && status.type() == std::filesystem::file_type::regular;
}

QByteArray IByteSource::hashFileMd5(const QString &path)
{
    if (!isRegularFile(path))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray block(kFileBlockBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(block.data(), block.size());
        if (got < 0)
            return {};
        if (got == 0)
            break;
        hash.addData(QByteArrayView(block.constData(), got));
    }
    return hash.result();
}

bool IByteSource::readRegularFile(const QString &path, QByteArray *content)
{
    EntryRead read = readFilePart(path, kMaxReadBytes);
    const bool whole = read.status == EntryRead::Complete;
    *content = whole ? std::move(read.bytes) : QByteArray();
    return whole;
}

EntryRead IByteSource::readFilePart(const QString &path, qint64 limit)
{
    EntryRead read;
    if (!isRegularFile(path))
        return read;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return read;
    limit = qMax<qint64>(limit, 0);
    // The file may grow while we read: the limit holds on the bytes read,
    // and one byte past it tells whether there was more.
    QByteArray data;
    data.reserve(qMin(file.size(), limit));
    QByteArray block(kFileBlockBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 wanted = qMin<qint64>(block.size(), limit + 1 - data.size());
        const qint64 got = file.read(block.data(), wanted);
        if (got < 0)
            return read;
        if (got == 0)
            break;
        if (data.size() + got > limit) {
            data.append(block.constData(), limit - data.size());
            read.bytes = std::move(data);
            read.status = EntryRead::Truncated;
            return read;
        }
        data.append(block.constData(), got);
    }
    read.bytes = std::move(data);
    read.status = EntryRead::Complete;
    return read;
}
