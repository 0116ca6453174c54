#pragma once

// Writes the small files tests and benchmarks make their books from.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace FileFixture {

// Creates (or replaces) the file at path with data; false when it cannot.
inline bool write(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The same, giving back the path, or an empty one when it cannot be written.
inline QString writeAt(const QString &path, const QByteArray &data)
{
    return write(path, data) ? path : QString();
}

} // namespace FileFixture
