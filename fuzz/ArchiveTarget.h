#pragma once

// The body of the archive targets: open the input as an archive, then list,
// read in part and whole, and hash what the source offers.

#include "FuzzSupport.h"
#include "IByteSource.h"

template <typename Source> int fuzzArchive(const uint8_t *data, size_t size, const char *suffix)
{
    Source source;
    if (!source.open(FuzzSupport::writeInput(data, size, suffix)))
        return 0;
    const QStringList names = source.listEntries();
    for (qsizetype i = 0; i < names.size() && i < 64; ++i) {
        (void)source.readEntryPart(names.at(i), 64);
        (void)source.readEntry(names.at(i));
    }
    (void)source.readEntry(QStringLiteral("missing"));
    (void)source.contentHash();
    return 0;
}
