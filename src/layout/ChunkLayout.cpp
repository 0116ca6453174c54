#include "ChunkLayout.h"

#include "BrokenLines.h"

#include <QtGlobal>

namespace {

bool sameDouble(double a, double b)
{
    return qFuzzyCompare(a, b);
}

} // namespace

bool PositionedWordRun::operator==(const PositionedWordRun &other) const
{
    return text == other.text && rect == other.rect && sameDouble(baseline, other.baseline)
        && font == other.font && color == other.color && background == other.background
        && blockBackground == other.blockBackground && link == other.link
        && underline == other.underline && strikeOut == other.strikeOut
        && overline == other.overline;
}

bool PositionedLine::operator==(const PositionedLine &other) const
{
    return rect == other.rect && sameDouble(baseline, other.baseline) && runs == other.runs;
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
        && sameDouble(borderLeft, other.borderLeft) && sameDouble(borderTop, other.borderTop)
        && sameDouble(borderBottom, other.borderBottom)
        && sameDouble(borderRight, other.borderRight);
}

qsizetype ChunkLayout::lineCount() const
{
    return broken ? broken->size() : lines.size();
}

bool ChunkLayout::operator==(const ChunkLayout &other) const
{
    const bool sameBreaks
        = broken == other.broken || (broken && other.broken && *broken == *other.broken);
    return sameBreaks && lines == other.lines && images == other.images && rules == other.rules
        && decorations == other.decorations && sameDouble(height, other.height)
        && sameDouble(width, other.width);
}

void registerChunkLayoutType()
{
    qRegisterMetaType<ChunkLayout>("ChunkLayout");
}
