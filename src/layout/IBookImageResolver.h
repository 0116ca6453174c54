#pragma once

// Where layout gets image sizes and painting gets image pixels. Called at the
// same time from the GUI thread, pool threads and the render thread, so an
// implementation must be safe for concurrent calls; a call may block while an
// image is fetched. Not const: implementations may cache.

#include <QImage>
#include <QSizeF>
#include <QString>

class IBookImageResolver
{
public:
    virtual ~IBookImageResolver() = default;

    // The decoded image for an image URL; a null image when there is none.
    virtual QImage resolveImage(const QString &url) = 0;

    // The image's pixel size; a width or height not greater than 0 means unknown.
    virtual QSizeF imageSize(const QString &url) = 0;
};
