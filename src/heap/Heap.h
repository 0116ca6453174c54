#pragma once

// What the rest of the program asks of its heap. The heap keeps the pages
// that freed memory leaves for a few seconds, so that a book's open and
// measurement take their pages back instead of faulting fresh ones in; once
// that work is over, those pages are handed back at once, lazily: the
// kernel takes them when it needs memory, and until then the heap can use
// them again without a fault (HeapSettings.cpp).

#include <atomic>
#include <cstdint>
#include <thread>

namespace Heap {

// Hands the pages of every freed block to the system now (MADV_FREE), from
// any thread. Does nothing with the system's malloc (VELORAN_SYSTEM_MALLOC).
void releaseFreePages();

// How long the heap keeps freed pages before it hands them back by itself.
// While a book opens or is measured, a few seconds (HeapSettings.cpp). While
// the reader reads, longer: every frame that resizes or paints allocates
// blocks the size of those just freed, and on a virtual machine faulting a
// handed-back page in again costs milliseconds a frame cannot spare. The
// program still releases them where its bursts of work end.
enum class FreedPages { KeptWhileWorking, KeptWhileReading };
void keepFreedPages(FreedPages kept);

// How many times releaseFreePages() has run in this process: for the tests
// that see it called when a book's work ends.
std::uint64_t releaseCount();

// The bytes the program's blocks take now, summed over every thread, as the
// heap counts them (jemalloc's stats.allocated, refreshed for the call):
// what the program holds, without the free pages the heap keeps. About
// twenty microseconds, and calls from several threads wait for each other.
// -1 when unknown: built with the system's malloc (VELORAN_SYSTEM_MALLOC).
std::int64_t allocatedBytes();

// The same, cheap enough to ask between any two steps of a loop: read afresh
// once the asking thread has allocated kPolledReadStep more bytes since it
// last read, the last reading otherwise. A reading thus lags by at most
// that much for each thread that allocates and asks; threads that allocate
// without asking are seen at the next read. -1 when unknown.
inline constexpr std::int64_t kPolledReadStep = 2 * 1024 * 1024;
std::int64_t allocatedBytesPolled();

// What one thread allocated less what it freed since a tally was taken on
// it, from jemalloc's own counts for that thread: one load each, readable
// from any thread while that thread lives. Blocks a thread frees that
// another allocated lower it, so it can fall below zero. Tells how much of
// the heap one piece of work holds while others run beside it on threads of
// their own. Always 0 with the system's malloc.
class ThreadTally
{
public:
    // On the calling thread, from what it holds now.
    static ThreadTally ofThisThread();
    std::int64_t sinceTaken() const;

private:
    std::int64_t now() const;

    const std::uint64_t *m_allocated = nullptr;
    const std::uint64_t *m_deallocated = nullptr;
    std::int64_t m_base = 0;
};

// The most the heap held (allocatedBytes()) from the watch's making until
// stop(), read every millisecond on a thread of its own: for benchmarks and
// tests that show what a piece of work took at its peak.
class PeakWatch
{
public:
    PeakWatch();
    ~PeakWatch();
    PeakWatch(const PeakWatch &) = delete;
    PeakWatch &operator=(const PeakWatch &) = delete;

    // Stops watching (once) and gives the peak; -1 when unknown.
    std::int64_t stop();

private:
    std::atomic<bool> m_done {false};
    std::atomic<std::int64_t> m_peak {-1};
    std::thread m_watch;
};

} // namespace Heap
