#include "Heap.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#ifdef VELORAN_HEAP_JEMALLOC
#include <jemalloc/jemalloc.h>

#include <mutex>
#include <string>
#include <sys/types.h>
#endif

namespace Heap {

namespace {

std::atomic<std::uint64_t> g_releases {0};

#ifdef VELORAN_HEAP_JEMALLOC
std::atomic<std::int64_t> g_lastReading {-1};

// Where jemalloc keeps one of the calling thread's counts.
const std::uint64_t *threadCounter(const char *name)
{
    std::uint64_t *found = nullptr;
    size_t size = sizeof(found);
    return mallctl(name, &found, &size, nullptr, 0) == 0 ? found : nullptr;
}

// The calling thread's count of the bytes it ever allocated, kept by
// jemalloc: one load, no call.
const std::uint64_t *threadAllocated()
{
    thread_local const std::uint64_t *counter = threadCounter("thread.allocatedp");
    return counter;
}

const std::uint64_t *threadDeallocated()
{
    thread_local const std::uint64_t *counter = threadCounter("thread.deallocatedp");
    return counter;
}

// A count jemalloc keeps for its own thread, read from another: a plain
// 64-bit word it only ever adds to.
std::uint64_t loadCounter(const std::uint64_t *counter)
{
    return counter ? __atomic_load_n(counter, __ATOMIC_RELAXED) : 0;
}

// Two calls at once would restore each other's setting.
std::mutex g_decayMutex;

// Calls set(name, kept) with each arena's dirty decay setting, skipping arenas
// not made and those that decay at once (the one jemalloc keeps for the
// largest blocks).
template <typename Set> void forEachDecayingArena(Set set)
{
    unsigned arenas = 0;
    size_t size = sizeof(arenas);
    if (mallctl("arenas.narenas", &arenas, &size, nullptr, 0) != 0)
        return;
    for (unsigned i = 0; i < arenas; ++i) {
        const std::string name = "arena." + std::to_string(i) + ".dirty_decay_ms";
        ssize_t kept = 0;
        size = sizeof(kept);
        if (mallctl(name.c_str(), &kept, &size, nullptr, 0) != 0 || kept == 0)
            continue;
        set(name, kept);
    }
}
#endif

} // namespace

void keepFreedPages([[maybe_unused]] FreedPages kept)
{
#ifdef VELORAN_HEAP_JEMALLOC
    // Working: what the process started with (HeapSettings.cpp, or a
    // developer's MALLOC_CONF). Reading: long enough that a reader's resizing
    // and scrolling keep reusing their pages, short enough that an idle
    // reader's go back within a minute.
    ssize_t decayMs = 30000;
    size_t size = sizeof(decayMs);
    if (kept == FreedPages::KeptWhileWorking
        && mallctl("opt.dirty_decay_ms", &decayMs, &size, nullptr, 0) != 0)
        return;
    const std::lock_guard lock(g_decayMutex);
    forEachDecayingArena([decayMs](const std::string &name, ssize_t) mutable {
        mallctl(name.c_str(), nullptr, nullptr, &decayMs, sizeof(decayMs));
    });
#endif
}

void releaseFreePages()
{
#ifdef VELORAN_HEAP_JEMALLOC
    // Each arena's dirty pages decay at once, for the moment its dirty decay
    // is 0: they become muzzy, handed to the kernel with MADV_FREE, which
    // takes them when it needs memory and leaves them in place otherwise. The
    // next open or measurement then writes into them without a fault; what it
    // does not take back goes with the muzzy decay.
    const std::lock_guard lock(g_decayMutex);
    forEachDecayingArena([](const std::string &name, ssize_t kept) {
        ssize_t atOnce = 0;
        mallctl(name.c_str(), nullptr, nullptr, &atOnce, sizeof(atOnce));
        mallctl(name.c_str(), nullptr, nullptr, &kept, sizeof(kept));
    });
#endif
    g_releases.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t releaseCount()
{
    return g_releases.load(std::memory_order_relaxed);
}

std::int64_t allocatedBytes()
{
#ifdef VELORAN_HEAP_JEMALLOC
    // The statistics are merged from the arenas when the epoch advances.
    std::uint64_t epoch = 1;
    size_t size = sizeof(epoch);
    if (mallctl("epoch", &epoch, &size, &epoch, size) != 0)
        return -1;
    size_t allocated = 0;
    size = sizeof(allocated);
    if (mallctl("stats.allocated", &allocated, &size, nullptr, 0) != 0)
        return -1;
    g_lastReading.store(std::int64_t(allocated), std::memory_order_relaxed);
    return std::int64_t(allocated);
#else
    return -1;
#endif
}

std::int64_t allocatedBytesPolled()
{
#ifdef VELORAN_HEAP_JEMALLOC
    thread_local std::uint64_t nextRead = 0;
    const std::uint64_t *allocated = threadAllocated();
    if (allocated && *allocated < nextRead) {
        const std::int64_t last = g_lastReading.load(std::memory_order_relaxed);
        if (last >= 0)
            return last;
    }
    if (allocated)
        nextRead = *allocated + std::uint64_t(kPolledReadStep);
    return allocatedBytes();
#else
    return -1;
#endif
}

ThreadTally ThreadTally::ofThisThread()
{
    ThreadTally tally;
#ifdef VELORAN_HEAP_JEMALLOC
    tally.m_allocated = threadAllocated();
    tally.m_deallocated = threadDeallocated();
#endif
    tally.m_base = tally.now();
    return tally;
}

std::int64_t ThreadTally::now() const
{
#ifdef VELORAN_HEAP_JEMALLOC
    return std::int64_t(loadCounter(m_allocated) - loadCounter(m_deallocated));
#else
    return 0;
#endif
}

std::int64_t ThreadTally::sinceTaken() const
{
    return now() - m_base;
}

PeakWatch::PeakWatch()
    : m_watch([this] {
          while (!m_done.load()) {
              m_peak = std::max(m_peak.load(), allocatedBytes());
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
      })
{ }

PeakWatch::~PeakWatch()
{
    stop();
}

std::int64_t PeakWatch::stop()
{
    if (m_watch.joinable()) {
        m_done = true;
        m_watch.join();
        m_peak = std::max(m_peak.load(), allocatedBytes());
    }
    return m_peak.load();
}

} // namespace Heap
