/*
 * Counts a chunk's lines wherever they are kept, compares two layouts, whose broken lines count as
 * equal when they hold the same breaks, and registers the type.
 */
#include "ChunkLayout.h"

#include "BrokenLines.h"

#include <QtGlobal>

qsizetype ChunkLayout::lineCount() const
{
    return broken ? broken->size() : lines.size();
}

bool ChunkLayout::operator==(const ChunkLayout &other) const
{
    // The same shared object, or both null, is equal without looking inside; otherwise both must
    // be set.
    const bool sameBreaks
        = broken == other.broken || (broken && other.broken && *broken == *other.broken);
    return sameBreaks && lines == other.lines && images == other.images && rules == other.rules
        && decorations == other.decorations && qFuzzyCompare(height, other.height)
        && qFuzzyCompare(width, other.width);
}

void registerChunkLayoutType()
{
    qRegisterMetaType<ChunkLayout>("ChunkLayout");
}
