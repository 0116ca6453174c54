#pragma once

// The words preparation measures, kept per thread, and the measuring of
// words too long to shape at once.

#include "ChunkLayoutEngine_p.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QString>

#include <optional>
#include <unordered_map>

namespace ChunkLayoutEngine::detail {

struct WordMetrics
{
    double width = 0.0;
    double ascent = 0.0;
    double descent = 0.0;
};

using FontWords = std::unordered_map<QString, WordMetrics, StringViewHash, std::equal_to<>>;

// Word cache: font, then word. Kept per thread across calls so a book's
// words are measured once per thread and font without a lock; the font key
// includes the family actually matched, so fonts a book adds later are
// measured anew.
using WordCache = QHash<QString, FontWords>;

// Words longer than this are not cached: they seldom repeat, and a thread
// would otherwise keep a book's longest words after the book is closed.
inline constexpr qsizetype kMaxCachedWordLength = 256;

// The thread's cache, dropped whole first when it has grown too large.
WordCache &threadWordCache();
// Drops the words the thread keeps measured between chunks.
void dropThreadWordCache() noexcept;
// How often the thread's cache was dropped. What was taken of it before is
// gone: the slices of a long run that this thread prepares may drop it while
// a paragraph around the run is being built here.
quint64 threadWordCacheDrops() noexcept;

// The width of a text of up to a long word's length; a long one is measured
// a slice at a time, cut between grapheme clusters.
double advanceOf(const QFontMetricsF &metrics, const QString &text);

// The word cache entry and metrics of the font of the run before, kept
// while a chunk is prepared: runs in a row mostly share a font, and comparing
// fonts costs far less than a font's key and the family it matches. Made over
// the thread's cache.
class RunFonts
{
public:
    explicit RunFonts(WordCache &cache) : m_cache(cache) { }

    struct Font
    {
        QFont font;
        QFontMetricsF metrics;
        FontWords *words = nullptr; // valid until the next of()
        double space = 0.0;
        double hyphen = 0.0;
        quint64 drops = 0; // of the thread's cache, when words was taken
    };

    const Font &of(const QFont &font)
    {
        const quint64 drops = threadWordCacheDrops();
        if (m_current && m_current->font == font && m_current->drops == drops)
            return *m_current;
        const QFontMetricsF metrics(font);
        FontWords &words = m_cache[font.key() + QLatin1Char('|') + QFontInfo(font).family()];
        m_current.emplace(Font {font, metrics, &words, metrics.horizontalAdvance(QLatin1Char(' ')),
            metrics.horizontalAdvance(QLatin1Char('-')), drops});
        return *m_current;
    }

private:
    WordCache &m_cache;
    std::optional<Font> m_current;
};

} // namespace ChunkLayoutEngine::detail
