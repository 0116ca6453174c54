#pragma once

// The laid-out form of one chunk: positioned lines, word runs, images, rules
// and container decorations, in the chunk's own frame (x = 0 at the left end
// of the content width, y = 0 at the chunk's top, y downwards, device pixels).
// Plain values: copies share their lists, so a layout made on a pool thread
// travels to the GUI thread and to QML without copying contents.

#include <QColor>
#include <QFont>
#include <QList>
#include <QMetaType>
#include <QRectF>
#include <QString>

#include <memory>

class BrokenLines;

struct PositionedWordRun
{
    QString text;
    QRectF rect; // x = left edge, y = line top, width = advance, height = line height
    double baseline = 0.0; // where the text is drawn: line baseline less the vertical offset
    QFont font;
    QColor color; // invalid: the painter's text colour
    QColor background; // behind the glyphs; invalid: none
    QColor blockBackground; // innermost visible container background; invalid: none
    bool link = false;
    bool underline = false;
    bool strikeOut = false;
    bool overline = false;

    bool operator==(const PositionedWordRun &other) const;
};

struct PositionedLine
{
    QRectF rect; // x = left inset, width = available line width
    double baseline = 0.0;
    QList<PositionedWordRun> runs; // marker first, then words, then a hyphen

    bool operator==(const PositionedLine &other) const;
};

struct PositionedImage
{
    QString src; // image URL, as given to IBookImageResolver::resolveImage
    QRectF rect; // the image is scaled to fill it

    bool operator==(const PositionedImage &other) const;
};

struct PositionedRule
{
    QRectF rect; // height 1
    QColor color; // invalid: the painter's dim colour

    bool operator==(const PositionedRule &other) const;
};

struct PositionedDecoration
{
    QRectF rect; // outer border box
    QColor background; // invalid: none
    QColor borderColor; // invalid: the painter's dim colour
    double borderLeft = 0.0; // border widths, drawn inside rect
    double borderTop = 0.0;
    double borderBottom = 0.0;
    double borderRight = 0.0;

    bool operator==(const PositionedDecoration &other) const;
};

struct ChunkLayout
{
    QList<PositionedLine> lines; // top to bottom: the painter binary-searches them
    QList<PositionedImage> images; // document order
    QList<PositionedRule> rules;
    QList<PositionedDecoration> decorations; // in the order containers end
    double height = 0.0;
    double width = 0.0; // the content width laid out for
    // Set instead of `lines` for a chunk too long to keep its lines placed:
    // their breaks, placed for the part a view shows (BrokenLines.h).
    std::shared_ptr<const BrokenLines> broken;

    // Lines in `lines` or in `broken`.
    qsizetype lineCount() const;

    // Doubles compare with a relative precision of 1e-12; rects, fonts and
    // colours with their own operators.
    bool operator==(const ChunkLayout &other) const;
};

struct LayoutParams
{
    double contentWidth = 0.0;
    double fontSize = 16.0; // reader's size; list markers without a size use it
    double lineSpacing = 1.0; // line-height factor for paragraphs that set none
    QString fontFamily; // fallback for list markers; empty: platform default

    bool operator==(const LayoutParams &) const = default;
};

Q_DECLARE_TYPEINFO(PositionedWordRun, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(PositionedLine, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(PositionedImage, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(PositionedRule, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(PositionedDecoration, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(ChunkLayout)

// Registers ChunkLayout under the name "ChunkLayout" so it travels in a
// QVariant and through queued calls. Safe to call more than once.
void registerChunkLayoutType();
