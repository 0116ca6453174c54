#pragma once

// What a layout places, each in its chunk's frame (x = 0 at the left end of
// the content width, y = 0 at the chunk's top, y downwards, device pixels):
// lines with their word runs, images, rules and container decorations.

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>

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

Q_DECLARE_TYPEINFO(PositionedWordRun, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(PositionedLine, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(PositionedImage, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(PositionedRule, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(PositionedDecoration, Q_RELOCATABLE_TYPE);
