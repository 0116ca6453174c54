#pragma once

// Plain-text books: the file is read whole, refused when it looks binary,
// decoded by TextEncoding, and cut into justified paragraphs, either one per
// line or one per blank-line-separated block. "Title:" and "Author:" lines
// near the top give the metadata. A file larger than one read, or text past
// the open's budget, opens as far as it fits.

#include "ReaderBase.h"

class TxtReader : public ReaderBase
{
public:
    int mode() const override { return 1; }

    bool parseOpen(const QString &path, bool metadataOnly) override;
};
