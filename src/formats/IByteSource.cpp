/*
 * Gives every byte source its default entry reads and shares the file helpers that sources use. A
 * whole read is a bounded partial read that came back Complete, and the default partial read cuts
 * a whole read. Each file helper checks for a regular file before opening it, and reads in
 * kFileBlockBytes blocks, testing the stop flag before each block. readBounded is the shared loop.
 * It fills reserved room first, then probes with a small stack buffer before it grows the array,
 * so the content never holds more than the limit.
 */
#include "IByteSource.h"

#include <QCryptographicHash>
#include <QFile>

#include <filesystem>
#include <system_error>
#include <utility>

namespace {

constexpr qint64 kFileBlockBytes = 1024 * 1024;
constexpr qint64 kSpillBytes = 16384;

} // namespace

QByteArray IByteSource::readEntry(const QString &name) const
{
    // Truncated, Damaged and Missing all give an empty array here. A 300 MiB entry, for example,
    // is Truncated at kMaxReadBytes and comes back empty.
    EntryRead read = readEntryPart(name, kMaxReadBytes);
    return read.status == EntryRead::Complete ? std::move(read.bytes) : QByteArray();
}

EntryRead IByteSource::readEntryPart(const QString &name, qint64 limit) const
{
    EntryRead read;
    read.bytes = readEntry(name);
    // An empty entry stays Missing, since an empty whole read cannot be told apart from a missing
    // entry.
    if (read.bytes.isEmpty())
        return read;
    read.status = EntryRead::Complete;
    // With limit 10 and 25 bytes, the first 10 bytes are kept and the status is Truncated.
    if (read.bytes.size() > limit) {
        // qMax turns a negative limit into truncating to nothing, rather than passing a negative
        // size.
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
    // status() follows links, so a broken link or a missing path sets error and gives false.
    return !error && status.type() == std::filesystem::file_type::regular;
}

QByteArray IByteSource::hashFileMd5(const QString &path, const StopFlag &stop)
{
    if (!isRegularFile(path))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray block(kFileBlockBytes, Qt::Uninitialized);
    for (;;) {
        if (stop.isSet())
            return {};
        const qint64 got = file.read(block.data(), block.size());
        // A read error drops the partial digest, so a half-read file never yields a hash.
        if (got < 0)
            return {};
        if (got == 0)
            break;
        hash.addData(QByteArrayView(block.constData(), got));
    }
    return hash.result();
}

QByteArray IByteSource::hashMd5(QByteArrayView bytes, const StopFlag &stop)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    for (qsizetype at = 0; at < bytes.size(); at += kFileBlockBytes) {
        if (stop.isSet())
            return {};
        // The last slice may be shorter: 2.5 MiB hashes as 1, 1 and 0.5 MiB. Empty bytes skip the
        // loop and give the digest of nothing.
        hash.addData(bytes.sliced(at, qMin<qsizetype>(kFileBlockBytes, bytes.size() - at)));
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

EntryRead IByteSource::readFilePart(const QString &path, qint64 limit, const StopFlag &stop)
{
    if (!isRegularFile(path))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The file may grow while we read: the limit holds on the bytes read.
    EntryRead read = readBounded(
        limit, file.size(), [&file](char *buffer, qint64 size) { return file.read(buffer, size); },
        stop);
    // A read error or a set stop flag comes back as Missing with no bytes.
    if (read.status == EntryRead::Damaged)
        return {};
    return read;
}

EntryRead IByteSource::readBounded(
    qint64 limit, qint64 sizeHint, const BlockReader &readBlock, const StopFlag &stop)
{
    // With limit 0, nothing is reserved and the probe reads one byte: Truncated with no bytes, or
    // Complete for an empty file.
    limit = qMax<qint64>(limit, 0);
    QByteArray content;
    content.reserve(qBound<qint64>(0, sizeHint, qMin(limit, kMaxReserveBytes)));
    // Past the reserved room, a small block learns whether more follows
    // before the array grows: an entry that fits its hint is never copied,
    // and the array never grows past the limit.
    char spill[kSpillBytes];
    EntryRead read;
    for (;;) {
        if (stop.isSet())
            return {QByteArray(), EntryRead::Damaged};
        const qsizetype size = content.size();
        qint64 got = 0;
        if (size < content.capacity()) {
            const qint64 wanted = qMin<qint64>(content.capacity() - size, kFileBlockBytes);
            content.resize(size + wanted);
            got = readBlock(content.data() + size, wanted);
            // A negative got leaves the size as it was, so only bytes really read stay.
            content.resize(size + qMax<qint64>(got, 0));
        } else {
            // Asking for limit + 1 - size bytes is enough to tell whether the entry passes the
            // limit: with limit 100 and 100 held, it reads 1 byte.
            got = readBlock(spill, qMin<qint64>(kSpillBytes, limit + 1 - size));
            if (got > 0 && size + got > limit) {
                content.append(spill, limit - size);
                read.status = EntryRead::Truncated;
                break;
            }
            if (got > 0) {
                // The room doubles, by at least a block, but never past the limit: at 3 MiB held
                // with a 10 MiB limit, it reserves 6 MiB.
                content.reserve(
                    qMin<qint64>(limit, qMax<qint64>(2 * size, size + kFileBlockBytes)));
                content.append(spill, got);
            }
        }
        if (got <= 0) {
            // Damaged keeps the bytes read before the error; only a stop returns none.
            read.status = got == 0 ? EntryRead::Complete : EntryRead::Damaged;
            break;
        }
    }
    read.bytes = std::move(content);
    return read;
}
