#pragma once

// What the files of KnuthPlassItem share.

#include <atomic>

namespace KnuthPlassItemDetail {

// Images painted for the scene graph by all items since start, on any thread.
extern std::atomic<int> imagesPainted;

} // namespace KnuthPlassItemDetail
