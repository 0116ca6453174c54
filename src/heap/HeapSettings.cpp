// jemalloc's settings, compiled into every executable of the project: jemalloc
// reads this symbol at the process's first allocation, so the program needs
// nothing in its environment. A MALLOC_CONF variable still overrides it for a
// developer's experiment.
//
// thp: a cold layout writes to many fresh heap pages; backed by transparent
// huge pages they fault in 2 MiB at a time instead of 4 KiB. background_thread:
// freed pages go back to the system from a thread of jemalloc's own rather than
// during the allocating thread's work.
extern "C" {
extern const char *malloc_conf;
const char *malloc_conf = "thp:always,metadata_thp:auto,background_thread:true";
}
