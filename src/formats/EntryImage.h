#pragma once

// Pictures stored inside books, decoded with Qt Gui alone: read one entry of
// an opened byte source, decode it (ImageDecode: checked first) and scale it
// to a requested size, or read its size from its header. The Qt Quick image
// providers answer with these, the comic reader and the image resolver size
// pages and pictures with them, and tools and tests use them without Qt
// Quick.

#include "IByteSource.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

// image scaled to fit size with its aspect ratio, enlarged or reduced; a
// width or height of 0 or less is free; a size with neither leaves it as is.
QImage scaleToFit(QImage image, const QSize &size);

// One entry of an opened source, decoded (format found from the content) and
// scaled to requestedSize; null on any failure, with the reason in
// *errorString when it is given.
QImage loadEntryImage(IByteSource &source, const QString &entry, const QSize &requestedSize,
    QString *errorString = nullptr);

// A JPEG may put this much metadata before its frame header; past it, and
// past an SVG's bound, an image has no size.
constexpr qint64 kMaxImageHeaderBytes = qint64(32) * 1024 * 1024;

// At most `limit` bytes from the start of one entry.
using EntryPartRead = std::function<EntryRead(qint64 limit)>;

// What the sizes one open reads may cost together: bytes read from entries
// for their headers, and bytes of SVG drawings read whole for Qt's renderer
// to size (about a second for every four megabytes). A page past either is
// left unsized. Real comics read some kilobytes a page.
struct SizingAllowance
{
    qint64 headerBytes = qint64(256) * 1024 * 1024;
    qint64 drawingBytes = qint64(8) * 1024 * 1024;
};

// The pixel size of the image in an entry from its header (ImageHeader),
// reading a little of it first and more only while the header runs on;
// -1 by -1 when it tells none, the image is refused or `allowance` (when
// given) is spent. Nothing when the entry cannot be read at all (missing,
// or no book to read it from).
std::optional<QSize> entryImageSize(
    const EntryPartRead &read, SizingAllowance *allowance = nullptr);
