#pragma once

// Pictures from books and the web decoded by Qt's image readers, and only
// after the program's own checks: the format their signature names (one of
// ImageHeader's), with Qt's format detection off, so that no other reader
// sees the bytes; a size the header gives within the pixel bound; for an
// SVG, a drawing SvgCheck bounds; for a JPEG, the scans JpegScans bounds;
// for a GIF, the pixels its codes draw (GifData); for a PNG, what its data
// inflates to (PngData).
// Refused bytes decode as unreadable ones do.

#include <QByteArray>
#include <QImage>

namespace ImageDecode {

// Drawing an SVG costs about its elements times its pixels, each element
// painted across the picture at worst: past this many, the drawing is made
// smaller and scaled up to its size.
constexpr qint64 kMaxSvgWork = qint64(1) << 30;

// The whole file's picture at its own size; null when it is refused or does
// not decode.
QImage decode(const QByteArray &bytes);

} // namespace ImageDecode
