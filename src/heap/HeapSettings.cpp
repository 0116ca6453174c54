// jemalloc's settings, compiled into every executable of the project: jemalloc
// reads this symbol at the process's first allocation, so the program needs
// nothing in its environment. A MALLOC_CONF variable still overrides it for a
// developer's experiment.
//
// thp: a cold layout writes to many fresh heap pages; backed by transparent
// huge pages they fault in 2 MiB at a time instead of 4 KiB. Measured both
// ways (paired runs on one core, quiet and with the other cores busy), 4 KiB
// pages made a whole-book pass of veloran-bench take 1.0 to 1.4 times the CPU,
// most of it the kernel's, and the program's open and measurement of a book
// more CPU too; the kernel's cost on either kind is clearing pages never used
// before, which only touching fewer of them lowers. narenas: one arena
// for every thread, since the layout's pool threads each holding an arena of
// their own raised the program's peak by a quarter.
//
// dirty_decay_ms: freed pages stay with the heap for five seconds. Opening
// and measuring a book frees and allocates the same pages over and over; when
// they went back within 100 ms, laying a big book out spent up to half its
// time in the kernel faulting them in again. The program gives them all back
// at once where such work ends (Heap::releaseFreePages: after an open, whose
// leftovers the measurement would not reuse and would only add to its peak;
// after a measurement; after a close), so an idle reader holds no more than
// before. While a book is read the heap keeps them for thirty seconds
// instead (Heap::keepFreedPages), and a relayout's go back once the reader
// has stopped resizing the window.
// muzzy_decay_ms: pages that leave the heap, by the decay or by a release,
// first go with MADV_FREE: the kernel takes them only when it needs memory,
// and the next book's open or measurement writes into them again without a
// fault. Given back with MADV_DONTNEED, every one of them was faulted and
// zeroed again by the next open, and laying a big book out on one core spent
// as much time in the kernel as in its own work. Those the program does not
// take back within ten seconds go with MADV_DONTNEED then.
// lg_extent_max_active_fit: a kept free extent may be split for a request up
// to 1024 times smaller (64 by default); otherwise the pages freed early in an
// open sat beside fresh ones taken for small blocks, and the 60 M-character
// omnibus peaked 8 MiB higher.
// background_thread: the decay runs on jemalloc's own thread rather than
// during the allocating thread's work.

#include <jemalloc/jemalloc.h>

extern "C" {
extern const char *malloc_conf;
const char *malloc_conf = "thp:always,metadata_thp:auto,narenas:1,"
                          "dirty_decay_ms:5000,muzzy_decay_ms:10000,lg_extent_max_active_fit:10,"
                          "background_thread:true";
}

namespace {
// Nothing else names jemalloc: without this reference a linker that drops
// unused libraries (--as-needed) would leave the program on the C library's malloc.
[[gnu::used]] const auto kKeepJemallocLinked = &mallctl;
} // namespace
