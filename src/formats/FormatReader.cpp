/*
 * Default bodies for the optional reader calls: no pages, no chunks, stop flag ignored.
 */
#include "FormatReader.h"

FormatReader::~FormatReader() = default;

QList<PageInfo> FormatReader::pages() const
{
    return {};
}

QList<ContentChunk> FormatReader::chunks() const
{
    return {};
}

void FormatReader::setStopFlag(StopFlag) { }
