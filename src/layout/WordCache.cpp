#include "WordCache.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace ChunkLayoutEngine::detail {

namespace {

// Dropped whole when it grows past this many fonts or words.
constexpr qsizetype kMaxCachedFonts = 256;
constexpr size_t kMaxCachedWords = 400000;

// The longest text shaped at once: shaping millions of characters at once
// takes memory for every glyph. A longer word is far wider than a line and is
// divided by layout, so kerning lost at the cuts changes nothing.
constexpr qsizetype kMaxShapedLength = 4096;

thread_local quint64 t_drops = 0;

WordCache &cacheOfThread()
{
    thread_local WordCache cache;
    return cache;
}

void drop(WordCache &cache) noexcept
{
    cache.clear();
    ++t_drops;
}

} // namespace

WordCache &threadWordCache()
{
    WordCache &cache = cacheOfThread();
    size_t words = 0;
    for (const auto &perFont : std::as_const(cache))
        words += perFont.size();
    if (cache.size() > kMaxCachedFonts || words > kMaxCachedWords)
        drop(cache);
    return cache;
}

quint64 threadWordCacheDrops() noexcept
{
    return t_drops;
}

// Boundaries are found in each slice and the character after it, not over
// the whole word: going back from inside one cluster of thousands of marks
// would otherwise walk to its start at every slice.
double advanceOf(const QFontMetricsF &metrics, const QString &text)
{
    if (text.size() <= kMaxShapedLength)
        return metrics.horizontalAdvance(text);
    unsigned char attributes[kMaxShapedLength + 3];
    double width = 0.0;
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype to = std::min(from + kMaxShapedLength, text.size());
        if (to < text.size()) {
            // Up to a whole character past the slice, so the finder tells
            // whether a cluster goes on there.
            const qsizetype seen = std::min(to + 2, text.size()) - from;
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme,
                QStringView(text).mid(from, seen), attributes, sizeof attributes);
            finder.setPosition(to - from);
            const qsizetype cut = finder.isAtBoundary() ? to - from : finder.toPreviousBoundary();
            if (cut > 0)
                to = from + cut;
            else if (text.at(to - 1).isHighSurrogate())
                ++to; // a cluster longer than a slice: cut it, but not a pair
        }
        width += metrics.horizontalAdvance(text.mid(from, to - from));
        from = to;
    }
    return width;
}

void dropThreadWordCache() noexcept
{
    drop(cacheOfThread());
}

} // namespace ChunkLayoutEngine::detail
