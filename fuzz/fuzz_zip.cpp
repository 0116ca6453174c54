// The zip source over any bytes.

#include "ArchiveTarget.h"
#include "ZipByteSource.h"

VELORAN_FUZZ_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzzArchive<ZipByteSource>(data, size, "zip");
}
