#pragma once

// Where layout gets image sizes and painting gets image pixels. Called at the
// same time from the GUI thread, pool threads and the render thread, so an
// implementation must be safe for concurrent calls. Not const: implementations
// may cache.

#include <QImage>
#include <QObject>
#include <QSizeF>
#include <QString>

// Announces that a picture a resolver could not give at once (a web image on
// its way) is now in its caches, so that layout can measure it again and
// painting can draw it. Owned by its resolver; emitted from any thread, so
// receivers on the GUI thread get it queued.
class ImageArrivalNotifier : public QObject
{
    Q_OBJECT

signals:
    void imageArrived(const QString &url);
};

class IBookImageResolver
{
public:
    virtual ~IBookImageResolver() = default;

    // The decoded image for an image URL; a null image when there is none.
    virtual QImage resolveImage(const QString &url) = 0;

    // The image's pixel size; a width or height not greater than 0 means unknown.
    virtual QSizeF imageSize(const QString &url) = 0;

    // Whether imageSize() answers from what the resolver holds, without
    // reading anything: layout's estimate counts the others' reads.
    virtual bool knowsSize(const QString &url)
    {
        Q_UNUSED(url);
        return false;
    }

    // Null for a resolver whose answers are final at once.
    virtual ImageArrivalNotifier *arrivalNotifier() { return nullptr; }
};
