#pragma once

// What the stages of the chunk layout engine share and nothing else uses:
// the limits every stage applies to hostile numbers, the font a style
// resolves to, and the paragraph fitted to its line width before breaking.

#include "ChunkLayoutEngine.h"

#include <QHash>
#include <QList>
#include <QStringView>

#include <algorithm>
#include <cmath>
#include <optional>

namespace ChunkLayoutEngine::detail {

inline constexpr double kBaseFontSize = kParseBaseFontSize;
inline constexpr double kGlueStretch = 0.5;
inline constexpr double kMinLineWidth = 50.0;
// Between the characters of text that breaks inside words, and between the
// grapheme clusters of a run of boxes wider than the line: dearer than a
// space, so text with spaces breaks where it did.
inline constexpr double kSplitPenalty = 100.0;

// A text run of at least `from` characters (a book's one paragraph of
// millions) is prepared in slices of about `length` characters on several
// threads, and the slices joined in order.
struct Slicing
{
    qsizetype from = 0;
    qsizetype length = 0;
};
inline constexpr Slicing kSlicing {qsizetype(4) << 20, qsizetype(1) << 18};

// A chunk prepared as prepareChunk() does, with other slicing: the result
// is the same whatever the slicing.
std::optional<PreparedChunk> prepareChunk(const ContentChunk &chunk, double fontSize,
    IBookImageResolver *resolver, const StopFlag &stop, Slicing slicing);

// Lengths beyond this are taken as this, so sums of hostile sizes stay finite.
inline constexpr double kMaxLength = 1.0e7;

inline double finiteOr(double v, double fallback)
{
    return std::isfinite(v) ? std::clamp(v, -kMaxLength, kMaxLength) : fallback;
}

inline bool isSet(double v)
{
    return std::isfinite(v) && v > 0.0;
}

// Looks words up by view, so a word already measured costs no allocation.
struct StringViewHash
{
    using is_transparent = void;
    size_t operator()(QStringView s) const noexcept { return qHash(s); }
};

QFont resolveFont(const TextStyle &style, double defaultSize, const QString &fallbackFamily);

// The text of a run after its style's transform (upper, lower, capitalized).
QString transformText(const QString &text, int transform);

// A style or box with its lengths scaled by s when `scale`, and hostile
// numbers made finite.
TextStyle scaledStyle(TextStyle style, double s, bool scale);
BoxStyle scaledBox(BoxStyle box, double s, bool scale);

// A paragraph made to fit its line width: inline images wider than the line
// scaled down to it, words wider than it divisible between grapheme clusters.
// The lists are the prepared ones, shared, unless an image was scaled.
struct FittedParagraph
{
    QList<PreparedRun> runs; // a scaled image's run holds its new height
    QList<PreparedWord> words;
    KnuthPlass::ItemList items;
    QList<KnuthPlass::DivisibleBox> divisible;
    // Per divisible box's item: the text offset where each cluster ends.
    QHash<int, QList<int>> clusterEnds;
};

// A word longer than this is cut where each line is full, in one walk over
// its clusters, rather than made divisible between every two of them: the
// breaker would hold tens of bytes for each character of a word of millions.
inline constexpr qsizetype kLongWordLength = 65536;
// No line of such a word holds more characters than this: a run of
// zero-width characters, or one cluster of millions of marks, never fills a
// line, and each line is shaped whole when it is painted.
inline constexpr qsizetype kMaxLongWordLine = 2048;

inline bool isLongWord(const PreparedWord &word)
{
    return word.text.size() > kLongWordLength;
}

// The paragraph as broken at lineWidth: called when needsFitting() holds.
// Nothing when stop held while a long word was being cut.
std::optional<FittedParagraph> fitParagraph(
    const PreparedParagraph &p, double lineWidth, const StopFlag &stop = StopFlag());

} // namespace ChunkLayoutEngine::detail
