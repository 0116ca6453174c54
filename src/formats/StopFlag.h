#pragma once

// Stopping the work of an open that is no longer wanted (the user opened
// another book, or quits). Long steps poll where stopping is cheap, every
// megabyte or so, and then give up with an empty or failed result that
// nobody will look at.

#include "StopCheck.h"

#include <atomic>
#include <memory>

// The flag another thread sets; a null flag is never set.
using StopFlag = std::shared_ptr<const std::atomic_bool>;

inline bool stopSet(const std::atomic_bool *stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}
