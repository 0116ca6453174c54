#pragma once

// The format and pixel size of an image from the first bytes of its file,
// as Qt's image readers report them (QImageReader::size()), without the rest
// of the file: layout asks for the sizes of a book's images, and a PNG may
// follow its header with megabytes of private chunks, a JPEG put its frame
// header after long metadata, an SVG describe a drawing of millions of
// commands.
//
// Only the formats books hold are known: PNG, JPEG, GIF, WebP, BMP and SVG,
// each by its signature. Every other format (TIFF, icons, gzipped SVG, ...)
// has no size here, and nothing here or in ImageDecode hands its bytes to Qt.
// An image past the pixel bound has no size either: it is never decoded.
//
// PNG: the header chunk, which must come first. JPEG: the first frame
// header, found by walking the segments before it by their lengths. GIF: the
// logical screen. WebP: the canvas. BMP: the bitmap header. SVG: the root
// element's width, height and viewBox, once a scan has bounded the root;
// a root that sizes itself by what it draws needs the whole file, which
// Qt's renderer then sizes after SvgCheck has passed it.

#include <QByteArray>
#include <QByteArrayView>
#include <QSize>

#include <limits>

namespace ImageHeader {

enum class Format { None, Png, Jpeg, Gif, WebP, Bmp, Svg };

// The format the signature at the start of `bytes` names: at most its first
// 12 bytes count. Svg for bytes that open with markup (after a byte order
// mark and blanks).
Format formatOf(QByteArrayView bytes);
// PNG, JPEG, GIF, WebP or BMP.
bool isRaster(Format format);
// The name Qt's image readers know the format by; empty for None.
QByteArray qtName(Format format);

// The most pixels an image may have to be decoded: what Qt's readers
// allocate by default for an image of four bytes a pixel. Real pictures,
// a comic's page scanned at 600 dpi too, hold fewer.
constexpr qint64 kMaxPixels = qint64(128) * 1024 * 1024 / 4;
bool withinPixelBound(QSize size);

struct Reading
{
    enum Status {
        Sized, // size holds the image's size
        NeedMore, // the header runs past the bytes given: read at least `needed`
        Unsized, // no size can be read from the header, or it is refused
    };
    Status status = Unsized;
    QSize size;
    qint64 needed = 0;
};

// `bytes` are the start of the file; `whole`: they are all of it. An SVG
// sized by its drawing needs the whole file: `needed` is then kWholeFile.
Reading read(const QByteArray &bytes, bool whole);
constexpr qint64 kWholeFile = std::numeric_limits<qint64>::max();

} // namespace ImageHeader
