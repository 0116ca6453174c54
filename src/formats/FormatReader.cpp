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

void FormatReader::setStopFlag(std::shared_ptr<const std::atomic_bool>) { }
