#pragma once

// Placing one line of a broken paragraph: its height from the tallest word
// on it and the line spacing, its glue set natural, justified or shrunk from
// the break's ratio, its start moved by the alignment, then its words set
// left to right as runs (the pieces of a divided word on one line as one
// run), with a hanging list marker on the first line and a hyphen after a
// hyphenated one. Layout places the lines it keeps, and the lines it keeps
// as breaks are placed the same way when asked for (BrokenLines).

#include "ChunkLayout.h"
#include "ChunkLayoutEngine_p.h"
#include "KnuthPlass.h"

#include <QColor>
#include <QHash>
#include <QList>

namespace ChunkLayoutEngine::detail {

// Around block images and rules.
inline constexpr double kBlockSpacing = 8.0;
// The room a hyphenated line leaves for its hyphen when it is aligned.
inline constexpr double kHyphenRoom = 8.0;

// What the lines of one paragraph share.
struct ParagraphLines
{
    const PreparedParagraph &paragraph;
    // The prepared runs, words and items, or those fitted to the line.
    const QList<PreparedRun> &runs;
    const QList<PreparedWord> &words;
    const KnuthPlass::ItemList &items;
    const QHash<int, QList<int>> &clusterEnds; // of divided words
    // The positions the lines count in, when a word was divided; otherwise
    // they are the items' indexes and the measure is not kept.
    const KnuthPlass::LineMeasure *divided = nullptr;
    double left = 0.0; // x of the line box
    double lineWidth = 0.0;
    double lineHeightFactor = 1.0;
    QColor blockBackground;

    // The word a box stands for; null for boxes that stand for none.
    const PreparedWord *wordOf(const KnuthPlass::Item &box) const
    {
        if (box.type != KnuthPlass::Item::Box || box.index < 0 || box.index >= words.size())
            return nullptr;
        return &words.at(box.index);
    }

    const PreparedRun &runOf(const PreparedWord &word) const { return runs.at(word.run); }

    int size() const { return divided ? divided->size() : int(items.size()); }
    KnuthPlass::Item at(int i) const { return divided ? divided->at(i) : items.at(i); }

    // Calls f(item, origin) for each position from start up to end.
    template <typename F> void forEach(int start, int end, F &&f) const
    {
        if (divided) {
            divided->forEach(start, end, f);
            return;
        }
        for (int k = start; k < end; ++k)
            f(items.at(k), KnuthPlass::LineMeasure::Origin {k, -1});
    }
};

// Places one line of a paragraph from its break with its top at y: its
// height and baseline from the words on it, its word runs, marker and
// hyphen, and its inline images into `images` when given.
class LinePlacer
{
public:
    explicit LinePlacer(const LayoutParams &params)
        : m_params(params), m_fontSize(isSet(params.fontSize) ? params.fontSize : kBaseFontSize)
    { }

    // Without `withRuns`, the line has its rectangle and baseline only.
    PositionedLine place(const ParagraphLines &para, const KnuthPlass::Line &line, bool first,
        bool last, double y, bool withRuns, QList<PositionedImage> *images) const;

private:
    struct Spacing;
    struct LineExtent;
    struct PieceRun;
    struct Placing;

    static Spacing spacingOf(const ParagraphLines &para, const KnuthPlass::Line &line, bool last);
    static LineExtent extentOf(
        const ParagraphLines &para, const KnuthPlass::Line &line, const Spacing &spacing);
    PositionedWordRun markerRun(const PreparedParagraph &p, double x0, const Placing &at) const;
    double placeItems(const ParagraphLines &para, const KnuthPlass::Line &line,
        const Spacing &spacing, double x0, const Placing &at, QList<PositionedWordRun> *runs,
        QList<PositionedImage> *images) const;
    void placePieces(const ParagraphLines &para, const PieceRun &pieces, double x,
        const Placing &at, QList<PositionedWordRun> *runs) const;
    static PositionedWordRun hyphenRun(
        const QList<PositionedWordRun> &runs, double x, const Placing &at);
    static void placeWord(const PreparedRun &from, const QString &text, double x, double width,
        const Placing &at, const QColor &background, QList<PositionedWordRun> *runs,
        QList<PositionedImage> *images);

    LayoutParams m_params;
    double m_fontSize = kBaseFontSize;
};

} // namespace ChunkLayoutEngine::detail
