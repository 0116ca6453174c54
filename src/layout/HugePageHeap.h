#pragma once

// A cold layout writes to many fresh heap pages, and faulting them in one
// 4 KiB page at a time costs more than the engine's own work. glibc backs its
// heap with transparent huge pages when told so by a tunable, but reads
// tunables only at start: so the process starts itself once more with the
// tunable added. Anything that stands in the way (a tunable already given,
// a failed exec, a system without glibc) leaves the process as it is.

#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__GLIBC__) && defined(__linux__)
#include <unistd.h>
#endif

namespace HugePageHeap {

inline void restartWithHugePages(char **argv)
{
#if defined(__GLIBC__) && defined(__linux__)
    static const char kTunable[] = "glibc.malloc.hugetlb=1";
    const char *given = std::getenv("GLIBC_TUNABLES");
    if (given && std::strstr(given, "glibc.malloc.hugetlb"))
        return; // chosen already, by the user or by the first start
    std::string tunables = given && *given ? std::string(given) + ':' + kTunable : kTunable;
    if (::setenv("GLIBC_TUNABLES", tunables.c_str(), 1) != 0)
        return;
    ::execv("/proc/self/exe", argv);
    // Still here: run without.
#else
    (void)argv;
#endif
}

} // namespace HugePageHeap
