#pragma once

// Pictures stored inside books, decoded with Qt Gui alone: read one entry of
// an opened byte source, decode it and scale it to a requested size. The
// Qt Quick image providers answer with these, and tools and tests use them
// without Qt Quick.

#include <QImage>
#include <QSize>
#include <QString>

class IByteSource;

// image scaled to fit size with its aspect ratio, enlarged or reduced; a
// width or height of 0 or less is free; a size with neither leaves it as is.
QImage scaleToFit(QImage image, const QSize &size);

// One entry of an opened source, decoded (format found from the content) and
// scaled to requestedSize; null on any failure, with the reason in
// *errorString when it is given.
QImage loadEntryImage(IByteSource &source, const QString &entry, const QSize &requestedSize,
    QString *errorString = nullptr);
