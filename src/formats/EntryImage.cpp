/*
 * Turns one entry of a byte source into a picture or into its pixel size. loadEntryImage reads the
 * whole entry, decodes it and scales it with scaleToFit. entryImageSize instead reads growing
 * prefixes through the caller's read function and asks the header reader for a size after each
 * one. It charges every read against an allowance that a caller can share across many pages.
 */
#include "EntryImage.h"

#include "ImageDecode.h"
#include "ImageHeader.h"
#include "SvgCheck.h"

#include <algorithm>
#include <limits>

namespace {

QImage fail(QString *errorString, const QString &message)
{
    if (errorString)
        *errorString = message;
    return QImage();
}

} // namespace

QImage scaleToFit(QImage image, const QSize &size)
{
    if (image.isNull())
        return image;
    const bool width = size.width() > 0;
    const bool height = size.height() > 0;
    if (width && height)
        return image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (height)
        return image.scaledToHeight(size.height(), Qt::SmoothTransformation);
    if (width)
        return image.scaledToWidth(size.width(), Qt::SmoothTransformation);
    return image;
}

QImage loadEntryImage(
    IByteSource &source, const QString &entry, const QSize &requestedSize, QString *errorString)
{
    if (entry.isEmpty())
        return fail(errorString, QStringLiteral("No entry in image request"));
    const QByteArray bytes = source.readEntry(entry);
    if (bytes.isEmpty())
        return fail(errorString, QStringLiteral("Entry missing or empty: ") + entry);
    const QImage image = ImageDecode::decode(bytes);
    if (image.isNull())
        return fail(errorString, QStringLiteral("Cannot decode image: ") + entry);
    return scaleToFit(image, requestedSize);
}

std::optional<QSize> entryImageSize(const EntryPartRead &read, SizingAllowance *allowance)
{
    const QSize unknown(-1, -1);
    SizingAllowance unbounded {
        std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max()};
    // With no allowance given, both limits are the largest qint64, so only the size bounds below
    // end the loop.
    SizingAllowance &left = allowance ? *allowance : unbounded;
    // Headers sit at the start: most images are sized by their first bytes.
    for (qint64 limit = 16 * 1024;;) {
        // Checked before reading, since the next read may cost up to limit bytes.
        if (left.headerBytes < limit)
            return unknown;
        const EntryRead part = read(limit);
        left.headerBytes -= part.bytes.size();
        if (part.bytes.isEmpty())
            return part.status == EntryRead::Missing ? std::nullopt : std::optional(unknown);
        if (part.status == EntryRead::Damaged)
            return unknown;
        const bool whole = part.status == EntryRead::Complete;
        // A drawing that sizes itself is read whole, within the SVG bound,
        // and sized by Qt's renderer.
        const bool drawing = whole && ImageHeader::formatOf(part.bytes) == ImageHeader::Format::Svg;
        // An SVG read whole also charges its bytes against the drawing allowance; once that goes
        // below zero, the entry is left unsized.
        if (drawing && (left.drawingBytes -= part.bytes.size()) < 0)
            return unknown;
        const ImageHeader::Reading header = ImageHeader::read(part.bytes, whole);
        if (header.status == ImageHeader::Reading::Sized)
            return header.size;
        if (header.status != ImageHeader::Reading::NeedMore)
            return unknown;
        const bool drawingNext = header.needed == ImageHeader::kWholeFile;
        const qint64 bound = drawingNext ? SvgCheck::kMaxBytes : kMaxImageHeaderBytes;
        if (limit >= bound || (drawingNext && left.drawingBytes <= 0))
            return unknown;
        // The limit grows sixteenfold, or straight to what the header asked for, capped at the
        // bound: 16 KiB, then 256 KiB, 4 MiB and 32 MiB for a long JPEG header.
        limit = std::min(std::max(limit * 16, header.needed), bound);
    }
}
