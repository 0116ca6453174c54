#include "Heap.h"

#include <atomic>

#ifdef VELORAN_HEAP_JEMALLOC
#include <jemalloc/jemalloc.h>

#include <string>
#endif

namespace Heap {

namespace {

std::atomic<std::uint64_t> g_releases {0};

} // namespace

void releaseFreePages()
{
#ifdef VELORAN_HEAP_JEMALLOC
    // Dirty and muzzy pages of every arena, given back with MADV_DONTNEED:
    // the resident size falls at once, as it did with a short decay.
    static const std::string purge = "arena." + std::to_string(MALLCTL_ARENAS_ALL) + ".purge";
    mallctl(purge.c_str(), nullptr, nullptr, nullptr, 0);
#endif
    g_releases.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t releaseCount()
{
    return g_releases.load(std::memory_order_relaxed);
}

} // namespace Heap
