// Fitting: a paragraph holding a run of boxes wider than its line is made
// breakable before the breaker sees it. Its words become divisible between
// their grapheme clusters (pieces the breaker may part at a penalty, which
// the placement joins again into one run per line), and its inline images
// wider than the line are scaled down to it. The prepared paragraph is never
// changed: the fitted one shares its lists unless an image was scaled.
// A word of more than kLongWordLength characters is cut where each line is
// full instead, a piece a line, so its memory and time go with its lines.

#include "ChunkLayoutEngine.h"
#include "ChunkLayoutEngine_p.h"
#include "LongWords.h"
#include "ParagraphBuilder.h"

#include <QFontMetricsF>
#include <QHash>
#include <QTextBoundaryFinder>

#include <functional>
#include <limits>
#include <unordered_map>

namespace ChunkLayoutEngine {

using namespace detail;

namespace {

// Calls f with the start and end offsets of each grapheme cluster of text,
// so a split never cuts a surrogate pair or separates a letter from its
// combining marks; returns false, calling nothing, when the text is a
// single cluster.
template <typename F> bool forEachGrapheme(const QString &text, F &&f)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype first = finder.toNextBoundary();
    if (first < 0 || first >= text.size())
        return false;
    qsizetype from = 0;
    qsizetype to = first;
    do {
        if (to > from)
            f(from, to);
        from = to;
    } while ((to = finder.toNextBoundary()) > 0);
    if (from < text.size())
        f(from, text.size());
    return true;
}

// Cluster offsets are ints; a word past that length is left whole.
constexpr qsizetype kMaxSplitLength = std::numeric_limits<int>::max() / 2;

// Makes the word of box `item` divisible between its grapheme clusters, each
// piece as wide as its cluster in the word's font; a single cluster stays
// whole.
void divideWord(const PreparedWord &word, const PreparedRun &run, int item, ClusterWidths &widths,
    FittedParagraph &fitted)
{
    if (word.text.size() < 2 || word.text.size() > kMaxSplitLength)
        return;
    const QFontMetricsF metrics(run.font);
    KnuthPlass::DivisibleBox divisible;
    divisible.item = item;
    divisible.penalty = kSplitPenalty;
    divisible.pieceWidths.reserve(word.text.size());
    QList<int> ends;
    ends.reserve(word.text.size());
    const bool split = forEachGrapheme(word.text, [&](qsizetype from, qsizetype to) {
        const QStringView cluster = QStringView(word.text).mid(from, to - from);
        auto it = widths.find(cluster);
        if (it == widths.end()) {
            QString text = cluster.toString();
            const double width = metrics.horizontalAdvance(text);
            it = widths.emplace(std::move(text), width).first;
        }
        divisible.pieceWidths.append(it->second);
        ends.append(int(to));
    });
    if (!split)
        return;
    fitted.divisible.append(std::move(divisible));
    fitted.clusterEnds.insert(item, std::move(ends));
}

// Cuts the long word of box `item` where each line is full: its first piece
// fills what the boxes glued before it (`before` wide) leave of the line,
// every other piece a whole line, at most kMaxLongWordLine characters; a
// cluster wider than the line is a piece alone. False when stop held.
bool cutLongWord(const PreparedWord &word, const PreparedRun &run, int item, double before,
    double lineWidth, ClusterWidths &widths, FittedParagraph &fitted, const StopFlag &stop)
{
    if (word.text.size() > kMaxSplitLength)
        return true;
    ClusterMeasure measure(run.font, widths);
    KnuthPlass::DivisibleBox divisible;
    divisible.item = item;
    // Its lines are decided here: a line of it never joins the next, even
    // where it was cut for its length, not its width.
    divisible.penalty = KnuthPlass::kForcedBreak;
    QList<int> ends;
    double room = lineWidth - before;
    double width = 0.0;
    qsizetype start = 0; // of the piece being filled
    StopPoll poll(stop, kLongWordCharactersBetweenPolls);
    const QStringView text(word.text);
    const bool whole = forEachClusterSliced(text, [&](qsizetype from, qsizetype to) {
        if (poll.step(to - from))
            return false;
        const double w = measure.width(text.mid(from, to - from));
        if (from > start && (width + w > room || to - start > kMaxLongWordLine)) {
            divisible.pieceWidths.append(width);
            ends.append(int(from));
            start = from;
            width = 0.0;
            room = lineWidth;
        }
        width += w;
        return true;
    });
    if (!whole)
        return false;
    divisible.pieceWidths.append(width);
    ends.append(int(text.size()));
    if (ends.size() > 1) {
        fitted.divisible.append(std::move(divisible));
        fitted.clusterEnds.insert(item, std::move(ends));
    }
    return true;
}

// The width of the boxes from item `from` up to the first item that is not
// a box: material with nothing between to break at.
double gluedWidthFrom(const KnuthPlass::ItemList &items, qsizetype from)
{
    double width = 0.0;
    for (qsizetype i = from; i < items.size() && items.typeAt(i) == KnuthPlass::Item::Box; ++i)
        width += items.at(i).width;
    return width;
}

// The width of a space after the word of a box, in its run's font; an
// image's run has the default font.
double spaceAfter(
    const PreparedParagraph &p, const KnuthPlass::Item &box, QHash<int, double> &spaces)
{
    const int run = p.words.at(box.index).run;
    auto it = spaces.find(run);
    if (it == spaces.end())
        it = spaces.insert(
            run, QFontMetricsF(p.runs.at(run).font).horizontalAdvance(QLatin1Char(' ')));
    return *it;
}

// The width of the boxes right before item `end`, which nothing parts from
// it.
double gluedWidthBefore(const KnuthPlass::ItemList &items, qsizetype end)
{
    double width = 0.0;
    for (qsizetype i = end - 1; i >= 0 && items.typeAt(i) == KnuthPlass::Item::Box; --i)
        width += items.at(i).width;
    return width;
}

} // namespace

// Every run of boxes wider than the line becomes divisible: its words
// between their grapheme clusters, and between two of its words, where the
// break also brings stretch as between the characters of a CJK text; its
// inline images wider than the line are scaled down to it. Each piece stays
// with its word, so it keeps the word's font and colour. A long word, wide
// or not, is cut where its lines are full.
std::optional<FittedParagraph> detail::fitParagraph(
    const PreparedParagraph &p, double lineWidth, const StopFlag &stop)
{
    FittedParagraph fitted {p.runs, p.words, {}, {}, {}};
    fitted.items.reserve(p.items.size());
    QHash<QString, ClusterWidths> clusterWidths; // per font
    QHash<int, double> spaces; // per run
    bool overWide = false;
    for (qsizetype i = 0; i < p.items.size(); ++i) {
        const KnuthPlass::Item item = p.items.at(i);
        const bool box = item.type == KnuthPlass::Item::Box;
        const bool word = box && item.index >= 0 && item.index < p.words.size();
        if (box && (i == 0 || p.items.typeAt(i - 1) != KnuthPlass::Item::Box))
            overWide = gluedWidthFrom(p.items, i) > lineWidth;
        else if (word && overWide && p.items.at(i - 1).index >= 0)
            appendSplit(fitted.items, spaceAfter(p, p.items.at(i - 1), spaces));
        const int at = int(fitted.items.size());
        fitted.items.append(item);
        if (!word || !(overWide || isLongWord(p.words.at(item.index))))
            continue;
        const PreparedWord &prepared = p.words.at(item.index);
        const PreparedRun &run = p.runOf(prepared);
        if (run.imageSource.isEmpty() && isLongWord(prepared)) {
            if (!cutLongWord(prepared, run, at, gluedWidthBefore(fitted.items, at), lineWidth,
                    clusterWidths[run.font.key()], fitted, stop))
                return std::nullopt;
        } else if (run.imageSource.isEmpty()) {
            divideWord(prepared, run, at, clusterWidths[run.font.key()], fitted);
        } else if (item.width > lineWidth) {
            PreparedRun &scaledRun = fitted.runs[prepared.run];
            scaledRun.ascent = run.ascent * lineWidth / item.width;
            KnuthPlass::Item fittedBox = item;
            fittedBox.width = lineWidth;
            fitted.items.replace(at, fittedBox);
        }
    }
    return fitted;
}

namespace {

// Whether anything in the boxes [from, to) can be cut or scaled: two words,
// an image, or a word of more than one unit.
bool divisibleRun(const PreparedParagraph &p, qsizetype from, qsizetype to)
{
    int words = 0;
    for (qsizetype i = from; i < to; ++i) {
        const int index = p.items.at(i).index;
        if (index < 0 || index >= p.words.size())
            continue;
        const PreparedWord &word = p.words.at(index);
        if (++words > 1 || word.text.size() > 1 || p.isImage(word))
            return true;
    }
    return false;
}

} // namespace

bool needsFitting(const PreparedParagraph &p, double lineWidth)
{
    // Widths first: the words of a run of boxes are looked at only when the
    // run is wider than the line.
    double width = 0.0;
    qsizetype from = 0;
    const qsizetype n = p.items.size();
    for (qsizetype i = 0; i <= n; ++i) {
        if (i < n && p.items.typeAt(i) == KnuthPlass::Item::Box) {
            const KnuthPlass::Item box = p.items.at(i);
            if (box.index >= 0 && box.index < p.words.size() && isLongWord(p.words.at(box.index)))
                return true;
            width += box.width;
            continue;
        }
        if (width > lineWidth && divisibleRun(p, from, i))
            return true;
        width = 0.0;
        from = i + 1;
    }
    return false;
}

} // namespace ChunkLayoutEngine
