/*
 * Decodes an image only after its header and format-specific bounds pass, and returns a null image
 * otherwise. The SVG case shrinks the drawn size when elements times pixels exceed kMaxSvgWork.
 * For example, a cost of 1024 on 2048x2048 allows 1,048,576 pixels, so the scale is 0.5 and the
 * image is drawn at 1024x1024. It is then scaled back up to the header size.
 */
#include "ImageDecode.h"

#include "GifData.h"
#include "ImageHeader.h"
#include "JpegScans.h"
#include "PngData.h"
#include "SvgCheck.h"

#include <QBuffer>
#include <QImageReader>

#include <cmath>

namespace ImageDecode {

QImage decode(const QByteArray &bytes)
{
    const ImageHeader::Format format = ImageHeader::formatOf(bytes);
    // Read as a whole file, so NeedMore cannot come back; any status other than Sized refuses the
    // bytes.
    const ImageHeader::Reading header = ImageHeader::read(bytes, true);
    if (format == ImageHeader::Format::None || header.status != ImageHeader::Reading::Sized)
        return {};
    if (format == ImageHeader::Format::Png && !PngData::withinRows(bytes))
        return {};
    QSize drawn = header.size;
    if (format == ImageHeader::Format::Svg) {
        const std::optional<qint64> cost = SvgCheck::drawingCost(bytes);
        if (!cost)
            return {};
        const double pixels = double(drawn.width()) * drawn.height();
        const double allowed = double(kMaxSvgWork) / double(std::max<qint64>(*cost, 1));
        if (pixels > allowed) {
            const double scale = std::sqrt(allowed / pixels);
            drawn = QSize(
                std::max(1, int(drawn.width() * scale)), std::max(1, int(drawn.height() * scale)));
        }
    }
    QBuffer buffer;
    if (format == ImageHeader::Format::Jpeg)
        buffer.setData(
            JpegScans::withinBound(bytes, qint64(header.size.width()) * header.size.height()));
    else if (format == ImageHeader::Format::Gif)
        buffer.setData(GifData::withinBound(bytes, ImageHeader::kMaxPixels));
    else
        buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, ImageHeader::qtName(format));
    // With detection off, only the reader for the signature's format sees the bytes.
    reader.setAutoDetectImageFormat(false);
    if (drawn != header.size)
        reader.setScaledSize(drawn);
    const QImage image = reader.read();
    // A reader result at another size, such as a shrunk SVG, is stretched to the header size
    // without keeping its aspect ratio.
    if (image.isNull() || image.size() == header.size)
        return image;
    return image.scaled(header.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace ImageDecode
