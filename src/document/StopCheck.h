#pragma once

// A request to give up long work (a layout, decoding a book), polled where
// stopping is cheap (between paragraphs, every few thousand breaks or words
// inside one, every megabyte). True once the work is no longer wanted; an
// empty check never stops. It may be called on any thread the work runs on,
// from several at once.

#include <functional>

using StopCheck = std::function<bool()>;

inline bool stopRequested(const StopCheck *stop)
{
    return stop && *stop && (*stop)();
}

// The same, for steps handed the check itself.
inline bool stopAsked(const StopCheck &stop)
{
    return stop && stop();
}
