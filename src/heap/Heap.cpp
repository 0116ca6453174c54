#include "Heap.h"

#include <atomic>

#ifdef VELORAN_HEAP_JEMALLOC
#include <jemalloc/jemalloc.h>

#include <mutex>
#include <string>
#include <sys/types.h>
#endif

namespace Heap {

namespace {

std::atomic<std::uint64_t> g_releases {0};

} // namespace

void releaseFreePages()
{
#ifdef VELORAN_HEAP_JEMALLOC
    // Each arena's dirty pages decay at once, for the moment its dirty decay
    // is 0: they become muzzy, handed to the kernel with MADV_FREE, which
    // takes them when it needs memory and leaves them in place otherwise. The
    // next open or measurement then writes into them without a fault; what it
    // does not take back goes with the muzzy decay.
    static std::mutex mutex; // two releases at once would restore each other's 0
    const std::lock_guard lock(mutex);
    unsigned arenas = 0;
    size_t size = sizeof(arenas);
    if (mallctl("arenas.narenas", &arenas, &size, nullptr, 0) == 0) {
        for (unsigned i = 0; i < arenas; ++i) {
            const std::string name = "arena." + std::to_string(i) + ".dirty_decay_ms";
            ssize_t kept = 0;
            size = sizeof(kept);
            // An arena not made, or one that decays at once already (the one
            // jemalloc keeps for the largest blocks).
            if (mallctl(name.c_str(), &kept, &size, nullptr, 0) != 0 || kept == 0)
                continue;
            ssize_t atOnce = 0;
            mallctl(name.c_str(), nullptr, nullptr, &atOnce, sizeof(atOnce));
            mallctl(name.c_str(), nullptr, nullptr, &kept, sizeof(kept));
        }
    }
#endif
    g_releases.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t releaseCount()
{
    return g_releases.load(std::memory_order_relaxed);
}

} // namespace Heap
