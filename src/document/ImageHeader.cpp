#include "ImageHeader.h"

#include "MarkupScan.h"
#include "SvgCheck.h"
#include "XmlLimits.h"

#include <QBuffer>
#include <QImageReader>
#include <QRectF>
#include <QStringView>
#include <QXmlStreamReader>

#include <cmath>
#include <optional>

#include <zlib.h>

namespace ImageHeader {

namespace {

using Status = Reading::Status;

// Past the first bytes, what an SVG's root needs is read in steps of this
// factor.
constexpr qint64 kGrowth = 16;

Reading sized(QSize size)
{
    if (size.width() <= 0 || size.height() <= 0 || !withinPixelBound(size))
        return {};
    return {Status::Sized, size, 0};
}

// A side Qt keeps as an int, truncated or rounded; nothing when out of range
// (Qt's own conversion is undefined there, and gives no size on this machine).
std::optional<int> side(double value, bool round)
{
    const double whole = round ? std::floor(value + 0.5) : std::trunc(value);
    if (!(whole >= double(std::numeric_limits<int>::min())
            && whole <= double(std::numeric_limits<int>::max())))
        return std::nullopt;
    return int(whole);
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

quint32 littleEndian(const QByteArray &b, qsizetype at, int bytes)
{
    quint32 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | quint8(b[at + i]);
    return value;
}

// ---- PNG: the header chunk, first after the signature ----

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

// The frames libjpeg decodes: baseline, extended and progressive, Huffman or
// arithmetic coded. Its other frames (lossless, hierarchical) it refuses.
bool isFrameMarker(int marker)
{
    return marker == 0xc0 || marker == 0xc1 || marker == 0xc2 || marker == 0xc9 || marker == 0xca;
}

// The segments libjpeg reads, or skips by their length, before a frame: the
// frames it decodes, tables, restart interval, line count, application data
// and comments. Any other marker there stops it.
bool isKnownSegment(int marker)
{
    return isFrameMarker(marker) || marker == 0xc4 || marker == 0xcc
        || (marker >= 0xdb && marker <= 0xdd) || (marker >= 0xe0 && marker <= 0xef)
        || marker == 0xfe;
}

// Segments whose length libjpeg takes as zero when it is below the two bytes
// of the length itself, where it refuses every other.
bool toleratesShortLength(int marker)
{
    return (marker >= 0xe0 && marker <= 0xef) || marker == 0xfe || marker == 0xdc;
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
        if (marker == 0x00)
            continue; // a stuffed zero among stray bytes: no marker
        if ((marker >= 0xd0 && marker <= 0xd7) || marker == 0x01)
            continue; // no length
        // A second start, the end, a scan before any frame, a frame libjpeg
        // refuses or a marker it does not know: no image.
        if (!isKnownSegment(marker))
            return {};
        if (at + 2 > b.size())
            return needMore(at + 2, whole);
        const quint32 length = bigEndian16(b, at);
        if (length < 2 && toleratesShortLength(marker)) {
            at += 2;
            continue;
        }
        if (length < 2 || (marker == 0xdd && length != 4))
            return {}; // a restart interval is two bytes
        if (isFrameMarker(marker)) {
            if (at + 8 > b.size())
                return needMore(at + 8, whole);
            const quint32 height = bigEndian16(b, at + 3);
            const quint32 width = bigEndian16(b, at + 5);
            // libjpeg wants three bytes for each of the components it names.
            const int components = quint8(b[at + 7]);
            if (length != quint32(8 + 3 * components) || width > kJpegMaxSide
                || height > kJpegMaxSide)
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

// The number at the start of the text, as Qt's SVG reader takes it: a sign,
// digits, a point and digits, and an exponent, whatever follows ("12abc" is
// 12). No digits read as 0, and so does an exponent without digits ("100em"
// is "100e" and then nothing) and a number outside a float's normal range.
double leadingNumber(QStringView text)
{
    constexpr qsizetype kMostCharacters = 255; // what Qt copies of a number
    QByteArray number;
    qsizetype at = 0;
    const auto room = [&] { return at < text.size() && number.size() < kMostCharacters; };
    const auto takeOne = [&](char16_t a, char16_t b) {
        if (room() && (text[at] == a || text[at] == b))
            number += char(text[at++].unicode());
    };
    const auto takeDigits = [&] {
        while (room() && text[at] >= u'0' && text[at] <= u'9')
            number += char(text[at++].unicode());
    };
    if (room() && text[at] == u'+')
        ++at;
    else
        takeOne(u'-', u'-');
    takeDigits();
    takeOne(u'.', u'.');
    takeDigits();
    if (room() && (text[at] == u'e' || text[at] == u'E')) {
        number += 'e';
        ++at;
        takeOne(u'-', u'+');
        takeDigits();
    }
    bool ok = false;
    const double value = number.toDouble(&ok);
    // Qt's reader reads a number outside a float's normal range as 0.
    const double size = std::abs(value);
    return ok && size >= double(std::numeric_limits<float>::min())
            && size <= double(std::numeric_limits<float>::max())
        ? value
        : 0.0;
}

Length parseLength(QStringView text)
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
    return Length {leadingNumber(text) * scale, percent};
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
    for (int k = 0; k < 4; ++k)
        numbers[k] = parseLength(values.at(k)).value;
    return QRectF(numbers[0], numbers[1], numbers[2], numbers[3]);
}

// What QSvgTinyDocument::size() gives, when the root tells it; nothing when
// the root leaves it to the drawing.
std::optional<Reading> svgRootSize(const QXmlStreamAttributes &attributes)
{
    const auto length = [&attributes](QLatin1String name) -> std::optional<Length> {
        const QStringView value = attributes.value(name);
        if (value.isEmpty())
            return std::nullopt;
        return parseLength(value);
    };
    const std::optional<Length> width = length(QLatin1String("width"));
    const std::optional<Length> height = length(QLatin1String("height"));
    std::optional<QRectF> viewBox = parseViewBox(attributes.value(QLatin1String("viewBox")));
    // Qt takes a box of no width and no height for none, and the drawing's.
    if (viewBox && viewBox->isNull())
        viewBox.reset();
    // Qt keeps the sides as whole pixels (or whole percentages).
    const std::optional<int> w = width ? side(width->value, false) : -1;
    const std::optional<int> h = height ? side(height->value, false) : -1;
    if (!w || !h || *w <= 0 || *h <= 0) {
        if (!viewBox)
            return std::nullopt;
        const std::optional<int> boxWidth = side(viewBox->width(), true);
        const std::optional<int> boxHeight = side(viewBox->height(), true);
        return boxWidth && boxHeight ? sized(QSize(*boxWidth, *boxHeight)) : Reading();
    }
    const bool percent = width->percent || height->percent;
    if (!percent)
        return sized(QSize(*w, *h));
    if (!viewBox)
        return std::nullopt; // a percentage of what the drawing covers
    const std::optional<int> pw = width->percent ? side(0.01 * *w * viewBox->width(), true) : w;
    const std::optional<int> ph = height->percent ? side(0.01 * *h * viewBox->height(), true) : h;
    return pw && ph ? sized(QSize(*pw, *ph)) : Reading();
}

bool looksLikeXml(QByteArrayView b)
{
    qsizetype at = b.startsWith("\xef\xbb\xbf") ? 3 : 0;
    while (at < b.size() && (b[at] == ' ' || b[at] == '\t' || b[at] == '\r' || b[at] == '\n'))
        ++at;
    return at < b.size() && b[at] == '<';
}

// A drawing that sizes itself: Qt's renderer sizes it, on a whole file that
// the check passed.
Reading svgDrawingSize(const QByteArray &b, bool whole)
{
    if (!whole)
        return needMore(kWholeFile, whole);
    if (!SvgCheck::drawingCost(b))
        return {};
    QByteArray bytes = b;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "svg");
    reader.setAutoDetectImageFormat(false);
    return sized(reader.size());
}

// The root's start tag, found by a scan: Qt's reader then reads no more
// than the prolog and that tag, whose attributes the scan has counted.
Reading readSvg(const QByteArray &b, bool whole)
{
    const QString text = XmlLimits::markupText(b);
    MarkupScan::Scanner scanner(text);
    MarkupScan::Piece piece;
    XmlLimits::ScanBound bound;
    while (scanner.next(&piece)) {
        // A root cut short may be too wide already: no need to read on.
        if (piece.to < 0)
            return piece.attributes > XmlLimits::kMaxElementAttributes
                ? Reading()
                : needMore(b.size() * kGrowth, whole);
        bound.take(piece);
        if (piece.kind == MarkupScan::Kind::EndTag || piece.kind == MarkupScan::Kind::Declaration)
            return {};
        if (piece.kind != MarkupScan::Kind::StartTag && piece.kind != MarkupScan::Kind::EmptyTag)
            continue;
        const QStringView name = MarkupScan::tagName(piece.text);
        if (name != u"svg" && !name.endsWith(u":svg"))
            return {};
        const std::optional<XmlLimits::Verdict> verdict = bound.verdict({});
        if (verdict == XmlLimits::Verdict::ElementTooWide
            || verdict == XmlLimits::Verdict::TooManyDefaults)
            return {};
        QXmlStreamReader xml(QStringView(text).first(piece.to).toString());
        while (!xml.atEnd() && xml.readNext() != QXmlStreamReader::StartElement) { }
        if (xml.tokenType() != QXmlStreamReader::StartElement || xml.name() != u"svg")
            return {};
        const std::optional<Reading> root = svgRootSize(xml.attributes());
        return root ? *root : svgDrawingSize(b, whole);
    }
    return needMore(b.size() * kGrowth, whole);
}

// ---- GIF: the logical screen ----

Reading readGif(const QByteArray &b, bool whole)
{
    if (b.size() < 10)
        return needMore(10, whole);
    return sized(QSize(int(littleEndian(b, 6, 2)), int(littleEndian(b, 8, 2))));
}

// ---- WebP: the canvas, from the first chunk ----

Reading readWebP(const QByteArray &b, bool whole)
{
    constexpr qsizetype kHeaderEnd = 30;
    if (b.size() < kHeaderEnd)
        return needMore(kHeaderEnd, whole);
    const QByteArrayView chunk = QByteArrayView(b).sliced(12, 4);
    if (chunk == "VP8X")
        return sized(QSize(int(littleEndian(b, 24, 3)) + 1, int(littleEndian(b, 27, 3)) + 1));
    if (chunk == "VP8L") {
        if (quint8(b[20]) != 0x2f)
            return {};
        const quint32 bits = littleEndian(b, 21, 4);
        return sized(QSize(int(bits & 0x3fff) + 1, int((bits >> 14) & 0x3fff) + 1));
    }
    if (chunk == "VP8 " && QByteArrayView(b).sliced(23, 3) == "\x9d\x01\x2a") {
        return sized(
            QSize(int(littleEndian(b, 26, 2) & 0x3fff), int(littleEndian(b, 28, 2) & 0x3fff)));
    }
    return {};
}

// ---- BMP: the bitmap header after the file header ----

Reading readBmp(const QByteArray &b, bool whole)
{
    constexpr qsizetype kHeaderEnd = 26;
    if (b.size() < kHeaderEnd)
        return needMore(kHeaderEnd, whole);
    const quint32 headerSize = littleEndian(b, 14, 4);
    if (headerSize == 12)
        return sized(QSize(int(littleEndian(b, 18, 2)), int(littleEndian(b, 20, 2))));
    if (headerSize < 40)
        return {};
    // Rows from the top down have a negative height, which Qt gives as it is.
    return sized(QSize(qint32(littleEndian(b, 18, 4)), qint32(littleEndian(b, 22, 4))));
}

} // namespace

Format formatOf(QByteArrayView bytes)
{
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return Format::Png;
    if (bytes.startsWith("\xff\xd8"))
        return Format::Jpeg;
    if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
        return Format::Gif;
    if (bytes.startsWith("RIFF") && bytes.size() >= 12 && bytes.sliced(8, 4) == "WEBP")
        return Format::WebP;
    if (bytes.startsWith("BM"))
        return Format::Bmp;
    if (looksLikeXml(bytes))
        return Format::Svg;
    return Format::None;
}

bool isRaster(Format format)
{
    return format != Format::None && format != Format::Svg;
}

QByteArray qtName(Format format)
{
    switch (format) {
    case Format::Png:
        return "png";
    case Format::Jpeg:
        return "jpeg";
    case Format::Gif:
        return "gif";
    case Format::WebP:
        return "webp";
    case Format::Bmp:
        return "bmp";
    case Format::Svg:
        return "svg";
    case Format::None:
        break;
    }
    return {};
}

bool withinPixelBound(QSize size)
{
    return qint64(size.width()) * size.height() <= kMaxPixels;
}

Reading read(const QByteArray &bytes, bool whole)
{
    // Twelve bytes tell every signature known here.
    constexpr qsizetype kSignatureBytes = 12;
    if (bytes.size() < kSignatureBytes && !whole)
        return needMore(kSignatureBytes, whole);
    switch (formatOf(bytes)) {
    case Format::Png:
        return readPng(bytes, whole);
    case Format::Jpeg:
        return readJpeg(bytes, whole);
    case Format::Gif:
        return readGif(bytes, whole);
    case Format::WebP:
        return readWebP(bytes, whole);
    case Format::Bmp:
        return readBmp(bytes, whole);
    case Format::Svg:
        return readSvg(bytes, whole);
    case Format::None:
        break;
    }
    return {};
}

} // namespace ImageHeader
