// Preparation: from a chunk to prepared blocks, once per font size.
//
// A prepared paragraph holds everything breaking and placing need and no
// width: its runs (a style with its resolved font, ascent and descent, or an
// inline image with its height, shared by the run's words), its words (text
// after the transform, shared with the word cache, measured width, and the
// run they belong to), and the line breaker's items, whose boxes name their
// words. Words are measured through a cache kept per thread, so a book's
// words are shaped once per thread and font.

#include "ChunkLayoutEngine.h"
#include "ChunkLayoutEngine_p.h"

#include "IBookImageResolver.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QScopeGuard>
#include <QTextBoundaryFinder>
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <cmath>
#include <functional>
#include <optional>
#include <unordered_map>

namespace ChunkLayoutEngine {

using namespace detail;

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

// Scripts written without spaces between words, whose lines break between
// characters: CJK symbols and punctuation, kana, ideographs (with the
// supplementary planes' ideographs, seen here as their high surrogates),
// compatibility ideographs and forms, and full-width forms.
bool breaksBetweenLetters(QStringView text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x2E80)
            continue;
        if (u <= 0x9FFF || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F)
            || (u >= 0xFF00 && u <= 0xFFEF) || (u >= 0xD840 && u <= 0xD87F))
            return true;
    }
    return false;
}

struct WordMetrics
{
    double width = 0.0;
    double ascent = 0.0;
    double descent = 0.0;
};

using FontWords = std::unordered_map<QString, WordMetrics, StringViewHash, std::equal_to<>>;

// Word cache: font, then word. Kept per thread across calls so a book's
// words are measured once per thread without a lock; the font key includes
// the family actually matched, so fonts a book adds later are measured anew.
using WordCache = QHash<QString, FontWords>;

// Dropped whole when it grows past this many fonts or words. Longer words
// are measured each time: they seldom repeat, and a thread would otherwise
// keep a book's longest words after the book is closed.
constexpr qsizetype kMaxCachedFonts = 256;
constexpr size_t kMaxCachedWords = 400000;
constexpr qsizetype kMaxCachedWordLength = 256;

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

// Words longer than this are measured a slice at a time, cut between
// grapheme clusters: shaping millions of characters at once takes memory for
// every glyph. Such a word is far wider than a line and is divided by layout,
// so kerning lost at the cuts changes nothing.
constexpr qsizetype kMaxShapedLength = 4096;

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

} // namespace

namespace detail {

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

} // namespace detail

namespace {

// A size the resolver knows, or an invalid one.
QSizeF knownSize(IBookImageResolver *resolver, const QString &url)
{
    if (!resolver)
        return {};
    const QSizeF size = resolver->imageSize(url);
    if (isSet(size.width()) && isSet(size.height()))
        return QSizeF(finiteOr(size.width(), 0.0), finiteOr(size.height(), 0.0));
    return {};
}

KnuthPlass::Item glueFor(double space)
{
    KnuthPlass::Item glue;
    glue.type = KnuthPlass::Item::Glue;
    glue.width = space;
    glue.stretch = kGlueStretch * space;
    glue.shrink = kGlueShrink * space;
    return glue;
}

KnuthPlass::Item boxFor(double width, int index)
{
    KnuthPlass::Item box;
    box.width = width;
    box.index = index;
    return box;
}

// The word cache entry and metrics of the font of the run before, kept
// while a chunk is prepared: runs in a row mostly share a font, and comparing
// fonts costs far less than a font's key and the family it matches.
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
    };

    const Font &of(const QFont &font)
    {
        if (m_current && m_current->font == font)
            return *m_current;
        const QFontMetricsF metrics(font);
        FontWords &words = m_cache[font.key() + QLatin1Char('|') + QFontInfo(font).family()];
        m_current.emplace(Font {font, metrics, &words, metrics.horizontalAdvance(QLatin1Char(' ')),
            metrics.horizontalAdvance(QLatin1Char('-'))});
        return *m_current;
    }

private:
    WordCache &m_cache;
    std::optional<Font> m_current;
};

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

// Asks a stop check between paragraphs and every few thousand words;
// remembers once it held.
class StopPoll
{
public:
    explicit StopPoll(const StopCheck *check) : m_check(check) { }

    bool stopped() const { return m_stopped; }
    const StopCheck *check() const { return m_check; }
    // A stop found by the poll of another thread working on the same text.
    void hold() { m_stopped = true; }
    bool now()
    {
        if (!m_stopped)
            m_stopped = stopRequested(m_check);
        return m_stopped;
    }
    bool counted()
    {
        if (--m_untilPoll > 0)
            return m_stopped;
        m_untilPoll = kWordsBetweenPolls;
        return now();
    }

private:
    static constexpr int kWordsBetweenPolls = 4096;

    const StopCheck *m_check = nullptr;
    bool m_stopped = false;
    int m_untilPoll = kWordsBetweenPolls;
};

class ParagraphBuilder
{
public:
    ParagraphBuilder(PreparedParagraph &paragraph, double readerFontSize, double scale,
        bool scaleStyles, IBookImageResolver *resolver, RunFonts &fonts, StopPoll &poll,
        Slicing slicing = kSlicing)
        : m_paragraph(paragraph), m_readerFontSize(readerFontSize), m_scale(scale),
          m_scaleStyles(scaleStyles), m_resolver(resolver), m_fonts(fonts), m_poll(poll),
          m_slicing(slicing)
    { }

    void addImage(const InlineItem &inline_)
    {
        QSizeF size(kInlineImageSize * m_scale, kInlineImageSize * m_scale);
        const QSizeF known = knownSize(m_resolver, inline_.imageSource);
        if (known.isValid())
            size = known;
        if (isSet(inline_.imageWidth)) {
            const double w = finiteOr(inline_.imageWidth * m_scale, 0.0);
            const double h = isSet(inline_.imageHeight)
                ? finiteOr(inline_.imageHeight * m_scale, 0.0)
                : size.height() / size.width() * w;
            size = QSizeF(w, h);
        }
        PreparedRun &run = m_paragraph.runs.emplace_back();
        run.imageSource = inline_.imageSource;
        run.style = inline_.style;
        run.style.fontSize = finiteOr(run.style.fontSize * m_scale, 0.0);
        run.ascent = finiteOr(size.height(), 0.0);
        PreparedWord word;
        word.run = int(m_paragraph.runs.size() - 1);
        word.width = finiteOr(size.width(), 0.0);
        appendWord(word);
    }

    void addText(const InlineItem &inline_)
    {
        const TextStyle style = scaledStyle(inline_.style, m_scale, m_scaleStyles);
        const QFont font = resolveFont(style, m_readerFontSize, QString());
        const QFontMetricsF &metrics = m_fonts.of(font).metrics;
        m_paragraph.runs.append(
            PreparedRun {style, font, QString(), metrics.ascent(), metrics.descent()});
        const int runIndex = int(m_paragraph.runs.size() - 1);

        const QString text = transformText(inline_.text, style.textTransform);
        if (text.size() >= m_slicing.from)
            addSliced(text, runIndex, style, font);
        else
            addParts(text, runIndex, font);
    }

    // The parts of a text between its spaces, as words of the run, with glue
    // between them and at either end where the text has spaces there.
    void addParts(QStringView text, int runIndex, const QFont &font)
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
            if (m_poll.counted())
                return;
            const QStringView following = parts.next();
            const bool glued = firstPart && !text.startsWith(QLatin1Char(' ')) && endsWithWord();
            const bool letters = breaksBetweenLetters(part)
                || (glued && breaksBetweenLetters(m_paragraph.words.constLast().text));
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
                    addWord(pieces.at(k), runIndex, metrics, cache);
                }
            } else {
                addWord(part, runIndex, metrics, cache);
            }
            if (!following.isEmpty() || text.endsWith(QLatin1Char(' ')))
                m_paragraph.items.append(glueFor(space));
            part = following;
        }
    }

private:
    void addSliced(QStringView text, int runIndex, const TextStyle &style, const QFont &font);

    bool endsWithWord() const
    {
        return !m_paragraph.items.isEmpty()
            && m_paragraph.items.constLast().type == KnuthPlass::Item::Box
            && m_paragraph.items.constLast().index >= 0;
    }

    // Text written without spaces between its words (Chinese, Japanese) may
    // break wherever the Unicode line-breaking rules allow, so never before a
    // full stop or a closing bracket nor after an opening one; each break
    // brings a little stretch so such lines can be justified. The first break
    // of a run glued to the previous word is judged with that word's end.
    void addLetterBrokenPart(QStringView part, bool glued, int run, const QFontMetricsF &metrics,
        double space, FontWords &cache)
    {
        QString context;
        if (glued) {
            const PreparedWord &last = m_paragraph.words.constLast();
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

    void appendLetterBreak(double space) { appendSplit(m_paragraph.items, space); }

    void addWord(QStringView piece, int run, const QFontMetricsF &metrics, FontWords &cache)
    {
        QString text;
        double width = 0.0;
        if (piece.size() > kMaxCachedWordLength) {
            text = piece.toString();
            width = advanceOf(metrics, text);
        } else {
            auto it = cache.find(piece);
            if (it == cache.end()) {
                QString measured = piece.toString();
                const double w = metrics.horizontalAdvance(measured);
                it = cache
                         .emplace(std::move(measured),
                             WordMetrics {w, metrics.ascent(), metrics.descent()})
                         .first;
            }
            text = it->first; // shared with the cache
            width = it->second.width;
        }
        m_paragraph.items.append(boxFor(width, int(m_paragraph.words.size())));
        PreparedWord &word = m_paragraph.words.emplace_back();
        word.text = std::move(text);
        word.run = run;
        word.width = width;
    }

    void appendWord(const PreparedWord &word)
    {
        m_paragraph.items.append(boxFor(word.width, int(m_paragraph.words.size())));
        m_paragraph.words.append(word);
    }

    PreparedParagraph &m_paragraph;
    double m_readerFontSize;
    double m_scale;
    bool m_scaleStyles;
    IBookImageResolver *m_resolver;
    RunFonts &m_fonts;
    StopPoll &m_poll;
    Slicing m_slicing;
};

// Upper bounds on a paragraph's words and items, so their lists are
// allocated once instead of growing word by word.
struct ParagraphSize
{
    qsizetype runs = 0;
    qsizetype words = 0;
    qsizetype items = 0;
};

// The words of a text are at most its parts between spaces and the pieces
// its soft hyphens cut them into.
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

// A long text cut into slices right after a space, so each slice starts a
// word that is glued to nothing before it and ends with the space that
// brings the glue to the next: the slices' parts, words and items are those
// of the whole text. A text without such a place stays one slice.
QList<QStringView> slicesOf(QStringView text, qsizetype length)
{
    QList<QStringView> slices;
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype to = from + length;
        while (to < text.size()
            && (text.at(to - 1) != QLatin1Char(' ') || text.at(to) == QLatin1Char(' ')))
            ++to;
        to = std::min(to, text.size());
        slices.append(text.mid(from, to - from));
        from = to;
    }
    return slices;
}

// The slices of a text after its first, each prepared into a paragraph of
// its own by whichever thread claims it first, no more than a few ahead of
// those joined, so the slices waiting to be joined hold little memory.
// Shared with the pool jobs that help: one that starts after the text is
// done claims nothing and touches nothing else.
class SlicedText
{
public:
    struct Slice
    {
        QStringView text;
        PreparedParagraph prepared; // its words and items, words counted from 0
        bool done = false;
        bool stopped = false;
        bool outOfMemory = false;
    };

    SlicedText(QList<QStringView> texts, int run, const TextStyle &style, double readerFontSize,
        const StopCheck *stop, qsizetype ahead)
        : m_run(run), m_style(style), m_readerFontSize(readerFontSize), m_stop(stop),
          m_ahead(ahead)
    {
        m_slices.resize(texts.size());
        for (qsizetype k = 0; k < texts.size(); ++k)
            m_slices[k].text = texts.at(k);
    }

    qsizetype size() const { return m_slices.size(); }

    // For pool threads: prepares the next slice nobody claimed, waiting for
    // joins when it is too far ahead; false when none is left.
    bool prepareNext()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_next >= size() || m_next < m_joined + m_ahead; });
        if (m_next >= size())
            return false;
        const qsizetype k = m_next++;
        lock.unlock();
        prepare(k);
        return true;
    }

    // For the joining thread: slice k once prepared, preparing the slices it
    // may claim meanwhile.
    Slice &take(qsizetype k)
    {
        std::unique_lock lock(m_mutex);
        while (!m_slices[k].done && m_next < size() && m_next < m_joined + m_ahead) {
            const qsizetype claimed = m_next++;
            lock.unlock();
            prepare(claimed);
            lock.lock();
        }
        m_changed.wait(lock, [&] { return m_slices[k].done; });
        return m_slices[k];
    }

    // A slice was joined: its lists, emptied, serve another slice, whose
    // memory is written already.
    void joined(PreparedParagraph lists)
    {
        lists.words.clear();
        lists.items.clear();
        const std::lock_guard lock(m_mutex);
        m_spare.push_back(std::move(lists));
        ++m_joined;
        m_changed.notify_all();
    }

    // Leaves the slices nobody claimed and waits for those being prepared,
    // which read the text.
    void finish()
    {
        std::unique_lock lock(m_mutex);
        const qsizetype claimed = std::min(m_next, size());
        m_next = size();
        m_changed.notify_all();
        m_changed.wait(lock, [&] {
            return std::all_of(m_slices.cbegin(), m_slices.cbegin() + claimed,
                [](const Slice &slice) { return slice.done; });
        });
    }

private:
    void prepare(qsizetype k)
    {
        Slice &slice = m_slices[k];
        bool stopped = false;
        bool outOfMemory = false;
        try {
            slice.prepared = spareLists();
            const ParagraphSize bound = textSizeBound(slice.text);
            slice.prepared.words.reserve(bound.words);
            slice.prepared.items.reserve(bound.items);
            // The thread's own font and word cache: fonts are not shared
            // between threads.
            const QFont font = resolveFont(m_style, m_readerFontSize, QString());
            RunFonts fonts(threadWordCache());
            StopPoll poll(m_stop);
            ParagraphBuilder(slice.prepared, m_readerFontSize, 1.0, false, nullptr, fonts, poll)
                .addParts(slice.text, m_run, font);
            stopped = poll.stopped();
        } catch (const std::bad_alloc &) {
            slice.prepared = PreparedParagraph();
            outOfMemory = true;
        }
        const std::lock_guard lock(m_mutex);
        slice.stopped = stopped;
        slice.outOfMemory = outOfMemory;
        slice.done = true;
        m_changed.notify_all();
    }

    PreparedParagraph spareLists()
    {
        const std::lock_guard lock(m_mutex);
        if (m_spare.empty())
            return {};
        PreparedParagraph lists = std::move(m_spare.back());
        m_spare.pop_back();
        return lists;
    }

    const int m_run;
    const TextStyle m_style;
    const double m_readerFontSize;
    const StopCheck *const m_stop;
    const qsizetype m_ahead; // slices claimed past those joined, at most
    QList<Slice> m_slices;
    std::vector<PreparedParagraph> m_spare;
    qsizetype m_next = 0; // the next slice to claim
    qsizetype m_joined = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// The first slice goes straight into the paragraph, glued to what comes
// before it; the others are prepared by the pool and this thread, and joined
// in order as they come, their words' indices moved past those before.
void ParagraphBuilder::addSliced(
    QStringView text, int runIndex, const TextStyle &style, const QFont &font)
{
    QList<QStringView> slices = slicesOf(text, m_slicing.length);
    const QStringView first = slices.takeFirst();
    QThreadPool *pool = QThreadPool::globalInstance();
    const qsizetype helpers = std::min<qsizetype>(pool->maxThreadCount() - 1, slices.size());
    auto sliced = std::make_shared<SlicedText>(std::move(slices), runIndex, style,
        m_readerFontSize, m_poll.check(), 2 * (helpers + 1));
    // However this call ends, no helper reads the text after it.
    const auto finished = qScopeGuard([&] { sliced->finish(); });
    for (qsizetype k = 0; k < helpers; ++k)
        pool->start([sliced] {
            while (sliced->prepareNext()) { }
        });
    addParts(first, runIndex, font);
    for (qsizetype k = 0; k < sliced->size() && !m_poll.stopped(); ++k) {
        SlicedText::Slice &slice = sliced->take(k);
        if (slice.outOfMemory)
            throw std::bad_alloc();
        if (slice.stopped) {
            m_poll.hold();
            break;
        }
        m_paragraph.items.append(slice.prepared.items, int(m_paragraph.words.size()));
        m_paragraph.words.append(std::move(slice.prepared.words));
        sliced->joined(std::move(slice.prepared));
    }
}

// The one image of a paragraph that holds nothing else but blank text and
// line breaks; null otherwise.
const InlineItem *soleImage(const BlockItem &block)
{
    const InlineItem *image = nullptr;
    for (const InlineItem &inline_ : block.inlines) {
        if (inline_.kind == InlineItem::Text) {
            if (!inline_.text.trimmed().isEmpty())
                return nullptr;
        } else if (inline_.kind == InlineItem::LineBreak) {
            continue;
        } else if (inline_.kind == InlineItem::Image) {
            if (image)
                return nullptr;
            image = &inline_;
        } else {
            return nullptr;
        }
    }
    return image;
}

double scaledOrUnset(double v, double s)
{
    return isSet(v) ? finiteOr(v * s, -1.0) : -1.0;
}

PreparedBlock blockImage(const InlineItem &image, double s, IBookImageResolver *resolver)
{
    PreparedBlock block;
    block.type = PreparedBlock::BlockImage;
    block.imageSource = image.imageSource;
    block.width = scaledOrUnset(image.imageWidth, s);
    block.height = scaledOrUnset(image.imageHeight, s);
    block.maxWidth = scaledOrUnset(image.imageMaxWidth, s);
    const QSizeF known = knownSize(resolver, image.imageSource);
    if (known.isValid()) {
        block.naturalWidth = known.width();
        block.naturalHeight = known.height();
    }
    return block;
}

ParagraphSize sizeBound(const BlockItem &source)
{
    ParagraphSize size;
    for (const InlineItem &inline_ : source.inlines) {
        if (inline_.kind == InlineItem::LineBreak) {
            size.items += 4; // an empty box and the three items ending a line
        } else if (inline_.kind == InlineItem::Image) {
            ++size.runs;
            ++size.words;
            ++size.items;
        } else {
            // A transform adds no space and no soft hyphen.
            const ParagraphSize text = textSizeBound(inline_.text);
            ++size.runs;
            size.words += text.words;
            size.items += text.items;
        }
    }
    size.items += 5; // indent and the end of the paragraph
    return size;
}

PreparedBlock paragraphBlock(const BlockItem &source, double fontSize, double s, bool scaleStyles,
    IBookImageResolver *resolver, RunFonts &fonts, StopPoll &poll, Slicing slicing)
{
    PreparedBlock block;
    PreparedParagraph &p = block.paragraph;
    p.align = int(source.align);
    p.indent = finiteOr(source.indent * s, 0.0);
    p.lineHeight = finiteOr(source.lineHeight, 0.0);
    p.fontSize = finiteOr(source.fontSize * s, fontSize);
    p.prefix = source.prefix;
    p.prefixStyle = source.prefixStyle;
    p.prefixStyle.fontSize = finiteOr(p.prefixStyle.fontSize * s, 0.0);
    const ParagraphSize bound = sizeBound(source);
    p.runs.reserve(bound.runs);
    p.words.reserve(bound.words);
    p.items.reserve(bound.items);
    if (p.indent > 0.0)
        p.items.append(boxFor(p.indent, -1));

    ParagraphBuilder builder(p, fontSize, s, scaleStyles, resolver, fonts, poll, slicing);
    for (const InlineItem &inline_ : source.inlines) {
        switch (inline_.kind) {
        case InlineItem::Image:
            builder.addImage(inline_);
            break;
        case InlineItem::LineBreak:
            KnuthPlass::finishLine(p.items);
            break;
        default:
            builder.addText(inline_);
            break;
        }
    }
    KnuthPlass::finishParagraph(p.items);
    return block;
}

QList<PreparedBlock> prepareAll(const QList<BlockItem> &blocks, double fontSize,
    IBookImageResolver *resolver, StopPoll &poll, Slicing slicing = kSlicing)
{
    if (!isSet(fontSize))
        fontSize = kBaseFontSize;
    const double s = fontSize / kBaseFontSize;
    const bool scale = !qFuzzyCompare(s, 1.0);
    RunFonts fonts(threadWordCache());

    QList<PreparedBlock> result;
    result.reserve(blocks.size());
    for (const BlockItem &source : blocks) {
        if (source.type == BlockItem::Paragraph && poll.now())
            break;
        switch (source.type) {
        case BlockItem::ContainerStart:
        case BlockItem::ContainerEnd: {
            PreparedBlock block;
            block.type = source.type;
            block.box = scaledBox(source.box, s, scale);
            result.append(block);
            break;
        }
        case BlockItem::Rule: {
            PreparedBlock block;
            block.type = PreparedBlock::Rule;
            block.ruleColor = source.ruleColor;
            result.append(block);
            break;
        }
        case BlockItem::Paragraph:
            if (const InlineItem *image = soleImage(source))
                result.append(blockImage(*image, s, resolver));
            else
                result.append(
                    paragraphBlock(source, fontSize, s, scale, resolver, fonts, poll, slicing));
            break;
        default:
            break;
        }
    }
    return result;
}

} // namespace

namespace detail {

void dropThreadCaches() noexcept
{
    threadWordCache().clear();
}

void logOutOfMemory(const char *what, qsizetype blocks) noexcept
{
    try {
        qCritical("Out of memory %s a chunk of %lld blocks: it is left empty", what,
            static_cast<long long>(blocks));
    } catch (...) { }
}

} // namespace detail

PreparedChunk prepareChunk(const ContentChunk &chunk, double fontSize, IBookImageResolver *resolver)
{
    PreparedChunk prepared;
    prepared.blocks = prepareBlocks(chunk.blocks, fontSize, resolver);
    return prepared;
}

std::optional<PreparedChunk> prepareChunk(
    const ContentChunk &chunk, double fontSize, IBookImageResolver *resolver, const StopCheck &stop)
{
    return detail::prepareChunk(chunk, fontSize, resolver, stop, kSlicing);
}

std::optional<PreparedChunk> detail::prepareChunk(const ContentChunk &chunk, double fontSize,
    IBookImageResolver *resolver, const StopCheck &stop, Slicing slicing)
{
    return orWhenOutOfMemory("preparing", chunk.blocks.size(),
        std::optional<PreparedChunk>(PreparedChunk()), [&]() -> std::optional<PreparedChunk> {
            StopPoll poll(&stop);
            PreparedChunk prepared;
            prepared.blocks = prepareAll(chunk.blocks, fontSize, resolver, poll, slicing);
            if (poll.stopped())
                return std::nullopt;
            return prepared;
        });
}

// A chunk too large for the memory left fails alone: the reader shows it
// empty and goes on.
QList<PreparedBlock> prepareBlocks(
    const QList<BlockItem> &blocks, double fontSize, IBookImageResolver *resolver)
{
    return orWhenOutOfMemory("preparing", blocks.size(), QList<PreparedBlock>(), [&] {
        StopPoll never(nullptr);
        return prepareAll(blocks, fontSize, resolver, never);
    });
}

PreparedChunk withOwnFonts(PreparedChunk chunk)
{
    for (PreparedBlock &block : chunk.blocks) {
        for (PreparedRun &run : block.paragraph.runs) {
            // A change detaches the copy, the change back drops the small
            // caps font it still shares; the resolve mask stays as it was.
            const QFont shared = run.font;
            run.font.setKerning(!shared.kerning());
            run.font.setKerning(shared.kerning());
            run.font.setResolveMask(shared.resolveMask());
        }
    }
    return chunk;
}

} // namespace ChunkLayoutEngine
