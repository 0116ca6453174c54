#include "IByteSource.h"

#include <QCryptographicHash>
#include <QFile>

#include <filesystem>
#include <system_error>

namespace {

constexpr qint64 kFileBlockBytes = 1024 * 1024;

} // namespace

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
    content->clear();
    if (!isRegularFile(path))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 declared = file.size();
    if (declared > kMaxReadBytes)
        return false;
    QByteArray data;
    data.reserve(declared);
    // The file may grow while we read: the limit holds on the bytes read.
    QByteArray block(kFileBlockBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(block.data(), block.size());
        if (got < 0)
            return false;
        if (got == 0)
            break;
        if (data.size() + got > kMaxReadBytes)
            return false;
        data.append(block.constData(), got);
    }
    *content = std::move(data);
    return true;
}
