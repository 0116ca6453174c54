#pragma once

// Where the web image provider keeps downloaded images between runs: the
// bytes as the server sent them, one entry per key. Keys are file names made
// by WebImageProvider::cacheKey. Shared by its users through a shared pointer.

#include <QByteArray>
#include <QString>

class IWebImageStorage
{
public:
    virtual ~IWebImageStorage() = default;

    virtual bool contains(const QString &key) const = 0;
    // The stored bytes; empty when there are none.
    virtual QByteArray read(const QString &key) const = 0;
    // Replaces what key holds with data in one step; false when nothing was stored.
    virtual bool write(const QString &key, const QByteArray &data) = 0;
};
