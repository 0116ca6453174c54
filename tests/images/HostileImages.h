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
