#pragma once

// A request to give up long layout work, polled where stopping is cheap
// (between paragraphs, every few thousand breaks or words inside one). True
// once the work is no longer wanted; an empty check never stops. It may be
// called on any thread the work runs on.

#include <functional>

using StopCheck = std::function<bool()>;

inline bool stopRequested(const StopCheck *stop)
{
    return stop && *stop && (*stop)();
}
