#include "LayoutCost.h"

#include "FontFamilies.h"
#include "LetterBreaks.h"

#include <QSet>

#include <algorithm>
#include <bit>
#include <bitset>
#include <cmath>
#include <memory>
#include <vector>

namespace LayoutCost {

namespace {

// Longer words may be wider than a narrow column: layout divides them
// between their clusters, each measured, which outweighs shaping them.
constexpr qsizetype kMaxUndividedWord = 64;
// Characters a line holds at the reader's usual size in a wide column.
constexpr double kLineCharacters = 150.0;

// Medians measured with bench_readerview --only calibrate on one core
// (a column of 150 characters), then half as much again: rows of one
// shape spread around their median, and the same rows ran a third
// slower on that machine while others loaded it; a row may take the
// budget only when its slower kin would keep to it too.
constexpr double kSpread = 1.5;
constexpr double kPerBlock = 2.0;
constexpr double kPerRun = 0.3;
constexpr double kPerFontChange = 1.2;
constexpr double kPerCharacter = 0.02;
constexpr double kPerBreakCandidate = 0.011;
constexpr double kPerNewWord = 1.3;
constexpr double kPerNewWordCharacter = 0.12;
constexpr double kPerNewMark = 0.6;
constexpr double kPerNewComplex = 0.18;
// 1.4 once a glyph has been drawn from its fallback font before, far
// more the first time.
constexpr double kPerNewWide = 2.0;
constexpr double kPerDividedCharacter = 1.1;
// An image's header, inflated from the start of its entry in the book.
constexpr double kPerImage = 150.0;
// A glyph this thread has not measured: loaded from its font, the first
// of a block of characters maybe with a fallback font whole.
constexpr double kPerNewGlyph = 8.0;
constexpr double kPerNewGlyphBlock = 250.0;
// A family matched for the first time, by the system's font configuration.
constexpr double kPerNewFamily = 120.0;
// A font this thread has not laid text out in: its engine found and loaded.
constexpr double kPerNewFont = 400.0;
// A row's words, items and runs outgrow the processor's caches, and
// its memory comes fresh from the system: a row of 60 000 characters
// takes up to twice as long a character, and its times spread wider.
constexpr double kCachedCharacters = 60000.0;
// Painting shapes a word through a QTextLayout of its own, dearer than
// measuring it by this factor, and draws each new glyph once more; a word
// shaped before is a look-up; the first word in a font resolves it and
// finds its font engine.
constexpr double kPaintShaping = 2.0;
constexpr double kPerShapedWord = 0.3;
constexpr double kPerNewPaintFont = 50.0;

enum class Kind { Space, Split, Plain, Mark, Complex, Wide };

Kind kindOf(char16_t u)
{
    if (u < 0x0300)
        return u == u' ' ? Kind::Space : u == 0x00ad ? Kind::Split : Kind::Plain;
    // A zero-width space is a break between words, as a space is.
    if (u == 0x200b)
        return Kind::Space;
    if (u <= 0x036f || (u >= 0x1ab0 && u <= 0x1aff) || (u >= 0x1dc0 && u <= 0x1dff)
        || (u >= 0x20d0 && u <= 0x20ff) || (u >= 0xfe20 && u <= 0xfe2f))
        return Kind::Mark;
    // Hebrew to Myanmar, Khmer, Arabic presentation forms: shaped in context.
    if ((u >= 0x0590 && u <= 0x109f) || (u >= 0x1780 && u <= 0x17ff) || (u >= 0xfb1d && u <= 0xfdff)
        || (u >= 0xfe70 && u <= 0xfeff))
        return Kind::Complex;
    // What preparation breaks between letters.
    if (LetterBreaks::between(u))
        return Kind::Wide;
    // Hangul and the other supplementary planes come from fallback fonts.
    if ((u >= 0xac00 && u <= 0xd7af) || (u >= 0xd800 && u <= 0xdbff))
        return Kind::Complex;
    return Kind::Plain;
}

// What of a run's style makes its font, folded into the hash of its words
// (the same word in two fonts is shaped twice) and telling where the font
// changes.
quint32 fontHashOf(const TextStyle &style)
{
    return quint32(qHashMulti(0, style.fontFamilies.value(0), style.fontSize, style.weight,
        style.italic, style.smallCaps, style.letterSpacing, style.underline, style.strikeOut,
        style.overline));
}

// Whether a word was met before in the row, by its hash in a table of bits
// sized to the row's text: a collision takes a new word for a known one
// now and then, which the estimate can bear.
class SeenWords
{
public:
    explicit SeenWords(qint64 characters)
    {
        const quint64 bits
            = std::bit_ceil(quint64(std::clamp<qint64>(characters * 4, 1024, qint64(1) << 23)));
        m_bits.assign(bits / 64, 0);
        m_mask = quint32(bits - 1);
    }

    bool firstTime(quint32 hash)
    {
        // The low bits of a word's hash depend on its characters' low bits
        // alone: mixed first, so that they index the table evenly.
        hash ^= hash >> 16;
        hash *= 0x85ebca6bu;
        hash ^= hash >> 13;
        const quint32 bit = hash & m_mask;
        quint64 &word = m_bits[bit / 64];
        const quint64 flag = quint64(1) << (bit % 64);
        const bool first = !(word & flag);
        word |= flag;
        return first;
    }

private:
    std::vector<quint64> m_bits;
    quint32 m_mask = 0;
};

// The characters this thread has measured or shaped, by UTF-16 code unit,
// and the blocks of 256 they fall in.
struct SeenGlyphs
{
    std::bitset<0x10000> units;
    std::bitset<0x100> blocks;
    QSet<quint32> fonts; // by fontHashOf

    void mark(QStringView text)
    {
        for (const QChar c : text) {
            units.set(c.unicode());
            blocks.set(c.unicode() >> 8);
        }
    }
};

SeenGlyphs &threadSeen()
{
    thread_local SeenGlyphs seen;
    return seen;
}

bool isGenericFamily(const QString &family)
{
    return family.compare(QLatin1String("serif"), Qt::CaseInsensitive) == 0
        || family.compare(QLatin1String("sans-serif"), Qt::CaseInsensitive) == 0
        || family.compare(QLatin1String("monospace"), Qt::CaseInsensitive) == 0;
}

constexpr quint32 kFnvPrime = 16777619u;

// The word being read: its hash, length and the characters that make it
// dear to shape.
struct Word
{
    quint32 hash = 0;
    qsizetype length = 0;
    qint64 marks = 0;
    qint64 complex = 0;
};

class Profiler
{
public:
    Profiler(qint64 characters, const KnownImage &knownImage)
        : m_seen(characters), m_knownImage(knownImage), m_glyphs(threadSeen())
    { }

    void addBlock(const BlockItem &block)
    {
        ++m_profile.blocks;
        m_paragraphWords = 0;
        m_paragraphCharacters = 0;
        for (const InlineItem &item : block.inlines) {
            // As preparation reads them: any other kind than an image or a
            // line break is text.
            if (item.kind == InlineItem::Image) {
                if (!m_knownImage || !m_knownImage(item.imageSource()))
                    ++m_profile.images;
            } else if (item.kind != InlineItem::LineBreak) {
                addRun(item);
            }
        }
        if (m_paragraphWords > 0) {
            // The words a line holds, and the breaks a line may end at: those
            // within its glue's give, in up to four classes of fitness.
            const double perLine = kLineCharacters * double(m_paragraphWords)
                / double(std::max<qint64>(m_paragraphCharacters, 1));
            const double alive = std::min(double(m_paragraphWords), perLine * perLine / 64.0);
            m_profile.breakCandidates += double(m_paragraphWords) * alive;
        }
    }

    const Profile &profile()
    {
        m_profile.newFamilies = m_newFamilies.size();
        m_profile.newGlyphs = m_newGlyphs.glyphs();
        m_profile.newGlyphBlocks = m_newGlyphs.blocks();
        return m_profile;
    }

private:
    void addRun(const InlineItem &item)
    {
        ++m_profile.runs;
        const quint32 fontHash = fontHashOf(item.style);
        if (m_profile.runs == 1 || fontHash != m_fontHash) {
            ++m_profile.fontChanges;
            m_fontHash = fontHash;
            if (!m_glyphs.fonts.contains(fontHash) && !m_newFonts.contains(fontHash)) {
                m_newFonts.insert(fontHash);
                ++m_profile.newFonts;
            }
            const QString family = item.style.fontFamilies.value(0);
            if (!family.isEmpty() && !isGenericFamily(family) && !m_newFamilies.contains(family)
                && !FontFamilies::isMatched(family))
                m_newFamilies.insert(family);
        }
        m_profile.characters += item.text.size();
        m_paragraphCharacters += item.text.size();
        Word word;
        for (const QChar c : item.text) {
            if (!m_glyphs.units.test(c.unicode()))
                m_newGlyphs.add(c.unicode());
            const Kind kind = kindOf(c.unicode());
            switch (kind) {
            case Kind::Space:
            case Kind::Split:
                endWord(word);
                break;
            case Kind::Wide:
                // A word of its own, as wide as two.
                endWord(word);
                ++m_paragraphCharacters;
                ++m_paragraphWords;
                if (m_seen.firstTime((m_fontHash ^ c.unicode()) * kFnvPrime))
                    ++m_profile.newWide;
                break;
            default:
                if (word.length == 0)
                    word.hash = m_fontHash;
                word.hash = (word.hash ^ c.unicode()) * kFnvPrime;
                ++word.length;
                word.marks += kind == Kind::Mark ? 1 : 0;
                word.complex += kind == Kind::Complex ? 1 : 0;
                break;
            }
        }
        endWord(word);
    }

    void endWord(Word &word)
    {
        if (word.length == 0)
            return;
        ++m_paragraphWords;
        if (word.length > kMaxUndividedWord) {
            m_profile.dividedCharacters += word.length;
        } else if (m_seen.firstTime(word.hash)) {
            ++m_profile.newWords;
            m_profile.newWordCharacters += word.length;
            m_profile.newMarks += word.marks;
            m_profile.newComplex += word.complex;
        }
        word = Word();
    }

    Profile m_profile;
    SeenWords m_seen;
    const KnownImage &m_knownImage;
    const SeenGlyphs &m_glyphs;
    NewGlyphs m_newGlyphs;
    QSet<QString> m_newFamilies;
    QSet<quint32> m_newFonts;
    quint32 m_fontHash = 0;
    qint64 m_paragraphWords = 0;
    qint64 m_paragraphCharacters = 0;
};

} // namespace

Profile profileOf(const ContentChunk &chunk, qint64 enoughUs, const KnownImage &knownImage)
{
    Profile floor;
    floor.blocks = chunk.blocks.size();
    for (const BlockItem &block : chunk.blocks) {
        for (const InlineItem &item : block.inlines) {
            if (item.kind == InlineItem::Image)
                continue;
            floor.runs += item.kind != InlineItem::LineBreak ? 1 : 0;
            floor.characters += item.text.size();
        }
    }
    if (costUs(floor) > enoughUs)
        return floor;
    Profiler profiler(floor.characters, knownImage);
    for (const BlockItem &block : chunk.blocks)
        profiler.addBlock(block);
    return profiler.profile();
}

bool readsImageSize(const ContentChunk &chunk, const KnownImage &knownImage)
{
    for (const BlockItem &block : chunk.blocks) {
        for (const InlineItem &item : block.inlines) {
            if (item.kind == InlineItem::Image && !(knownImage && knownImage(item.imageSource())))
                return true;
        }
    }
    return false;
}

void markSeen(const ContentChunk &chunk)
{
    SeenGlyphs &seen = threadSeen();
    for (const BlockItem &block : chunk.blocks) {
        seen.mark(block.prefix());
        for (const InlineItem &item : block.inlines) {
            if (item.kind == InlineItem::Image || item.kind == InlineItem::LineBreak)
                continue;
            seen.mark(item.text);
            seen.fonts.insert(fontHashOf(item.style));
        }
    }
}

void markSeen(QStringView text)
{
    threadSeen().mark(text);
}

struct NewGlyphs::Counted
{
    std::bitset<0x10000> units;
    std::bitset<0x100> blocks;
};

NewGlyphs::NewGlyphs() = default;
NewGlyphs::~NewGlyphs() = default;

void NewGlyphs::add(char16_t unit)
{
    const SeenGlyphs &seen = threadSeen();
    if (seen.units.test(unit))
        return;
    if (!m_counted)
        m_counted = std::make_unique<Counted>();
    if (m_counted->units.test(unit))
        return;
    m_counted->units.set(unit);
    ++m_glyphs;
    if (!seen.blocks.test(unit >> 8) && !m_counted->blocks.test(unit >> 8)) {
        m_counted->blocks.set(unit >> 8);
        ++m_blocks;
    }
}

void NewGlyphs::add(QStringView text)
{
    for (const QChar c : text)
        add(c.unicode());
}

double newWordUs(QStringView word)
{
    qint64 marks = 0;
    qint64 complex = 0;
    for (const QChar c : word) {
        const Kind kind = kindOf(c.unicode());
        marks += kind == Kind::Mark ? 1 : 0;
        complex += kind == Kind::Complex ? 1 : 0;
    }
    return kSpread * kPaintShaping
        * (kPerNewWord + kPerNewWordCharacter * double(word.size()) + kPerNewMark * double(marks)
            + kPerNewComplex * double(complex));
}

double newGlyphsUs(const NewGlyphs &glyphs)
{
    // Loaded and measured, then drawn the first time.
    return kSpread
        * (2.0 * kPerNewGlyph * double(glyphs.glyphs())
            + kPerNewGlyphBlock * double(glyphs.blocks()));
}

double shapedWordUs()
{
    return kSpread * kPerShapedWord;
}

double newFontUs()
{
    return kSpread * kPerNewPaintFont;
}

qint64 costUs(const Profile &p)
{
    const double cost = kPerBlock * double(p.blocks) + kPerRun * double(p.runs)
        + kPerFontChange * double(p.fontChanges) + kPerCharacter * double(p.characters)
        + kPerBreakCandidate * p.breakCandidates + kPerNewWord * double(p.newWords)
        + kPerNewWordCharacter * double(p.newWordCharacters) + kPerNewMark * double(p.newMarks)
        + kPerNewComplex * double(p.newComplex) + kPerNewWide * double(p.newWide)
        + kPerDividedCharacter * double(p.dividedCharacters) + kPerImage * double(p.images)
        + kPerNewGlyph * double(p.newGlyphs) + kPerNewGlyphBlock * double(p.newGlyphBlocks)
        + kPerNewFamily * double(p.newFamilies) + kPerNewFont * double(p.newFonts);
    const double outgrown = 1.0 + double(p.characters) / kCachedCharacters;
    return qint64(std::ceil(kSpread * outgrown * cost));
}

} // namespace LayoutCost
