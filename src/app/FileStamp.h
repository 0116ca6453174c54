#pragma once

// Which file is at a path: a write by any instance of the program replaces
// the settings file by a new one, so a changed stamp means another wrote.

#include <QString>
#include <QtGlobal>

struct FileStamp
{
    bool exists = false;
    qint64 size = 0;
    qint64 modified = 0;
    quint64 node = 0;

    static FileStamp of(const QString &path);

    bool operator==(const FileStamp &other) const = default;
};
