#pragma once

// The reading model's whole-book pass, timed: every chunk prepared at the
// font size, then laid out at the content width and again at a second width
// from the same prepared chunks.

#include "DocumentModel.h"
#include "LineStatistics.h"

#include <QByteArray>
#include <QList>

namespace BenchLayout {

struct Options
{
    double width = 600.0;
    double secondWidth = 480.0;
    double fontSize = 16.0;
    double lineSpacing = 1.5;
    int repeat = 5;
    int threads = 0; // 0: on the calling thread; else on that many pool threads
};

struct Figures
{
    double prepareFirstMs = 0.0; // the first run, no word measured yet on these threads
    double layoutFirstMs = 0.0; // the first run's layout at the first width
    double prepareMs = 0.0; // medians over the runs
    double layoutMs = 0.0;
    double relayoutMs = 0.0; // at the second width
    qint64 lines = 0; // at the first width
    double height = 0.0;
    // SHA-1 of every position, text and font at the first width: equal
    // digests before and after a speed change show it computes the same.
    QByteArray digest;
    LineStatistics::Comparison lineStatistics; // at the first width
    int overflowingLines = 0; // at the first width; see LineStatistics
};

Figures run(const QList<ContentChunk> &chunks, const Options &options);

// One pass as a reader pays it, for whole-process comparisons: every chunk
// prepared and laid out once at the first width, nothing kept or checked.
// Prepare and layout times are those of each row, added up.
struct OnceFigures
{
    double prepareMs = 0.0;
    double layoutMs = 0.0;
    qint64 lines = 0;
    double height = 0.0;
};

OnceFigures runOnce(const QList<ContentChunk> &chunks, const Options &options);

// One pass as the application makes it over a whole book: each row prepared
// and laid out in turn and only its height kept, so a book of any length
// holds one row's layout per thread at a time. Gives the digest and the
// totals of the full mode's first width.
struct HeightsFigures
{
    double passMs = 0.0; // prepare and layout of every row
    double longestRowMs = 0.0; // the costliest single row
    double longestRowEstimateMs = 0.0; // what LayoutCost estimated for it
    qint64 lines = 0;
    double height = 0.0;
    QByteArray digest;
    int overflowingLines = 0;
    // The rows the reading model would lay out on the GUI thread (estimated
    // within kGuiRowBudgetMs): how many, their times (the thread's CPU
    // time), and how many ran over.
    int guiRows = 0;
    double guiRowMedianMs = 0.0;
    double guiRowP99Ms = 0.0;
    int guiRowsOverBudget = 0;
};

// The reading model's budget for one row on the GUI thread.
inline constexpr double kGuiRowBudgetMs = 8.0;

HeightsFigures runHeights(const QList<ContentChunk> &chunks, const Options &options);

} // namespace BenchLayout
