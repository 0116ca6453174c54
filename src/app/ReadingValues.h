#pragma once

// Offsets and proportions come from the settings file and from QML: a NaN
// or an infinity there must not reach the page arithmetic or the view.

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace ReadingValues {

inline double finiteOrZero(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

inline double clampedUnit(double v)
{
    return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
}

inline int clampedIndex(int index, qsizetype count)
{
    return count > 0 ? std::clamp(index, 0, int(count) - 1) : 0;
}

} // namespace ReadingValues
