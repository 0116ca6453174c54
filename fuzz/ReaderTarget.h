#pragma once

// The body of the reader targets: the input as a book file, opened fully and
// for metadata, as the book load and the history do.

#include "FormatRegistry.h"
#include "FuzzSupport.h"

inline int fuzzReader(const uint8_t *data, size_t size, const char *suffix)
{
    static const FormatRegistry registry(FormatRegistry::standardSpecs());
    const QString path = FuzzSupport::writeInput(data, size, suffix);
    for (const bool metadataOnly : {false, true}) {
        const std::unique_ptr<FormatReader> reader = registry.createReader(path);
        const bool opened = metadataOnly ? reader->loadMetadata(path) : reader->open(path);
        if (opened) {
            (void)reader->chunks();
            (void)reader->pages();
            (void)reader->coverImageUrl();
        }
    }
    return 0;
}
