/*
 * Equality for the items a layout places: each operator compares all its fields, exact for rects,
 * colours, fonts, strings and flags, and through qFuzzyCompare for the double baselines and border
 * widths, which is a relative tolerance of about one part in 10^12 of the smaller value.
 */
#include "PositionedItems.h"

#include <QtGlobal>

bool PositionedWordRun::operator==(const PositionedWordRun &other) const
{
    return text == other.text && rect == other.rect && qFuzzyCompare(baseline, other.baseline)
        && font == other.font && color == other.color && background == other.background
        && blockBackground == other.blockBackground && link == other.link
        && underline == other.underline && strikeOut == other.strikeOut
        && overline == other.overline;
}

bool PositionedLine::operator==(const PositionedLine &other) const
{
    // The runs are compared in order with PositionedWordRun's operator, so two lines with the same
    // runs in another order differ.
    return rect == other.rect && qFuzzyCompare(baseline, other.baseline) && runs == other.runs;
}

bool PositionedImage::operator==(const PositionedImage &other) const
{
    return src == other.src && rect == other.rect;
}

bool PositionedRule::operator==(const PositionedRule &other) const
{
    return rect == other.rect && color == other.color;
}

bool PositionedDecoration::operator==(const PositionedDecoration &other) const
{
    return rect == other.rect && background == other.background && borderColor == other.borderColor
        && qFuzzyCompare(borderLeft, other.borderLeft) && qFuzzyCompare(borderTop, other.borderTop)
        && qFuzzyCompare(borderBottom, other.borderBottom)
        && qFuzzyCompare(borderRight, other.borderRight);
}
