// jemalloc's settings, compiled into every executable of the project: jemalloc
// reads this symbol at the process's first allocation, so the program needs
// nothing in its environment. A MALLOC_CONF variable still overrides it for a
// developer's experiment.
//
// thp: a cold layout writes to many fresh heap pages; backed by transparent
// huge pages they fault in 2 MiB at a time instead of 4 KiB. narenas: one arena
// for every thread, since the layout's pool threads each holding an arena of
// their own raised the program's peak by a quarter. dirty_decay_ms: freed pages
// go back to the system within a fraction of a second, from jemalloc's own
// thread (background_thread) rather than during the allocating thread's work.

#include <jemalloc/jemalloc.h>

extern "C" {
extern const char *malloc_conf;
const char *malloc_conf = "thp:always,metadata_thp:auto,narenas:1,dirty_decay_ms:100,background_thread:true";
}

namespace {
// Nothing else names jemalloc: without this reference a linker that drops
// unused libraries (--as-needed) would leave the program on the C library's malloc.
[[gnu::used]] const auto kKeepJemallocLinked = &mallctl;
} // namespace
