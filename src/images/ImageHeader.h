#pragma once

// The pixel size of an image from the first bytes of its file, as Qt's
// image readers report it (QImageReader::size()), without the rest of the
// file: layout asks for the sizes of a book's images, and a PNG may follow
// its header with megabytes of private chunks, a JPEG put its frame header
// after long metadata, an SVG describe a drawing of millions of commands.
//
// PNG: the header chunk, which must come first. JPEG: the first frame
// header, found by walking the segments before it. SVG: the root element's
// width, height and viewBox, stream-read; a root that sizes itself by what
// it draws has no size here. Any other format: Qt's reader on the bytes at
// hand, whose headers sit at their start.

#include <QByteArray>
#include <QSize>

namespace ImageHeader {

struct Reading
{
    enum Status {
        Sized, // size holds the image's size
        NeedMore, // the header runs past the bytes given: read at least `needed`
        Unsized, // no size can be read from the header
    };
    Status status = Unsized;
    QSize size;
    qint64 needed = 0;
};

// `bytes` are the start of the file; `whole`: they are all of it.
Reading read(const QByteArray &bytes, bool whole);

} // namespace ImageHeader
