#pragma once

// Rows that cost far more than their length tells: a span per character,
// each naming a font family the system does not have; images whose headers
// sit before huge private chunks, or a huge drawing; thousands of distinct
// CJK or Hangul characters; words under combining marks. The reading
// model's tests lay them out in memory; bench_hold writes them into books
// and times the program's GUI thread as they come into view.

#include "DocumentModel.h"
#include "RowShapes.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

#include <zlib.h>

namespace CostlyRows {

enum class Row {
    MissingFamilies, // a span per character, each in a family of its own that no system has
    ChunkedPngs, // PNGs with a huge private chunk after their header
    HugeSvg, // one drawing of a huge path
    DrawnSvgs, // SVGs without a size of their own, sized by drawing 95 000 rects each
    DistinctCjk, // CJK characters, none twice
    DistinctHangul, // Hangul syllables, none twice
    CombiningMarks, // words under combining marks
};

// One piece of the row's one paragraph: text in a family (empty: the
// book's own), or the image of an entry of the book.
struct Piece
{
    QString text;
    QString family;
    QString image;
};

struct Spec
{
    QList<Piece> pieces;
    // The entries the images name, and their bytes.
    QList<QPair<QString, QByteArray>> entries;
};

namespace detail {

inline quint32 crc32(const QByteArray &bytes)
{
    return quint32(
        ::crc32(0L, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size())));
}

inline QByteArray bigEndian(quint32 value)
{
    const char bytes[] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

} // namespace detail

// A PNG of `size` with a private ancillary chunk of `chunkBytes` zero bytes
// between its header and its pixels: valid, and as cheap to store deflated
// as it is dear to inflate whole.
inline QByteArray pngWithPrivateChunk(QSize size, qint64 chunkBytes)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(qRgb(0x40, 0x80, 0xc0));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The signature (8 bytes) and the header chunk (25) come first.
    const QByteArray body = QByteArray("prVt") + QByteArray(chunkBytes, '\0');
    const QByteArray chunk
        = detail::bigEndian(quint32(chunkBytes)) + body + detail::bigEndian(detail::crc32(body));
    png.insert(33, chunk);
    return png;
}

// An SVG drawing of 800 x 600 whose one path has `commands` commands.
inline QByteArray svgOfPathCommands(int commands)
{
    QByteArray svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"600\" "
                     "viewBox=\"0 0 800 600\">\n<path stroke=\"black\" fill=\"none\" d=\"M0 0";
    svg.reserve(svg.size() + qsizetype(commands) * 10);
    for (int i = 0; i < commands; ++i)
        svg += " L" + QByteArray::number(i % 800) + ' ' + QByteArray::number((i * 7) % 600);
    svg += "\"/>\n</svg>\n";
    return svg;
}

// An SVG whose root tells no width, height or viewBox: only Qt's renderer,
// reading all of its `rects` rects, can size it.
inline QByteArray svgSizedByDrawing(int rects)
{
    QByteArray svg = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\">";
    const QByteArray rect = "<rect x=\"1\" width=\"9\" height=\"9\"/>";
    svg.reserve(svg.size() + qsizetype(rects) * rect.size() + 8);
    for (int i = 0; i < rects; ++i)
        svg += rect;
    return svg + "</svg>\n";
}

// The row of `units` units: spans, images, path commands, characters or
// words. PNGs carry private chunks of `chunkBytes`.
inline Spec make(Row row, int units, qint64 chunkBytes = 60 * 1000 * 1000)
{
    Spec spec;
    RowShapes::Letters letters(quint32(row) + 7);
    switch (row) {
    case Row::MissingFamilies:
        for (int i = 0; i < units; ++i) {
            QString text(QChar(letters.between(u'a', u'z')));
            if (i % 6 == 5)
                text += QLatin1Char(' ');
            spec.pieces.append({text, QStringLiteral("Absent Face %1").arg(i), {}});
        }
        break;
    case Row::ChunkedPngs: {
        spec.pieces.append({QStringLiteral("Pictures: "), {}, {}});
        const QByteArray png = pngWithPrivateChunk(QSize(64, 48), chunkBytes);
        for (int i = 0; i < units; ++i) {
            const QString entry = QStringLiteral("images/p%1.png").arg(i);
            spec.entries.append({entry, png});
            spec.pieces.append({{}, {}, entry});
        }
        break;
    }
    case Row::HugeSvg:
        spec.pieces.append({QStringLiteral("A drawing: "), {}, {}});
        spec.entries.append({QStringLiteral("images/drawing.svg"), svgOfPathCommands(units)});
        spec.pieces.append({{}, {}, spec.entries.constLast().first});
        break;
    case Row::DrawnSvgs: {
        spec.pieces.append({QStringLiteral("Drawings: "), {}, {}});
        const QByteArray svg = svgSizedByDrawing(95000);
        for (int i = 0; i < units; ++i) {
            spec.entries.append({QStringLiteral("images/d%1.svg").arg(i), svg});
            spec.pieces.append({{}, {}, spec.entries.constLast().first});
        }
        break;
    }
    case Row::DistinctCjk: {
        QString text;
        for (int i = 0; i < units; ++i) {
            text += QChar(char16_t(0x4e00 + i));
            if (i % 40 == 39)
                text += QChar(0x3002);
        }
        spec.pieces.append({text, {}, {}});
        break;
    }
    case Row::DistinctHangul: {
        QString text;
        for (int i = 0; i < units; ++i) {
            text += QChar(char16_t(0xac00 + i));
            if (i % 3 == 2)
                text += QLatin1Char(' ');
        }
        spec.pieces.append({text, {}, {}});
        break;
    }
    case Row::CombiningMarks: {
        QString text;
        for (int i = 0; i < units; ++i) {
            text += RowShapes::detail::newWord(
                letters, 2 + letters.below(5), u'a', u'z', 1 + letters.below(2));
            text += QLatin1Char(' ');
        }
        spec.pieces.append({text, {}, {}});
        break;
    }
    }
    return spec;
}

// The row as a chunk of one paragraph; an image's URL is what `urlOf` makes
// of its entry.
inline ContentChunk toChunk(const Spec &spec, const std::function<QString(const QString &)> &urlOf)
{
    BlockItem block;
    block.align = TextAlign::Justify;
    ContentChunk chunk;
    for (const Piece &piece : spec.pieces) {
        InlineItem item;
        if (!piece.image.isEmpty()) {
            item.kind = InlineItem::Image;
            item.image.set(InlineImage {urlOf(piece.image)});
            chunk.weight += 1800;
        } else {
            item.text = piece.text;
            if (!piece.family.isEmpty())
                item.style.fontFamilies = {piece.family};
            chunk.weight += int(piece.text.size());
        }
        block.inlines.append(item);
    }
    chunk.blocks.append(block);
    return chunk;
}

// The row as the XHTML of one paragraph, images by their entry's path
// relative to the document.
inline QString toXhtml(const Spec &spec)
{
    QString html = QStringLiteral("<p>");
    for (const Piece &piece : spec.pieces) {
        if (!piece.image.isEmpty())
            html += QStringLiteral("<img alt=\"\" src=\"%1\"/>").arg(piece.image);
        else if (!piece.family.isEmpty())
            html += QStringLiteral("<span style=\"font-family: '%1'\">%2</span>")
                        .arg(piece.family, piece.text.toHtmlEscaped());
        else
            html += piece.text.toHtmlEscaped();
    }
    return html + QStringLiteral("</p>");
}

} // namespace CostlyRows
