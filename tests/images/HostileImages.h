#pragma once

// Pictures made to cost Qt's readers far more than their size, or to claim
// sizes no decode should allocate: for the tests of the header reading, the
// checked decode, the comic reader and the entry images.

#include "CostlyRows.h"
#include "TestSupport.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace HostileImages {

inline QByteArray svgRoot(const QByteArray &attributes, const QByteArray &body)
{
    return "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
           "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"200\" height=\"100\" "
        + attributes + ">" + body + "</svg>\n";
}

// A root element of `count` attributes: Qt checks each against all before.
inline QByteArray svgOfRootAttributes(int count)
{
    QByteArray attributes;
    for (int i = 0; i < count; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"1\"";
    return svgRoot(attributes, "<rect width=\"10\" height=\"10\"/>");
}

inline QByteArray svgOfDepth(int depth)
{
    return svgRoot({},
        QByteArray("<g>").repeated(depth) + "<rect width=\"10\" height=\"10\"/>"
            + QByteArray("</g>").repeated(depth));
}

// `count` rectangles each covering the whole picture.
inline QByteArray svgOfWholeRects(int count)
{
    return svgRoot(
        {}, QByteArray("<rect width=\"200\" height=\"100\" opacity=\"0.5\"/>").repeated(count));
}

// Each group draws the one before it ten times: 10^levels rectangles.
inline QByteArray svgOfNestedUses(int levels)
{
    QByteArray body = "<defs><g id=\"g0\"><rect width=\"200\" height=\"100\"/></g>";
    for (int level = 1; level <= levels; ++level) {
        body += "<g id=\"g" + QByteArray::number(level) + "\">";
        for (int i = 0; i < 10; ++i)
            body += "<use xlink:href=\"#g" + QByteArray::number(level - 1) + "\"/>";
        body += "</g>";
    }
    return svgRoot({}, body + "</defs><use xlink:href=\"#g" + QByteArray::number(levels) + "\"/>");
}

// Rules that every element is tried against.
inline QByteArray svgOfStyleRules(int rules, int elements)
{
    QByteArray style = "<style>";
    for (int i = 0; i < rules; ++i)
        style += ".c" + QByteArray::number(i) + " { fill: red }\n";
    return svgRoot(
        {}, style + "</style>" + QByteArray("<rect width=\"2\" height=\"2\"/>").repeated(elements));
}

inline QByteArray svgWithImage(const QByteArray &reference)
{
    return svgRoot({}, "<image width=\"20\" height=\"10\" xlink:href=\"" + reference + "\"/>");
}

inline QByteArray dataUri(const char *type, const QByteArray &bytes)
{
    return QByteArray("data:") + type + ";base64," + bytes.toBase64();
}

// A PNG whose header claims `size`: its pixels are those of a tiny one.
inline QByteArray pngClaiming(QSize size)
{
    QByteArray png = TestSupport::pngBytes(QSize(2, 2));
    png.replace(16, 4, CostlyRows::detail::bigEndian(quint32(size.width())));
    png.replace(20, 4, CostlyRows::detail::bigEndian(quint32(size.height())));
    png.replace(29, 4, CostlyRows::detail::bigEndian(CostlyRows::detail::crc32(png.mid(12, 17))));
    return png;
}

// A grey PNG of `size`, interlaced or not, whose data inflates to its rows
// and `surplus` zero bytes after them, split into `chunks` IDAT chunks.
inline QByteArray pngOfRows(QSize size, bool interlaced, qint64 surplus, int chunks = 1)
{
    using CostlyRows::detail::bigEndian;
    using CostlyRows::detail::crc32;
    const auto chunk = [](const QByteArray &kind, const QByteArray &data) {
        return bigEndian(quint32(data.size())) + kind + data + bigEndian(crc32(kind + data));
    };
    QByteArray rows;
    const auto addRows = [&rows](int width, int height, int y0) {
        for (int y = 0; width > 0 && y < height; ++y) {
            rows += '\0';
            for (int x = 0; x < width; ++x)
                rows += char((x * 7 + (y + y0) * 13) & 0xff);
        }
    };
    if (!interlaced) {
        addRows(size.width(), size.height(), 0);
    } else {
        constexpr int kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (int pass = 0; pass < 7; ++pass) {
            const auto &p = kPasses[pass];
            addRows((size.width() - p[0] + p[2] - 1) / p[2],
                (size.height() - p[1] + p[3] - 1) / p[3], pass);
        }
    }
    const QByteArray deflated = qCompress(rows + QByteArray(surplus, '\0'), 9).mid(4);
    QByteArray header = bigEndian(quint32(size.width())) + bigEndian(quint32(size.height()));
    header += QByteArray("\x08\x00\x00\x00", 4) + char(interlaced ? 1 : 0);
    QByteArray png = QByteArray("\x89PNG\r\n\x1a\n") + chunk("IHDR", header);
    const qsizetype piece = (deflated.size() + chunks - 1) / chunks;
    for (qsizetype at = 0; at < deflated.size(); at += piece)
        png += chunk("IDAT", deflated.mid(at, piece));
    return png + chunk("IEND", {});
}

// A JPEG whose frame header claims `size`.
inline QByteArray jpegClaiming(QSize size)
{
    QImage image(QSize(16, 16), QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray jpeg = TestSupport::encodedImage(image, "JPEG");
    const qsizetype frame = jpeg.indexOf("\xff\xc0");
    jpeg[frame + 5] = char(size.height() >> 8);
    jpeg[frame + 6] = char(size.height() & 0xff);
    jpeg[frame + 7] = char(size.width() >> 8);
    jpeg[frame + 8] = char(size.width() & 0xff);
    return jpeg;
}

// A grey progressive JPEG of `size` made of `scans` scans that hold no
// coded data: libjpeg goes over every block for each, however empty.
inline QByteArray jpegOfEmptyScans(QSize size, int scans)
{
    const auto segment = [](char marker, const QByteArray &payload) {
        return QByteArray("\xff", 1) + marker + char((payload.size() + 2) >> 8)
            + char((payload.size() + 2) & 0xff) + payload;
    };
    const QByteArray quantization = segment('\xdb', QByteArray(1, '\0') + QByteArray(64, 1));
    QByteArray frame("\x08", 1);
    frame += char(size.height() >> 8);
    frame += char(size.height() & 0xff);
    frame += char(size.width() >> 8);
    frame += char(size.width() & 0xff);
    frame += QByteArray("\x01\x01\x11\x00", 4);
    // One code, of one bit, for DC differences of zero.
    const QByteArray table = segment('\xc4', QByteArray("\x00\x01", 2) + QByteArray(16, '\0'));
    const QByteArray scan = segment('\xda', QByteArray("\x01\x01\x00\x00\x00\x00", 6));
    return QByteArray("\xff\xd8", 2) + quantization + segment('\xc2', frame) + table
        + scan.repeated(scans) + QByteArray("\xff\xd9", 2);
}

// A GIF of one picture of `size`, its screen too, in red, green, blue and
// white, drawn by LZW `codes` of a minimum size of 2 (4 clears the table,
// 5 ends the picture), each written at the width the decoder reads it.
inline QByteArray gifOfCodes(QSize size, const QList<int> &codes)
{
    QByteArray data;
    quint32 bits = 0;
    int pending = 0;
    int width = 3;
    int next = 6;
    bool first = true;
    for (const int code : codes) {
        bits |= quint32(code) << pending;
        for (pending += width; pending >= 8; pending -= 8, bits >>= 8)
            data += char(bits & 0xff);
        if (code == 4) {
            width = 3;
            next = 6;
            first = true;
        } else if (!std::exchange(first, false) && next < 4096 && ++next == 1 << width
            && width < 12) {
            ++width;
        }
    }
    if (pending > 0)
        data += char(bits & 0xff);
    const auto little
        = [](int value) { return QByteArray(1, char(value & 0xff)) + char(value >> 8); };
    QByteArray gif
        = "GIF89a" + little(size.width()) + little(size.height()) + QByteArray("\x81\x00\x00", 3);
    gif += QByteArray::fromHex("ff000000ff000000ffffffff");
    gif += "," + little(0) + little(0) + little(size.width()) + little(size.height()) + '\0';
    gif += '\2';
    for (qsizetype at = 0; at < data.size(); at += 255)
        gif += char(std::min<qsizetype>(255, data.size() - at)) + data.mid(at, 255);
    return gif + '\0' + ';';
}

// Codes that draw runs of one colour, each a pixel longer than the one
// before: 1, 2, 3, ... `runs` of them after the table is cleared.
inline QList<int> growingRuns(int runs)
{
    QList<int> codes {4, 0};
    for (int code = 6; code < 6 + runs - 1; ++code)
        codes.append(code);
    return codes;
}

// The smallest GIF there is, its screen claiming `size`.
inline QByteArray gifClaiming(QSize size)
{
    QByteArray gif
        = QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");
    gif[6] = char(size.width() & 0xff);
    gif[7] = char(size.width() >> 8);
    gif[8] = char(size.height() & 0xff);
    gif[9] = char(size.height() >> 8);
    return gif;
}

} // namespace HostileImages
