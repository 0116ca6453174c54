#pragma once

// What the rest of the program asks of its heap. The heap keeps the pages
// that freed memory leaves for a few seconds, so that a book's open and
// measurement take their pages back instead of faulting fresh ones in; once
// that work is over, those pages are handed back at once, lazily: the
// kernel takes them when it needs memory, and until then the heap can use
// them again without a fault (HeapSettings.cpp).

#include <cstdint>

namespace Heap {

// Hands the pages of every freed block to the system now (MADV_FREE), from
// any thread. Does nothing with the system's malloc (VELORAN_SYSTEM_MALLOC).
void releaseFreePages();

// How many times releaseFreePages() has run in this process: for the tests
// that see it called when a book's work ends.
std::uint64_t releaseCount();

} // namespace Heap
