/*
 * Logs a chunk that ran out of memory, swallowing any exception the logging throws.
 */
#include "OutOfMemory.h"

namespace ChunkLayoutEngine::detail {

void logOutOfMemory(const char *what, qsizetype blocks) noexcept
{
    try {
        qCritical("Out of memory %s a chunk of %lld blocks: it is left empty", what,
            static_cast<long long>(blocks));
    } catch (...) { }
}

} // namespace ChunkLayoutEngine::detail
