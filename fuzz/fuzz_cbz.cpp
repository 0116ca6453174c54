// The comic reader over any bytes taken for a zip comic.

#include "ReaderTarget.h"

VELORAN_FUZZ_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzzReader(data, size, "cbz");
}
