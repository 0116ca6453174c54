// The reader of ".fb2" books over any bytes.

#include "ReaderTarget.h"

VELORAN_FUZZ_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzzReader(data, size, "fb2");
}
