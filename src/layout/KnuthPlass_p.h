#pragma once

// What the line breaker's search and its measure share: the adjustment
// ratio of a line, the innermost step of breaking, inlined into both under
// the same constants.

#include "KnuthPlass.h"

#include <cmath>

namespace KnuthPlass::detail {

inline constexpr double kInfinitelyStretchable = 100000.0;
inline constexpr double kNoStretchRatio = 10000.0;
inline constexpr double kNoShrinkRatio = -10000.0;

inline double finiteOrZero(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

// The adjustment ratio of a line from the sums at its start to those at its
// break, breakWidth being the width a penalty adds there. Inlined: it is the
// innermost step of breaking.
Q_ALWAYS_INLINE double ratioBetween(
    const LineMeasure::Sums &from, const LineMeasure::Sums &to, double breakWidth, double lineWidth)
{
    const double length = to.width - from.width + breakWidth;
    if (length < lineWidth) {
        const double stretch = to.stretch - from.stretch;
        if (stretch >= kInfinitelyStretchable)
            return 0.0;
        if (stretch > 0.0)
            return (lineWidth - length) / stretch;
        return kNoStretchRatio;
    }
    if (length > lineWidth) {
        const double shrink = to.shrink - from.shrink;
        if (shrink > 0.0)
            return (lineWidth - length) / shrink;
        return kNoShrinkRatio;
    }
    return 0.0;
}

inline double breakWidthOf(const Item &item)
{
    return item.type == Item::Penalty ? finiteOrZero(item.width) : 0.0;
}

} // namespace KnuthPlass::detail
