#include "ChunkLayoutEngine.h"

#include "IBookImageResolver.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>

namespace ChunkLayoutEngine {

namespace {

constexpr double kBaseFontSize = kParseBaseFontSize;
constexpr double kInlineImageSize = 24.0;
constexpr double kGlueStretch = 0.5;
constexpr double kGlueShrink = 0.333;
constexpr double kSoftHyphenPenalty = 50.0;
constexpr QChar kSoftHyphen(0x00AD);

constexpr double kMinLineWidth = 50.0;
constexpr double kMinRuleWidth = 10.0;
constexpr double kRuleHeight = 1.0;
constexpr double kBlockSpacing = 8.0; // around block images and rules; hyphen room
constexpr double kUnknownImageSize = 100.0;
constexpr double kAscentShare = 0.8;
constexpr double kDescentShare = 0.2;
constexpr double kLeadingAbove = 0.5;
constexpr double kMaxJustifyRatio = 2.0;
constexpr double kMarkerGap = 4.0;
// Between the characters of text that breaks inside words, and between the
// grapheme clusters of a run of boxes wider than the line: dearer than a
// space, so text with spaces breaks where it did.
constexpr double kSplitPenalty = 100.0;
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

// Largest pixel size handed to a font: beyond it glyph caches grow without
// use, and qRound would overflow.
constexpr double kMaxFontPixelSize = 10000.0;

struct WordMetrics
{
    double width = 0.0;
    double ascent = 0.0;
    double descent = 0.0;
};

// Looks words up by view, so a word already measured costs no allocation.
struct StringViewHash
{
    using is_transparent = void;
    size_t operator()(QStringView s) const noexcept { return qHash(s); }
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

// Lengths beyond this are taken as this, so sums of hostile sizes stay finite.
constexpr double kMaxLength = 1.0e7;

double finiteOr(double v, double fallback)
{
    return std::isfinite(v) ? std::clamp(v, -kMaxLength, kMaxLength) : fallback;
}

bool isSet(double v)
{
    return std::isfinite(v) && v > 0.0;
}

QFont resolveFont(const TextStyle &style, double defaultSize, const QString &fallbackFamily)
{
    QFont font;
    if (!style.fontFamilies.isEmpty()) {
        const QString family = style.fontFamilies.constFirst();
        if (family.compare(QLatin1String("serif"), Qt::CaseInsensitive) == 0) {
            font.setStyleHint(QFont::Serif, QFont::PreferDefault);
            font.setFamily(QStringLiteral("Times New Roman"));
        } else if (family.compare(QLatin1String("sans-serif"), Qt::CaseInsensitive) == 0) {
            font.setStyleHint(QFont::SansSerif, QFont::PreferDefault);
            font.setFamily(QStringLiteral("Helvetica"));
        } else if (family.compare(QLatin1String("monospace"), Qt::CaseInsensitive) == 0) {
            font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
            font.setFamily(QStringLiteral("Courier"));
        } else {
            font.setFamily(family);
        }
    } else if (!fallbackFamily.isEmpty()) {
        font.setFamily(fallbackFamily);
    }
    double size = isSet(style.fontSize) ? style.fontSize : defaultSize;
    if (!isSet(size))
        size = kBaseFontSize;
    size = std::min(size, kMaxFontPixelSize);
    font.setPointSizeF(0.75 * size);
    font.setPixelSize(std::max(1, qRound(size)));
    font.setWeight(QFont::Weight(std::clamp(style.weight, 1, 1000)));
    font.setItalic(style.italic);
    font.setCapitalization(style.smallCaps ? QFont::SmallCaps : QFont::MixedCase);
    if (style.letterSpacing != 0.0 && std::isfinite(style.letterSpacing))
        font.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
    font.setUnderline(style.underline);
    font.setStrikeOut(style.strikeOut);
    font.setOverline(style.overline);
    return font;
}

bool isCapitalizeLetter(QChar c)
{
    const char16_t u = c.unicode();
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z'))
        return true;
    return u >= 0x80 && c.isLetter();
}

QString capitalize(QString text)
{
    bool inWord = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!isCapitalizeLetter(c)) {
            inWord = false;
        } else if (!inWord) {
            text[i] = c.toUpper();
            inWord = true;
        }
    }
    return text;
}

QString transformText(const QString &text, int transform)
{
    switch (transform) {
    case TextStyle::Uppercase:
        return text.toUpper();
    case TextStyle::Lowercase:
        return text.toLower();
    case TextStyle::Capitalize:
        return capitalize(text);
    default:
        return text;
    }
}

TextStyle scaledStyle(TextStyle style, double s, bool scale)
{
    if (scale) {
        style.fontSize *= s;
        style.letterSpacing *= s;
        style.verticalOffset *= s;
    }
    style.fontSize = finiteOr(style.fontSize, 0.0);
    style.letterSpacing = finiteOr(style.letterSpacing, 0.0);
    style.verticalOffset = finiteOr(style.verticalOffset, 0.0);
    return style;
}

BoxStyle scaledBox(BoxStyle box, double s, bool scale)
{
    double *lengths[] = {&box.marginTop, &box.marginBottom, &box.marginLeft, &box.marginRight,
        &box.paddingTop, &box.paddingBottom, &box.paddingLeft, &box.paddingRight, &box.borderTop,
        &box.borderBottom, &box.borderLeft, &box.borderRight};
    for (double *v : lengths)
        *v = finiteOr(scale ? *v * s : *v, 0.0);
    return box;
}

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

// A break between two characters of a word, at the split penalty, and the
// stretch that lets the lines it ends fill their width. The glue follows the
// penalty, so it is no break of its own and vanishes at a line's start.
void appendSplit(QList<KnuthPlass::Item> &items, double space)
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

class ParagraphBuilder
{
public:
    ParagraphBuilder(PreparedParagraph &paragraph, double readerFontSize, double scale,
        bool scaleStyles, IBookImageResolver *resolver, WordCache &cache)
        : m_paragraph(paragraph), m_readerFontSize(readerFontSize), m_scale(scale),
          m_scaleStyles(scaleStyles), m_resolver(resolver), m_cache(cache)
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
        PreparedWord word;
        word.run = int(m_paragraph.runs.size() - 1);
        word.width = finiteOr(size.width(), 0.0);
        word.ascent = finiteOr(size.height(), 0.0);
        appendWord(word);
    }

    void addText(const InlineItem &inline_)
    {
        const TextStyle style = scaledStyle(inline_.style, m_scale, m_scaleStyles);
        const QFont font = resolveFont(style, m_readerFontSize, QString());
        const QFontMetricsF metrics(font);
        const double space = metrics.horizontalAdvance(QLatin1Char(' '));
        const double hyphen = metrics.horizontalAdvance(QLatin1Char('-'));
        const double ascent = metrics.ascent();
        const double descent = metrics.descent();
        FontWords &cache = m_cache[font.key() + QLatin1Char('|') + QFontInfo(font).family()];
        m_paragraph.runs.append(PreparedRun {style, font, QString()});
        const int runIndex = int(m_paragraph.runs.size() - 1);

        const QString text = transformText(inline_.text, style.textTransform);
        if (text.startsWith(QLatin1Char(' ')) && endsWithWord())
            m_paragraph.items.append(glueFor(space));

        const QList<QStringView> parts
            = QStringView(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (qsizetype p = 0; p < parts.size(); ++p) {
            const QStringView part = parts.at(p);
            const bool glued = p == 0 && !text.startsWith(QLatin1Char(' ')) && endsWithWord();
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
                    addWord(pieces.at(k), runIndex, metrics, ascent, descent, cache);
                }
            } else {
                addWord(part, runIndex, metrics, ascent, descent, cache);
            }
            if (p + 1 < parts.size() || text.endsWith(QLatin1Char(' ')))
                m_paragraph.items.append(glueFor(space));
        }
    }

private:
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
        const double ascent = metrics.ascent();
        const double descent = metrics.descent();
        qsizetype from = 0;
        for (qsizetype b = finder.toNextBoundary(); b > offset && b < context.size();
             b = finder.toNextBoundary()) {
            addWord(part.mid(from, b - offset - from), run, metrics, ascent, descent, cache);
            appendLetterBreak(space);
            from = b - offset;
        }
        addWord(part.mid(from), run, metrics, ascent, descent, cache);
    }

    void appendLetterBreak(double space) { appendSplit(m_paragraph.items, space); }

    void addWord(QStringView piece, int run, const QFontMetricsF &metrics, double ascent,
        double descent, FontWords &cache)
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
                it = cache.emplace(std::move(measured), WordMetrics {w, ascent, descent}).first;
            }
            text = it->first; // shared with the cache
            width = it->second.width;
        }
        m_paragraph.items.append(boxFor(width, int(m_paragraph.words.size())));
        PreparedWord &word = m_paragraph.words.emplace_back();
        word.text = std::move(text);
        word.run = run;
        word.width = width;
        word.ascent = ascent;
        word.descent = descent;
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
    WordCache &m_cache;
};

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

// Upper bounds on a paragraph's words and items, so their lists are
// allocated once instead of growing word by word.
struct ParagraphSize
{
    qsizetype runs = 0;
    qsizetype words = 0;
    qsizetype items = 0;
};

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
            // Words after a transform never outnumber the separators before it.
            const qsizetype separators
                = inline_.text.count(QLatin1Char(' ')) + inline_.text.count(kSoftHyphen);
            ++size.runs;
            size.words += separators + 1;
            size.items += 2 * (separators + 1) + 1; // boxes, glue or penalties, leading glue
        }
    }
    size.items += 5; // indent and the end of the paragraph
    return size;
}

PreparedBlock paragraphBlock(const BlockItem &source, double fontSize, double s, bool scaleStyles,
    IBookImageResolver *resolver, WordCache &cache)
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

    ParagraphBuilder builder(p, fontSize, s, scaleStyles, resolver, cache);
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

QList<PreparedBlock> prepareAll(
    const QList<BlockItem> &blocks, double fontSize, IBookImageResolver *resolver)
{
    if (!isSet(fontSize))
        fontSize = kBaseFontSize;
    const double s = fontSize / kBaseFontSize;
    const bool scale = !qFuzzyCompare(s, 1.0);
    WordCache &cache = threadWordCache();

    QList<PreparedBlock> result;
    result.reserve(blocks.size());
    for (const BlockItem &source : blocks) {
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
                result.append(paragraphBlock(source, fontSize, s, scale, resolver, cache));
            break;
        default:
            break;
        }
    }
    return result;
}

// Logs a job that ran out of memory; the log line must not end the process
// either.
void logOutOfMemory(const char *what, qsizetype blocks)
{
    try {
        qCritical("Out of memory %s a chunk of %lld blocks: it is left empty", what,
            static_cast<long long>(blocks));
    } catch (...) { }
}

} // namespace

PreparedChunk prepareChunk(const ContentChunk &chunk, double fontSize, IBookImageResolver *resolver)
{
    PreparedChunk prepared;
    prepared.blocks = prepareBlocks(chunk.blocks, fontSize, resolver);
    return prepared;
}

// A chunk too large for the memory left fails alone: the reader shows it
// empty and goes on.
QList<PreparedBlock> prepareBlocks(
    const QList<BlockItem> &blocks, double fontSize, IBookImageResolver *resolver)
{
    try {
        return prepareAll(blocks, fontSize, resolver);
    } catch (const std::bad_alloc &) {
        threadWordCache().clear();
        logOutOfMemory("preparing", blocks.size());
        return {};
    }
}

namespace {

struct ActiveBox
{
    BoxStyle box;
    double startY = 0.0;
    double leftX = 0.0;
    double rightInset = 0.0;
};

// A paragraph made to fit its line width: inline images wider than the line
// scaled down to it, words wider than it divisible between grapheme clusters.
// The lists are the prepared ones, shared, unless an image was scaled.
struct FittedParagraph
{
    QList<PreparedWord> words;
    QList<KnuthPlass::Item> items;
    QList<KnuthPlass::DivisibleBox> divisible;
    // Per divisible box's item: the text offset where each cluster ends.
    QHash<int, QList<int>> clusterEnds;
};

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

using ClusterWidths = std::unordered_map<QString, double, StringViewHash, std::equal_to<>>;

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

// The width of the boxes from item `from` up to the first item that is not
// a box: material with nothing between to break at.
double gluedWidthFrom(const QList<KnuthPlass::Item> &items, qsizetype from)
{
    double width = 0.0;
    for (qsizetype i = from; i < items.size() && items.at(i).type == KnuthPlass::Item::Box; ++i)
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

// Every run of boxes wider than the line becomes divisible: its words
// between their grapheme clusters, and between two of its words, where the
// break also brings stretch as between the characters of a CJK text; its
// inline images wider than the line are scaled down to it. Each piece stays
// with its word, so it keeps the word's font and colour.
FittedParagraph fitParagraph(const PreparedParagraph &p, double lineWidth)
{
    FittedParagraph fitted {p.words, {}, {}, {}};
    fitted.items.reserve(p.items.size());
    QHash<QString, ClusterWidths> clusterWidths; // per font
    QHash<int, double> spaces; // per run
    bool overWide = false;
    for (qsizetype i = 0; i < p.items.size(); ++i) {
        const KnuthPlass::Item &item = p.items.at(i);
        const bool box = item.type == KnuthPlass::Item::Box;
        const bool word = box && item.index >= 0 && item.index < p.words.size();
        if (box && (i == 0 || p.items.at(i - 1).type != KnuthPlass::Item::Box))
            overWide = gluedWidthFrom(p.items, i) > lineWidth;
        else if (word && overWide && p.items.at(i - 1).index >= 0)
            appendSplit(fitted.items, spaceAfter(p, p.items.at(i - 1), spaces));
        const int at = int(fitted.items.size());
        fitted.items.append(item);
        if (!word || !overWide)
            continue;
        const PreparedWord &prepared = p.words.at(item.index);
        const PreparedRun &run = p.runOf(prepared);
        if (run.imageSource.isEmpty()) {
            divideWord(prepared, run, at, clusterWidths[run.font.key()], fitted);
        } else if (prepared.width > lineWidth) {
            PreparedWord &scaled = fitted.words[item.index];
            scaled.ascent = prepared.ascent * lineWidth / prepared.width;
            scaled.width = lineWidth;
            fitted.items[at].width = lineWidth;
        }
    }
    return fitted;
}

// What the lines of one paragraph share.
struct ParagraphLines
{
    const PreparedParagraph &paragraph;
    // The prepared words and items, or those fitted to the line.
    const QList<PreparedWord> &words;
    const QList<KnuthPlass::Item> &items;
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

// How one line sets its glue: natural widths, stretched to justify, or
// shrunk to fit.
struct Spacing
{
    bool natural = true;
    bool justify = false;
    double ratio = 0.0;

    double width(const KnuthPlass::Item &glue) const
    {
        if (natural)
            return glue.width;
        if (ratio >= 0.0)
            return justify ? glue.width + ratio * glue.stretch : glue.width;
        return std::max(glue.width + ratio * glue.shrink, 0.0);
    }
};

// The vertical extent of a line's material and its width as set.
struct LineExtent
{
    double ascent = 0.0;
    double descent = 0.0;
    double width = 0.0;
    qsizetype runs = 0; // word runs it will hold
};

// Pieces of one divisible word met in a row on a line, drawn as one run.
struct PieceRun
{
    int item = -1; // -1: none open
    int firstPiece = 0;
    int lastPiece = 0;
    double x = 0.0;
};

class LayoutWorker
{
public:
    explicit LayoutWorker(const LayoutParams &params) : m_params(params)
    {
        m_cw = finiteOr(params.contentWidth, 0.0);
        m_lineSpacing = finiteOr(params.lineSpacing, 1.0);
        m_fontSize = isSet(params.fontSize) ? params.fontSize : kBaseFontSize;
        m_result.width = m_cw;
    }

    ChunkLayout run(const PreparedChunk &chunk)
    {
        for (const PreparedBlock &block : chunk.blocks) {
            switch (block.type) {
            case PreparedBlock::ContainerStart:
                startContainer(block.box);
                break;
            case PreparedBlock::ContainerEnd:
                endContainer(block.box);
                break;
            case PreparedBlock::Paragraph:
                paragraph(block.paragraph);
                break;
            case PreparedBlock::BlockImage:
                image(block);
                break;
            case PreparedBlock::Rule:
                rule(block);
                break;
            default:
                break;
            }
        }
        m_result.height = m_y;
        return m_result;
    }

private:
    double leftInset() const
    {
        double l = 0.0;
        for (const ActiveBox &a : m_stack)
            l += a.box.marginLeft + a.box.borderLeft + a.box.paddingLeft;
        return l;
    }

    double rightInset() const
    {
        double r = 0.0;
        for (const ActiveBox &a : m_stack)
            r += a.box.marginRight + a.box.borderRight + a.box.paddingRight;
        return r;
    }

    void startContainer(const BoxStyle &box)
    {
        m_y += std::max(box.marginTop, m_pendingMargin);
        m_pendingMargin = 0.0;
        ActiveBox active;
        active.box = box;
        active.startY = m_y;
        active.leftX = leftInset() + box.marginLeft;
        active.rightInset = rightInset() + box.marginRight;
        m_stack.append(active);
        m_y += box.borderTop + box.paddingTop;
    }

    void endContainer(const BoxStyle &box)
    {
        if (m_stack.isEmpty())
            return;
        const ActiveBox active = m_stack.takeLast();
        m_y += box.paddingBottom + box.borderBottom;
        PositionedDecoration d;
        d.rect = QRectF(active.leftX, active.startY,
            std::max(m_cw - active.leftX - active.rightInset, 0.0), m_y - active.startY);
        d.background = box.background;
        d.borderColor = box.borderColor;
        d.borderLeft = box.borderLeft;
        d.borderTop = active.box.borderTop;
        d.borderBottom = box.borderBottom;
        d.borderRight = box.borderRight;
        if (d.background.isValid() || d.borderLeft > 0.0 || d.borderTop > 0.0
            || d.borderBottom > 0.0 || d.borderRight > 0.0)
            m_result.decorations.append(d);
        m_pendingMargin = box.marginBottom;
    }

    QColor blockBackground() const
    {
        for (auto it = m_stack.crbegin(); it != m_stack.crend(); ++it) {
            if (it->box.background.isValid() && it->box.background.alpha() > 0)
                return it->box.background;
        }
        return {};
    }

    void paragraph(const PreparedParagraph &p)
    {
        if (p.words.isEmpty() && p.items.isEmpty())
            return;
        m_y += m_pendingMargin;
        m_pendingMargin = 0.0;
        const double left = leftInset();
        const double lineWidth = lineWidthFor(m_cw, left, rightInset());
        // Most paragraphs are broken as prepared; the others are fitted first.
        const bool fit = needsFitting(p, lineWidth);
        FittedParagraph fitted;
        if (fit)
            fitted = fitParagraph(p, lineWidth);
        const QList<PreparedWord> &words = fit ? fitted.words : p.words;
        const QList<KnuthPlass::Item> &items = fit ? fitted.items : p.items;
        // The measure's sums are as large as the paragraph: kept for placing
        // the lines only where positions count pieces.
        std::optional<KnuthPlass::LineMeasure> divided;
        QList<KnuthPlass::Line> lines;
        if (fitted.divisible.isEmpty()) {
            lines = KnuthPlass::breakLines(items, lineWidth, KnuthPlass::Params());
        } else {
            divided.emplace(items, std::move(fitted.divisible));
            lines = KnuthPlass::breakLines(*divided, lineWidth, KnuthPlass::Params());
        }
        if (lines.isEmpty())
            return;
        // Grown by doubling, as append would, but once per paragraph.
        const qsizetype needed = m_result.lines.size() + lines.size();
        if (m_result.lines.capacity() < needed)
            m_result.lines.reserve(std::max(needed, 2 * m_result.lines.capacity()));
        const ParagraphLines para {p, words, items, fitted.clusterEnds,
            divided ? &*divided : nullptr, left, lineWidth,
            isSet(p.lineHeight) ? p.lineHeight : m_lineSpacing, blockBackground()};
        for (qsizetype i = 0; i < lines.size(); ++i)
            placeLine(para, lines.at(i), i == 0, i + 1 == lines.size());
        m_pendingMargin = 0.0;
    }

    void placeLine(const ParagraphLines &para, const KnuthPlass::Line &line, bool first, bool last)
    {
        const PreparedParagraph &p = para.paragraph;
        const Spacing spacing = spacingOf(para, line, last);
        const LineExtent extent = extentOf(para, line, spacing);
        const double lineHeight = para.lineHeightFactor * (extent.ascent + extent.descent);
        const double baseline
            = m_y + extent.ascent + (lineHeight - (extent.ascent + extent.descent)) * kLeadingAbove;
        const double slack
            = para.lineWidth - (line.hyphenated ? extent.width + kBlockSpacing : extent.width);
        double x0 = para.left;
        if (p.align == int(TextAlign::Center))
            x0 += std::max(slack * 0.5, 0.0);
        else if (p.align == int(TextAlign::Right))
            x0 += std::max(slack, 0.0);

        PositionedLine positioned;
        positioned.rect = QRectF(para.left, m_y, para.lineWidth, lineHeight);
        positioned.baseline = baseline;
        QList<PositionedWordRun> runs;
        runs.reserve(extent.runs + 2); // words, a marker and a hyphen
        if (first && !p.prefix.isEmpty())
            runs.append(markerRun(p, x0, baseline, lineHeight));
        const double x = placeItems(para, line, spacing, x0, baseline, lineHeight, runs);
        if (line.hyphenated)
            runs.append(hyphenRun(runs, x, baseline, lineHeight));
        positioned.runs = std::move(runs);
        m_result.lines.append(std::move(positioned));
        m_y += lineHeight;
    }

    static Spacing spacingOf(const ParagraphLines &para, const KnuthPlass::Line &line, bool last)
    {
        const bool justified = para.paragraph.align == int(TextAlign::Justify);
        const bool forced = line.end < para.size() && KnuthPlass::isForcedBreak(para.at(line.end));
        Spacing spacing;
        // A line the breaker had to shrink is set shrunk whatever its
        // alignment: at natural widths it would run past the column.
        spacing.natural = (!justified || last || forced) && line.ratio >= 0.0;
        spacing.justify = !spacing.natural && line.ratio <= kMaxJustifyRatio;
        spacing.ratio = line.ratio;
        return spacing;
    }

    // Ascent and descent: the paragraph's least, raised by its words on the
    // line; width: boxes and glue as set.
    static LineExtent extentOf(
        const ParagraphLines &para, const KnuthPlass::Line &line, const Spacing &spacing)
    {
        LineExtent extent;
        extent.ascent = kAscentShare * para.paragraph.fontSize;
        extent.descent = kDescentShare * para.paragraph.fontSize;
        int pieceItem = -1;
        para.forEach(line.start, line.end,
            [&](const KnuthPlass::Item &item, const KnuthPlass::LineMeasure::Origin &origin) {
                if (item.type == KnuthPlass::Item::Glue) {
                    extent.width += spacing.width(item);
                    return;
                }
                if (item.type != KnuthPlass::Item::Box)
                    return;
                extent.width += item.width;
                const PreparedWord *word = para.wordOf(item);
                if (!word)
                    return;
                if (origin.piece < 0 || origin.item != pieceItem)
                    ++extent.runs;
                pieceItem = origin.piece < 0 ? -1 : origin.item;
                extent.ascent = std::max(extent.ascent, word->ascent);
                extent.descent = std::max(extent.descent, word->descent);
            });
        return extent;
    }

    // The list marker, hanging left of the line's start.
    PositionedWordRun markerRun(
        const PreparedParagraph &p, double x0, double baseline, double lineHeight) const
    {
        PositionedWordRun marker;
        marker.text = p.prefix;
        marker.font = resolveFont(p.prefixStyle, m_fontSize, m_params.fontFamily);
        const double w = QFontMetricsF(marker.font).horizontalAdvance(p.prefix);
        marker.rect = QRectF(x0 - w - kMarkerGap, m_y, w, lineHeight);
        marker.baseline = baseline;
        marker.color = p.prefixStyle.color;
        return marker;
    }

    // Places the line's words and images from x0; returns the x reached.
    double placeItems(const ParagraphLines &para, const KnuthPlass::Line &line,
        const Spacing &spacing, double x0, double baseline, double lineHeight,
        QList<PositionedWordRun> &runs)
    {
        double x = x0;
        PieceRun pieces;
        para.forEach(line.start, line.end,
            [&](const KnuthPlass::Item &item, const KnuthPlass::LineMeasure::Origin &origin) {
                if (pieces.item >= 0 && origin.item != pieces.item) {
                    placePieces(para, pieces, x, baseline, lineHeight, runs);
                    pieces.item = -1;
                }
                if (item.type == KnuthPlass::Item::Glue) {
                    x += spacing.width(item);
                } else if (item.type == KnuthPlass::Item::Box) {
                    if (origin.piece >= 0) {
                        if (pieces.item < 0)
                            pieces = PieceRun {origin.item, origin.piece, origin.piece, x};
                        pieces.lastPiece = origin.piece;
                    } else if (const PreparedWord *word = para.wordOf(item)) {
                        placeWord(*word, para.paragraph.runOf(*word), word->text, x, word->width,
                            baseline, lineHeight, para.blockBackground, runs);
                    }
                    x += item.width;
                }
            });
        if (pieces.item >= 0)
            placePieces(para, pieces, x, baseline, lineHeight, runs);
        return x;
    }

    // One run for the pieces of a divided word that share a line.
    void placePieces(const ParagraphLines &para, const PieceRun &pieces, double x, double baseline,
        double lineHeight, QList<PositionedWordRun> &runs)
    {
        const KnuthPlass::Item box = para.items.at(pieces.item);
        const PreparedWord *word = para.wordOf(box);
        const QList<int> ends = para.clusterEnds.value(pieces.item);
        if (!word || pieces.lastPiece >= ends.size())
            return;
        const int from = pieces.firstPiece > 0 ? ends.at(pieces.firstPiece - 1) : 0;
        const int to = ends.at(pieces.lastPiece);
        placeWord(*word, para.paragraph.runOf(*word), word->text.mid(from, to - from), pieces.x,
            x - pieces.x, baseline, lineHeight, para.blockBackground, runs);
    }

    // A hyphen after the line's last run, in its font and colour.
    PositionedWordRun hyphenRun(
        const QList<PositionedWordRun> &runs, double x, double baseline, double lineHeight) const
    {
        PositionedWordRun hyphen;
        hyphen.text = QStringLiteral("-");
        if (!runs.isEmpty()) {
            hyphen.font = runs.constLast().font;
            hyphen.color = runs.constLast().color;
        }
        hyphen.rect
            = QRectF(x, m_y, QFontMetricsF(hyphen.font).horizontalAdvance(hyphen.text), lineHeight);
        hyphen.baseline = baseline;
        return hyphen;
    }

    void placeWord(const PreparedWord &word, const PreparedRun &from, const QString &text, double x,
        double width, double baseline, double lineHeight, const QColor &background,
        QList<PositionedWordRun> &runs)
    {
        if (!from.imageSource.isEmpty()) {
            PositionedImage image;
            image.src = from.imageSource;
            image.rect = QRectF(x, baseline - word.ascent, width, word.ascent);
            m_result.images.append(image);
            return;
        }
        // Every member given: a default QFont would take the application's
        // font under a global lock, once per word.
        runs.append(PositionedWordRun {text, QRectF(x, m_y, width, lineHeight),
            baseline - from.style.verticalOffset, from.font, from.style.color,
            from.style.background, background, from.style.link, from.style.underline,
            from.style.strikeOut, from.style.overline});
    }

    void image(const PreparedBlock &block)
    {
        m_y += kBlockSpacing;
        m_pendingMargin = 0.0;
        double w = isSet(block.naturalWidth) ? block.naturalWidth : kUnknownImageSize;
        double h = isSet(block.naturalHeight) ? block.naturalHeight : kUnknownImageSize;
        if (isSet(block.width)) {
            h = isSet(block.height) ? block.height : h / w * block.width;
            w = block.width;
        } else if (isSet(block.height)) {
            w = w / h * block.height;
            h = block.height;
        }
        const double available = std::max(m_cw - leftInset() - rightInset(), kMinLineWidth);
        if (isSet(block.maxWidth) && block.maxWidth < w) {
            h *= block.maxWidth / w;
            w = block.maxWidth;
        }
        if (w > available) {
            h *= available / w;
            w = available;
        }
        PositionedImage positioned;
        positioned.src = block.imageSource;
        positioned.rect = QRectF(leftInset() + std::max((available - w) * 0.5, 0.0), m_y, w, h);
        m_result.images.append(positioned);
        m_y += h + kBlockSpacing;
        m_pendingMargin = 0.0;
    }

    void rule(const PreparedBlock &block)
    {
        m_y += std::max(kBlockSpacing, m_pendingMargin);
        PositionedRule positioned;
        const double left = leftInset();
        positioned.rect
            = QRectF(left, m_y, std::max(m_cw - left - rightInset(), kMinRuleWidth), kRuleHeight);
        positioned.color = block.ruleColor;
        m_result.rules.append(positioned);
        m_y += kRuleHeight;
        m_pendingMargin = kBlockSpacing;
    }

    const LayoutParams &m_params;
    double m_cw = 0.0;
    double m_lineSpacing = 1.0;
    double m_fontSize = kBaseFontSize;
    ChunkLayout m_result;
    double m_y = 0.0;
    double m_pendingMargin = 0.0;
    QList<ActiveBox> m_stack;
};

} // namespace

ChunkLayout layoutPreparedChunk(const PreparedChunk &chunk, const LayoutParams &params)
{
    try {
        return LayoutWorker(params).run(chunk);
    } catch (const std::bad_alloc &) {
        logOutOfMemory("laying out", chunk.blocks.size());
        ChunkLayout empty;
        empty.width = finiteOr(params.contentWidth, 0.0);
        return empty;
    }
}

double lineWidthFor(double contentWidth, double leftInset, double rightInset)
{
    return std::max(contentWidth - leftInset - rightInset, kMinLineWidth);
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
        if (i < n && p.items.at(i).type == KnuthPlass::Item::Box) {
            width += p.items.at(i).width;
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
