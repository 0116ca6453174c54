// The RAR source over any bytes.

#include "ArchiveTarget.h"
#include "RarByteSource.h"

VELORAN_FUZZ_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzzArchive<RarByteSource>(data, size, "cbr");
}
