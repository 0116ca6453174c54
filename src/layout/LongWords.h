#pragma once

// Words of tens of thousands of characters with no break point (a base64
// dump, one letter repeated): their clusters walked a slice at a time and
// measured one by one, so measuring and cutting such a word holds nothing
// per character and can stop anywhere in it.

#include "ChunkLayoutEngine_p.h"

#include <QFont>
#include <QFontMetricsF>
#include <QString>
#include <QStringView>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

namespace ChunkLayoutEngine::detail {

// Widths of clusters, by their text.
using ClusterWidths = std::unordered_map<QString, double, StringViewHash, std::equal_to<>>;

// How often the walk over a long word asks whether to stop, in characters.
inline constexpr qsizetype kLongWordCharactersBetweenPolls = qsizetype(1) << 18;

// Calls f(from, to) for each grapheme cluster of text in order, as long as f
// returns true; false when f stopped the walk. Boundaries are found a slice
// at a time, so a text of millions of characters takes no memory of its
// length; a cluster longer than a slice comes in parts as long as a slice,
// never parting a surrogate pair.
template <typename F> bool forEachClusterSliced(QStringView text, F &&f)
{
    constexpr qsizetype kSlice = kMaxLongWordLine;
    unsigned char attributes[kSlice + 1];
    const qsizetype n = text.size();
    qsizetype from = 0;
    while (from < n) {
        const qsizetype end = std::min(from + kSlice, n);
        // Text before the combining marks, with no control (so no CR LF),
        // and followed by the like, is a cluster a character: no finder.
        const QStringView seen = text.mid(from, std::min(end + 1, n) - from);
        if (std::all_of(seen.begin(), seen.end(),
                [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x300; })) {
            for (qsizetype k = from; k < end; ++k) {
                if (!f(k, k + 1))
                    return false;
            }
            from = end;
            continue;
        }
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.mid(from, end - from),
            attributes, sizeof attributes);
        qsizetype done = 0;
        for (qsizetype b = finder.toNextBoundary(); b > 0; b = finder.toNextBoundary()) {
            // The slice's end may fall inside a cluster: the next slice
            // starts with that cluster.
            if (from + b == end && end < n)
                break;
            if (!f(from + done, from + b))
                return false;
            done = b;
        }
        if (done == 0) {
            done = end - from;
            if (end < n && text.at(end - 1).isHighSurrogate())
                --done;
            if (!f(from, from + done))
                return false;
        }
        from += done;
    }
    return true;
}

// Widths of the clusters of long words in one font: those of one UTF-16
// unit, nearly all of them, from a table; others from a map, which keeps
// only the first few parts of clusters longer than kMaxCachedCluster.
class ClusterMeasure
{
public:
    ClusterMeasure(const QFont &font, ClusterWidths &widths);

    double width(QStringView cluster);

private:
    static constexpr qsizetype kMaxCachedCluster = 64;
    static constexpr int kMaxLongKept = 64;

    QFontMetricsF m_metrics;
    ClusterWidths &m_widths;
    std::vector<double> m_units; // by UTF-16 unit; not a number until measured
    int m_longKept = 0;
};

// The width of a long word in a font, as its lines are cut at: the sum of
// its clusters' widths. Nothing once stop is set; it is asked every
// kLongWordCharactersBetweenPolls characters.
std::optional<double> longWordWidth(const QFont &font, QStringView text, const StopFlag &stop);

} // namespace ChunkLayoutEngine::detail
