#pragma once

// Small values shared by the parts of the reading model.

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace ReadingValues {

// Rows first to last; empty when first > last.
struct RowRange
{
    int first = 0;
    int last = -1;

    bool isEmpty() const { return first > last; }
    bool contains(int row) const { return row >= first && row <= last; }
};

// Offsets and proportions come from the settings file and from QML: a NaN
// or an infinity there must not reach the page arithmetic or the view.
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
