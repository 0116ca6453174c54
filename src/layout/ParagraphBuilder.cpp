#include "ParagraphBuilder.h"

#include "IBookImageResolver.h"
#include "LetterBreaks.h"
#include "LongWords.h"
#include "SlicedText.h"

#include <QFontMetricsF>
#include <QScopeGuard>
#include <QTextBoundaryFinder>
#include <QThreadPool>

#include <algorithm>
#include <memory>
#include <unordered_map>

namespace ChunkLayoutEngine::detail {

namespace {

constexpr double kInlineImageSize = 24.0;
constexpr double kGlueShrink = 0.333;
constexpr double kSoftHyphenPenalty = 50.0;
constexpr QChar kSoftHyphen(0x00AD);

// How much of the previous word decides whether a run glued to it may start
// on a new line.
constexpr qsizetype kBreakContext = 16;
// Longer text without spaces stays one word, which layout divides between
// its clusters when it is wider than the line, as it divides any word: an
// item and a word per character would take tens of times its memory.
constexpr qsizetype kMaxLetterBrokenLength = 65536;

KnuthPlass::Item glueFor(double space)
{
    KnuthPlass::Item glue;
    glue.type = KnuthPlass::Item::Glue;
    glue.width = space;
    glue.stretch = kGlueStretch * space;
    glue.shrink = kGlueShrink * space;
    return glue;
}

// The parts of a text between its spaces, runs of spaces counting as one,
// one at a time: a list of them would take more than the text itself.
class SpaceParts
{
public:
    explicit SpaceParts(QStringView text) : m_text(text) { }

    // The next part; empty after the last.
    QStringView next()
    {
        const qsizetype n = m_text.size();
        while (m_at < n && m_text.at(m_at) == QLatin1Char(' '))
            ++m_at;
        const qsizetype from = m_at;
        while (m_at < n && m_text.at(m_at) != QLatin1Char(' '))
            ++m_at;
        return m_text.mid(from, m_at - from);
    }

private:
    QStringView m_text;
    qsizetype m_at = 0;
};

} // namespace

void appendSplit(KnuthPlass::ItemList &items, double space)
{
    KnuthPlass::Item penalty;
    penalty.type = KnuthPlass::Item::Penalty;
    penalty.penalty = kSplitPenalty;
    items.append(penalty);
    KnuthPlass::Item stretch;
    stretch.type = KnuthPlass::Item::Glue;
    stretch.stretch = kGlueStretch * space;
    items.append(stretch);
}

QSizeF knownSize(IBookImageResolver *resolver, const QString &url)
{
    if (!resolver)
        return {};
    const QSizeF size = resolver->imageSize(url);
    if (isSet(size.width()) && isSet(size.height()))
        return QSizeF(finiteOr(size.width(), 0.0), finiteOr(size.height(), 0.0));
    return {};
}

KnuthPlass::Item boxFor(double width, int index)
{
    KnuthPlass::Item box;
    box.width = width;
    box.index = index;
    return box;
}

ParagraphSize textSizeBound(QStringView text)
{
    qsizetype pieces = 0;
    QChar previous = QLatin1Char(' ');
    for (const QChar c : text) {
        if ((c != QLatin1Char(' ') && previous == QLatin1Char(' ')) || c == kSoftHyphen)
            ++pieces;
        previous = c;
    }
    // Boxes, glue or penalties, leading glue.
    return ParagraphSize {0, pieces, 2 * pieces + 1};
}

void ParagraphBuilder::addImage(const InlineItem &inline_)
{
    QSizeF size(kInlineImageSize * m_scale, kInlineImageSize * m_scale);
    const QSizeF known = knownSize(m_resolver, inline_.imageSource());
    if (known.isValid())
        size = known;
    if (isSet(inline_.imageWidth())) {
        const double w = finiteOr(inline_.imageWidth() * m_scale, 0.0);
        const double h = isSet(inline_.imageHeight())
            ? finiteOr(inline_.imageHeight() * m_scale, 0.0)
            : size.height() / size.width() * w;
        size = QSizeF(w, h);
    }
    PreparedRun &run = m_paragraph.runs.emplace_back();
    run.imageSource = inline_.imageSource();
    run.style = inline_.style;
    run.style.fontSize = finiteOr(run.style.fontSize * m_scale, 0.0);
    run.ascent = finiteOr(size.height(), 0.0);
    appendWord(
        PreparedWord {QString(), int(m_paragraph.runs.size() - 1)}, finiteOr(size.width(), 0.0));
}

void ParagraphBuilder::addText(const InlineItem &inline_)
{
    const TextStyle style = scaledStyle(inline_.style, m_scale, m_scaleStyles);
    const QFont font = resolveFont(style, m_readerFontSize, QString());
    const QFontMetricsF &metrics = m_fonts.of(font).metrics;
    m_paragraph.runs.append(
        PreparedRun {style, font, QString(), metrics.ascent(), metrics.descent()});
    const int runIndex = int(m_paragraph.runs.size() - 1);

    const QString text = transformText(inline_.text, style.textTransform);
    m_runText = &text;
    const auto added = qScopeGuard([this] { m_runText = nullptr; });
    if (text.size() < m_slicing.from) {
        addParts(text, runIndex, font);
        return;
    }
    // Every slice of the run shares its words, the first one through this
    // builder.
    SharedWords shared;
    shareWords(&shared);
    const auto sliced = qScopeGuard([this] { shareWords(nullptr); });
    addSliced(text, runIndex, style, font);
}

void ParagraphBuilder::addParts(QStringView text, int runIndex, const QFont &font)
{
    const RunFonts::Font &resolved = m_fonts.of(font);
    const QFontMetricsF &metrics = resolved.metrics;
    const double space = resolved.space;
    const double hyphen = resolved.hyphen;
    FontWords &cache = *resolved.words;
    if (text.startsWith(QLatin1Char(' ')) && endsWithWord())
        m_paragraph.items.append(glueFor(space));

    SpaceParts parts(text);
    QStringView part = parts.next();
    for (bool firstPart = true; !part.isEmpty(); firstPart = false) {
        if (m_poll.step())
            return;
        const QStringView following = parts.next();
        const bool glued = firstPart && !text.startsWith(QLatin1Char(' ')) && endsWithWord();
        const bool letters
            = LetterBreaks::anyIn(part) || (glued && LetterBreaks::anyIn(lastWord().text));
        if (letters && part.size() <= kMaxLetterBrokenLength) {
            addLetterBrokenPart(part, glued, runIndex, metrics, space, cache);
        } else if (part.contains(kSoftHyphen)) {
            const QList<QStringView> pieces = part.split(kSoftHyphen, Qt::SkipEmptyParts);
            for (qsizetype k = 0; k < pieces.size(); ++k) {
                if (k > 0) {
                    KnuthPlass::Item penalty;
                    penalty.type = KnuthPlass::Item::Penalty;
                    penalty.width = hyphen;
                    penalty.penalty = kSoftHyphenPenalty;
                    penalty.flagged = true;
                    m_paragraph.items.append(penalty);
                }
                addWord(pieces.at(k), runIndex, font, metrics, cache);
            }
        } else {
            addWord(part, runIndex, font, metrics, cache);
        }
        if (!following.isEmpty() || text.endsWith(QLatin1Char(' ')))
            m_paragraph.items.append(glueFor(space));
        part = following;
    }
}

bool ParagraphBuilder::endsWithWord() const
{
    return !m_paragraph.items.isEmpty()
        && m_paragraph.items.constLast().type == KnuthPlass::Item::Box
        && m_paragraph.items.constLast().index >= 0;
}

const PreparedWord &ParagraphBuilder::lastWord() const
{
    return m_paragraph.words.at(m_paragraph.items.constLast().index);
}

// Text written without spaces between its words (Chinese, Japanese) may
// break wherever the Unicode line-breaking rules allow, so never before a
// full stop or a closing bracket nor after an opening one; each break
// brings a little stretch so such lines can be justified. The first break
// of a run glued to the previous word is judged with that word's end.
void ParagraphBuilder::addLetterBrokenPart(QStringView part, bool glued, int run,
    const QFontMetricsF &metrics, double space, FontWords &cache)
{
    QString context;
    if (glued) {
        const PreparedWord &last = lastWord();
        context = m_paragraph.isImage(last) ? QString(QChar::ObjectReplacementCharacter)
                                            : last.text.right(kBreakContext);
    }
    const qsizetype offset = context.size();
    context += part;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, context);
    finder.setPosition(offset);
    if (glued && finder.isAtBoundary())
        appendLetterBreak(space);
    qsizetype from = 0;
    for (qsizetype b = finder.toNextBoundary(); b > offset && b < context.size();
         b = finder.toNextBoundary()) {
        addWord(part.mid(from, b - offset - from), run, metrics, cache);
        appendLetterBreak(space);
        from = b - offset;
    }
    addWord(part.mid(from), run, metrics, cache);
}

void ParagraphBuilder::addWord(
    QStringView piece, int run, const QFont &font, const QFontMetricsF &metrics, FontWords &cache)
{
    if (piece.size() > kLongWordLength) {
        addLongWord(piece, run, font);
        return;
    }
    addWord(piece, run, metrics, cache);
}

// Measured as layout cuts it, a cluster at a time, and given up anywhere in
// it when the work is stopped.
void ParagraphBuilder::addLongWord(QStringView piece, int run, const QFont &font)
{
    const std::optional<double> width = longWordWidth(font, piece, m_poll.flag());
    if (!width) {
        m_poll.hold();
        return;
    }
    // A run that is one word, as a book of one word is, keeps its text
    // shared rather than copied.
    const bool wholeRun
        = m_runText && piece.data() == m_runText->constData() && piece.size() == m_runText->size();
    appendWord(PreparedWord {wholeRun ? *m_runText : piece.toString(), run}, *width);
}

void ParagraphBuilder::addWord(
    QStringView piece, int run, const QFontMetricsF &metrics, FontWords &cache)
{
    if (piece.size() > kMaxCachedWordLength) {
        QString text = piece.toString();
        const double width = advanceOf(metrics, text);
        appendWord(PreparedWord {std::move(text), run}, width);
        return;
    }
    auto it = cache.find(piece);
    if (it == cache.end()) {
        QString measured = piece.toString();
        const double w = metrics.horizontalAdvance(measured);
        it = cache
                 .emplace(std::move(measured), WordMetrics {w, metrics.ascent(), metrics.descent()})
                 .first;
    }
    const double width = it->second.width;
    if (m_shared) {
        const std::pair key(it->first.constData(), run);
        if (const auto known = m_shared->constFind(key); known != m_shared->cend()) {
            m_paragraph.items.append(boxFor(width, *known));
            return;
        }
        m_shared->insert(key, int(m_paragraph.words.size()));
    }
    appendWord(PreparedWord {it->first, run}, width); // text shared with the cache
}

void ParagraphBuilder::appendWord(PreparedWord word, double width)
{
    m_paragraph.items.append(boxFor(width, int(m_paragraph.words.size())));
    m_paragraph.words.append(std::move(word));
}

namespace {

// One slice of a long text run, prepared as a paragraph of its own on
// whichever thread claimed it, with the thread's own font and word cache:
// fonts are not shared between threads.
bool prepareSlice(QStringView text, PreparedParagraph &into, int run, const TextStyle &style,
    double readerFontSize, const StopFlag &stop)
{
    // Its words are shared: how many it holds is not known ahead.
    into.items.reserve(textSizeBound(text).items);
    const QFont font = resolveFont(style, readerFontSize, QString());
    RunFonts fonts(threadWordCache());
    StopPoll poll(stop, kWordsBetweenPolls);
    SharedWords shared;
    ParagraphBuilder builder(into, readerFontSize, 1.0, false, nullptr, fonts, poll);
    builder.shareWords(&shared);
    builder.addParts(text, run, font);
    return poll.stopped();
}

} // namespace

// The first slice goes straight into the paragraph, glued to what comes
// before it; the others are prepared by the pool and this thread, and joined
// in order as they come. Every slice shares its words.
void ParagraphBuilder::addSliced(
    QStringView text, int runIndex, const TextStyle &style, const QFont &font)
{
    QList<QStringView> slices = slicesOf(text, m_slicing.length);
    const QStringView first = slices.takeFirst();
    QThreadPool *pool = QThreadPool::globalInstance();
    const qsizetype helpers = std::min<qsizetype>(pool->maxThreadCount() - 1, slices.size());
    SlicedText::Prepare prepare
        = [runIndex, style, readerFontSize = m_readerFontSize, stop = &m_poll.flag()](
              QStringView slice, PreparedParagraph &into) {
              return prepareSlice(slice, into, runIndex, style, readerFontSize, *stop);
          };
    auto sliced
        = std::make_shared<SlicedText>(std::move(slices), std::move(prepare), 2 * (helpers + 1));
    // However this call ends, no helper reads the text after it.
    const auto finished = qScopeGuard([&] { sliced->finish(); });
    for (qsizetype k = 0; k < helpers; ++k)
        pool->start([sliced] {
            while (sliced->prepareNext()) { }
        });
    addParts(first, runIndex, font);
    joinSlices(*sliced);
}

// Each slice's words join those of the run met before (the first slice's,
// shared through m_shared, and those joined), by their text: the slices'
// words come from the word caches of several threads. A word too long to be
// shared in its slice is not looked for.
void ParagraphBuilder::joinSlices(SlicedText &sliced)
{
    std::unordered_map<QString, int, StringViewHash, std::equal_to<>> known;
    for (const int k : std::as_const(*m_shared))
        known.emplace(m_paragraph.words.at(k).text, k);
    QList<int> named;
    for (qsizetype k = 0; k < sliced.size() && !m_poll.stopped(); ++k) {
        SlicedText::Slice &slice = sliced.take(k);
        if (slice.outOfMemory)
            throw std::bad_alloc();
        if (slice.stopped) {
            m_poll.hold();
            break;
        }
        QList<PreparedWord> &words = slice.prepared.words;
        named.resize(words.size());
        for (qsizetype w = 0; w < words.size(); ++w) {
            PreparedWord &word = words[w];
            named[w] = int(m_paragraph.words.size());
            if (word.text.size() <= kMaxCachedWordLength) {
                const auto [at, added] = known.try_emplace(word.text, named.at(w));
                named[w] = at->second;
                if (!added)
                    continue;
            }
            m_paragraph.words.append(std::move(word));
        }
        m_paragraph.items.append(slice.prepared.items, named);
        sliced.joined(std::move(slice.prepared));
    }
}

} // namespace ChunkLayoutEngine::detail
