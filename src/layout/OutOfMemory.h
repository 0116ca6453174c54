#pragma once

// The engine's one answer to a shortage of memory, around each public call.
// It covers everything the call allocates for its chunk (runs, words, items,
// the breaker's nodes, lines and runs placed): the chunk comes back as
// `fallback`, the thread's word cache is dropped, the shortage is logged,
// and the next chunk starts afresh. Nothing else in the engine catches.

#include "WordCache.h"

#include <QtGlobal>

#include <new>

namespace ChunkLayoutEngine::detail {

// Logs a chunk that ran out of memory; the log line must not end the
// process either.
void logOutOfMemory(const char *what, qsizetype blocks) noexcept;

// work() for a chunk of `blocks` blocks, or fallback when it ran out of
// memory; `what` names the work in the log ("preparing").
template <typename Result, typename Work>
Result orWhenOutOfMemory(const char *what, qsizetype blocks, Result fallback, Work &&work)
{
    try {
        return work();
    } catch (const std::bad_alloc &) {
        dropThreadWordCache();
        logOutOfMemory(what, blocks);
        return fallback;
    }
}

} // namespace ChunkLayoutEngine::detail
