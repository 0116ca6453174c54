#pragma once

// How long a test waits for a condition (QTRY_*_WITH_TIMEOUT, a signal
// spy's wait, a Quick Test's tryCompare) before it fails: a guard against a
// hang, never a time the program must keep. A loaded two-core machine runs
// work many times slower than an idle one, past the 5 s QTRY_VERIFY and
// tryCompare give by default.

namespace TestSupport {

inline constexpr int kPatienceMs = 60000;

} // namespace TestSupport
