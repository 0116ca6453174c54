#include "ImageHeader.h"

#include <QBuffer>
#include <QImageReader>
#include <QRectF>
#include <QStringView>
#include <QXmlStreamReader>

#include <optional>

#include <zlib.h>

namespace ImageHeader {

namespace {

using Status = Reading::Status;

// Past the first bytes, what Qt's readers would need of a format they
// detect but could not size is read in steps of this factor.
constexpr qint64 kGrowth = 16;

Reading sized(QSize size)
{
    if (size.width() <= 0 || size.height() <= 0)
        return {};
    return {Status::Sized, size, 0};
}

Reading needMore(qint64 needed, bool whole)
{
    return whole ? Reading() : Reading {Status::NeedMore, {}, needed};
}

quint32 bigEndian32(const QByteArray &b, qsizetype at)
{
    return quint32(quint8(b[at])) << 24 | quint32(quint8(b[at + 1])) << 16
        | quint32(quint8(b[at + 2])) << 8 | quint32(quint8(b[at + 3]));
}

quint32 bigEndian16(const QByteArray &b, qsizetype at)
{
    return quint32(quint8(b[at])) << 8 | quint32(quint8(b[at + 1]));
}

// ---- PNG: the header chunk, first after the signature ----

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
constexpr qsizetype kPngHeaderEnd = 33; // signature, length, type, 13 bytes, CRC
// What libpng accepts unless told otherwise.
constexpr quint32 kPngMaxSide = 1000000;

bool isPngDepth(int type, int depth)
{
    switch (type) {
    case 0:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

Reading readPng(const QByteArray &b, bool whole)
{
    if (b.size() < kPngHeaderEnd)
        return needMore(kPngHeaderEnd, whole);
    // libpng refuses a first chunk that is not a sound header.
    if (bigEndian32(b, 8) != 13 || b.mid(12, 4) != "IHDR"
        || quint32(::crc32(0L, reinterpret_cast<const Bytef *>(b.constData() + 12), 17))
            != bigEndian32(b, 29))
        return {};
    const quint32 width = bigEndian32(b, 16);
    const quint32 height = bigEndian32(b, 20);
    const int depth = quint8(b[24]);
    const int type = quint8(b[25]);
    if (width > kPngMaxSide || height > kPngMaxSide || !isPngDepth(type, depth) || b[26] != 0
        || b[27] != 0 || quint8(b[28]) > 1)
        return {};
    return sized(QSize(int(width), int(height)));
}

// ---- JPEG: the first frame header, after the segments before it ----

// libjpeg's largest side.
constexpr quint32 kJpegMaxSide = 65500;

bool isFrameMarker(int marker)
{
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

Reading readJpeg(const QByteArray &b, bool whole)
{
    qsizetype at = 2;
    for (;;) {
        // libjpeg skips stray bytes before a marker, and fill bytes.
        while (at < b.size() && quint8(b[at]) != 0xff)
            ++at;
        while (at < b.size() && quint8(b[at]) == 0xff)
            ++at;
        if (at >= b.size())
            return needMore(at + 2, whole);
        const int marker = quint8(b[at++]);
        if ((marker >= 0xd0 && marker <= 0xd7) || marker == 0x01)
            continue; // no length
        // A second start, the end or a scan before any frame: no image.
        if (marker == 0xd8 || marker == 0xd9 || marker == 0xda)
            return {};
        if (at + 2 > b.size())
            return needMore(at + 2, whole);
        const quint32 length = bigEndian16(b, at);
        if (length < 2)
            return {};
        if (isFrameMarker(marker)) {
            if (length < 8)
                return {};
            if (at + 7 > b.size())
                return needMore(at + 7, whole);
            const quint32 height = bigEndian16(b, at + 3);
            const quint32 width = bigEndian16(b, at + 5);
            if (width > kJpegMaxSide || height > kJpegMaxSide)
                return {};
            return sized(QSize(int(width), int(height)));
        }
        at += length;
    }
}

// ---- SVG: the root element's width, height and viewBox ----

// A length as Qt's SVG reader reads it: a number and its unit, in pixels
// unless a percentage.
struct Length
{
    double value = 0.0;
    bool percent = false;
};

// The text as one decimal number, with an optional sign and exponent.
std::optional<double> wholeNumber(QStringView text)
{
    qsizetype end = 0;
    const auto digits = [&] {
        const qsizetype from = end;
        while (end < text.size() && text[end].isDigit())
            ++end;
        return end > from;
    };
    if (end < text.size() && (text[end] == u'+' || text[end] == u'-'))
        ++end;
    bool any = digits();
    if (end < text.size() && text[end] == u'.') {
        ++end;
        any = digits() || any;
    }
    if (any && end < text.size() && (text[end] == u'e' || text[end] == u'E')) {
        ++end;
        if (end < text.size() && (text[end] == u'+' || text[end] == u'-'))
            ++end;
        any = digits();
    }
    if (!any || end != text.size())
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

std::optional<Length> parseLength(QStringView text)
{
    text = text.trimmed();
    struct Unit
    {
        const char *suffix;
        double pixels; // 0: a percentage
    };
    // Qt 6.4 counts points and picas as pixels.
    static const Unit kUnits[] = {{"%", 0.0}, {"px", 1.0}, {"pc", 1.0}, {"pt", 1.0},
        {"mm", 3.543307}, {"cm", 35.43307}, {"in", 90.0}};
    double scale = 1.0;
    bool percent = false;
    for (const Unit &unit : kUnits) {
        if (text.endsWith(QLatin1String(unit.suffix))) {
            text.chop(qsizetype(qstrlen(unit.suffix)));
            percent = unit.pixels == 0.0;
            scale = percent ? 1.0 : unit.pixels;
            break;
        }
    }
    // The rest is the number, whole: "12em" is no length.
    const std::optional<double> number = wholeNumber(text.trimmed());
    if (!number)
        return std::nullopt;
    return Length {*number * scale, percent};
}

std::optional<QRectF> parseViewBox(QStringView text)
{
    QList<QStringView> values;
    qsizetype from = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool separator = i == text.size() || text[i] == u' ' || text[i] == u','
            || text[i] == u'\t' || text[i] == u'\r' || text[i] == u'\n';
        if (separator && from >= 0) {
            values.append(text.sliced(from, i - from));
            from = -1;
        } else if (!separator && from < 0) {
            from = i;
        }
    }
    if (values.size() != 4)
        return std::nullopt;
    double numbers[4] {};
    for (int k = 0; k < 4; ++k) {
        const std::optional<Length> length = parseLength(values.at(k));
        numbers[k] = length ? length->value : 0.0;
    }
    return QRectF(numbers[0], numbers[1], numbers[2], numbers[3]);
}

// What QSvgTinyDocument::size() gives, when the root tells it.
Reading svgRootSize(const QXmlStreamAttributes &attributes)
{
    const auto side = [&attributes](QLatin1String name) -> std::optional<Length> {
        const QStringView value = attributes.value(name);
        if (value.isEmpty())
            return std::nullopt;
        // A length that does not read as one counts as 0, as Qt counts it.
        return parseLength(value).value_or(Length());
    };
    const std::optional<Length> width = side(QLatin1String("width"));
    const std::optional<Length> height = side(QLatin1String("height"));
    const std::optional<QRectF> viewBox = parseViewBox(attributes.value(QLatin1String("viewBox")));
    // Qt keeps the sides as whole pixels (or whole percentages).
    const int w = width ? int(width->value) : -1;
    const int h = height ? int(height->value) : -1;
    if (w <= 0 || h <= 0)
        return viewBox ? sized(viewBox->size().toSize()) : Reading();
    const bool percent = (width && width->percent) || (height && height->percent);
    if (!percent)
        return sized(QSize(w, h));
    if (!viewBox)
        return {}; // a percentage of what the drawing covers
    return sized(QSize(width->percent ? qRound(0.01 * w * viewBox->width()) : w,
        height->percent ? qRound(0.01 * h * viewBox->height()) : h));
}

bool looksLikeXml(const QByteArray &b)
{
    qsizetype at = b.startsWith("\xef\xbb\xbf") ? 3 : 0;
    while (at < b.size() && (b[at] == ' ' || b[at] == '\t' || b[at] == '\r' || b[at] == '\n'))
        ++at;
    return at < b.size() && b[at] == '<';
}

Reading readSvg(const QByteArray &b, bool whole)
{
    QXmlStreamReader xml(b);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() != QLatin1String("svg"))
            return {};
        return svgRootSize(xml.attributes());
    }
    if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError)
        return needMore(b.size() * kGrowth, whole);
    return {};
}

// ---- Any other format: Qt's reader, on the bytes at hand ----

Reading readOther(const QByteArray &b, bool whole)
{
    // Too few bytes to tell the format by.
    constexpr qsizetype kEnoughToDetect = 64;
    if (b.size() < kEnoughToDetect && !whole)
        return needMore(kEnoughToDetect, whole);
    QByteArray bytes = b;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.width() > 0 && size.height() > 0)
        return sized(size);
    // A format it does not know, or a header that says no size.
    if (reader.format().isEmpty() || whole)
        return {};
    return needMore(b.size() * kGrowth, whole);
}

} // namespace

Reading read(const QByteArray &bytes, bool whole)
{
    if (bytes.isEmpty())
        return needMore(1, whole);
    const QByteArray png = QByteArray::fromRawData(kPngSignature, 8);
    if (bytes.startsWith(png))
        return readPng(bytes, whole);
    if (bytes.size() < 8 && png.startsWith(bytes))
        return needMore(kPngHeaderEnd, whole);
    if (bytes.startsWith("\xff\xd8"))
        return readJpeg(bytes, whole);
    if (looksLikeXml(bytes))
        return readSvg(bytes, whole);
    return readOther(bytes, whole);
}

} // namespace ImageHeader
