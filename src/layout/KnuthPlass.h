#pragma once

// Total-fit line breaking over boxes, glue and penalties: of all feasible
// break sequences of a paragraph, the one with the least total demerits.
// Pure computation, no state between calls, safe on any thread.

#include <QList>

namespace KnuthPlass {

struct Item
{
    enum Type { Box = 0, Glue = 1, Penalty = 2 };

    int type = Box;
    double width = 0.0; // box width, glue natural width, or width added when breaking at a penalty
    double stretch = 0.0; // glue only
    double shrink = 0.0; // glue only
    double penalty = 0.0; // >= 10000 never breaks, <= -10000 always breaks
    bool flagged = false; // a hyphenation point
    int index = -1; // a box's word index; -1 for boxes that stand for nothing

    bool operator==(const Item &) const = default;
};

struct Line
{
    int start = 0; // first item of the line
    int end = 0; // the break item; the line holds items [start, end)
    double ratio = 0.0; // adjustment ratio
    bool hyphenated = false; // ends at a flagged penalty with a width

    bool operator==(const Line &) const = default;
};

struct Params
{
    double tolerance = 2.0;
    double retryTolerance = 10.0;
    double linePenalty = 10.0;
    double flaggedDemerits = 100.0;
    double fitnessDemerits = 100.0;
};

constexpr double kInfinitePenalty = 10000.0;
constexpr double kForcedBreak = -10000.0;
constexpr double kFillStretch = 10000000.0;

// Ends a line inside a paragraph (a forced break), in place.
void finishLine(QList<Item> &items);

// Ends a paragraph, in place; the same items as finishLine.
void finishParagraph(QList<Item> &items);

// The lines in paragraph order; empty when there are no items or no break
// sequence is found. A width that is not positive or not a number counts as 1.
QList<Line> breakLines(const QList<Item> &items, double lineWidth, const Params &params);

} // namespace KnuthPlass
