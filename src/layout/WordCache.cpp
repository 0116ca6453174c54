// The thread's word cache and the measuring of words too long for it.

#include "WordCache.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace ChunkLayoutEngine::detail {

namespace {

// Dropped whole when it grows past this many fonts or words.
constexpr qsizetype kMaxCachedFonts = 256;
constexpr size_t kMaxCachedWords = 400000;

// Words longer than this are measured a slice at a time, cut between
// grapheme clusters: shaping millions of characters at once takes memory for
// every glyph. Such a word is far wider than a line and is divided by layout,
// so kerning lost at the cuts changes nothing.
constexpr qsizetype kMaxShapedLength = 4096;

} // namespace

WordCache &threadWordCache()
{
    thread_local WordCache cache;
    size_t words = 0;
    for (const auto &perFont : std::as_const(cache))
        words += perFont.size();
    if (cache.size() > kMaxCachedFonts || words > kMaxCachedWords)
        cache.clear();
    return cache;
}

double advanceOf(const QFontMetricsF &metrics, const QString &text)
{
    if (text.size() <= kMaxShapedLength)
        return metrics.horizontalAdvance(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    double width = 0.0;
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype to = std::min(from + kMaxShapedLength, text.size());
        if (to < text.size()) {
            finder.setPosition(to);
            const qsizetype cut = finder.isAtBoundary() ? to : finder.toPreviousBoundary();
            if (cut > from)
                to = cut;
            else if (text.at(to - 1).isHighSurrogate())
                ++to; // a cluster longer than a slice: cut it, but not a pair
        }
        width += metrics.horizontalAdvance(text.mid(from, to - from));
        from = to;
    }
    return width;
}

void dropThreadCaches() noexcept
{
    threadWordCache().clear();
}

} // namespace ChunkLayoutEngine::detail
