#pragma once

// Writes small zip archives for tests and benchmarks through minizip.
// Entries are stored uncompressed by default, as comic archives usually are.
// Needs minizip's include folder (PkgConfig::MINIZIP).

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <zip.h>

namespace ZipFixture {

enum class Method { Stored, Deflated };

// Creates (or replaces) the archive at path with the entries in order.
inline bool write(const QString &path, const QList<QPair<QString, QByteArray>> &entries,
    Method method = Method::Stored)
{
    zipFile zip = zipOpen64(path.toUtf8().constData(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    const int compression = method == Method::Deflated ? Z_DEFLATED : 0;
    const int level = method == Method::Deflated ? Z_DEFAULT_COMPRESSION : 0;
    bool ok = true;
    for (const auto &[name, data] : entries) {
        zip_fileinfo info {};
        ok = ok
            && zipOpenNewFileInZip64(zip, name.toUtf8().constData(), &info, nullptr, 0, nullptr, 0,
                   nullptr, compression, level, data.size() > 0xffffffffLL ? 1 : 0)
                == ZIP_OK
            && zipWriteInFileInZip(zip, data.constData(), unsigned(data.size())) == ZIP_OK
            && zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

} // namespace ZipFixture
