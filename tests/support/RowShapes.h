#pragma once

// Rows of the shapes whose layout costs differ most for their length: words
// a row repeats and words it does not, combining marks, Arabic, Japanese,
// one-letter words, words longer than a line, a span per word, and images.
// The reading model's tests check that its cost estimate ranks them as they
// cost; bench_readerview times them on the GUI thread against the estimate.

#include "DocumentModel.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <iterator>
#include <utility>

namespace RowShapes {

enum class Shape {
    RepeatedWords,
    NewWords,
    CombiningMarks,
    Arabic,
    Japanese,
    OneLetterWords,
    LongWords,
    ManySpans,
    Images,
};

// Every shape, in order, with its name.
inline constexpr std::pair<Shape, const char *> kNamedShapes[] = {
    {Shape::RepeatedWords, "words a row repeats"},
    {Shape::NewWords, "words met once"},
    {Shape::CombiningMarks, "combining marks"},
    {Shape::Arabic, "Arabic words met once"},
    {Shape::Japanese, "Japanese"},
    {Shape::OneLetterWords, "one-letter words"},
    {Shape::LongWords, "words of 300 letters"},
    {Shape::ManySpans, "a span per word"},
    {Shape::Images, "a block image a paragraph"},
};

inline QList<Shape> all()
{
    QList<Shape> shapes;
    for (const auto &[shape, name] : kNamedShapes)
        shapes.append(shape);
    return shapes;
}

inline const char *nameOf(Shape shape)
{
    for (const auto &[named, name] : kNamedShapes) {
        if (named == shape)
            return name;
    }
    return "";
}

// Deterministic letters: the same seed gives the same row.
class Letters
{
public:
    explicit Letters(quint32 seed) : m_state(seed * 2654435761u + 0x9e3779b9u)
    {
        if (m_state == 0)
            m_state = 1;
    }

    int below(int n)
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return int(m_state % quint32(n));
    }

    char16_t between(char16_t first, char16_t last)
    {
        return char16_t(first + below(last - first + 1));
    }

private:
    quint32 m_state;
};

namespace detail {

// Word lengths drawn as in English prose: about five letters on average.
inline int proseLength(Letters &letters)
{
    static const int kLengths[] = {1, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 7, 7, 8, 9, 10, 12};
    return kLengths[letters.below(int(std::size(kLengths)))];
}

inline QString newWord(Letters &letters, int length, char16_t first, char16_t last, int marks = 0)
{
    QString word;
    for (int i = 0; i < length; ++i) {
        word += QChar(letters.between(first, last));
        for (int m = 0; m < marks; ++m)
            word += QChar(letters.between(0x0300, 0x036f));
    }
    return word;
}

inline QString unitText(Shape shape, Letters &letters)
{
    static const char *const kVocabulary[] = {"the", "of", "and", "to", "in", "that", "it", "was",
        "his", "with", "whale", "which", "upon", "ship", "this", "from", "sea", "but", "all",
        "there", "captain", "before", "little", "water", "great"};
    switch (shape) {
    case Shape::RepeatedWords:
    case Shape::ManySpans:
    case Shape::Images:
        return QLatin1String(kVocabulary[letters.below(int(std::size(kVocabulary)))]);
    case Shape::NewWords:
        return newWord(letters, proseLength(letters), u'a', u'z');
    case Shape::CombiningMarks:
        return newWord(letters, 2 + letters.below(5), u'a', u'z', 1 + letters.below(2));
    case Shape::Arabic:
        return newWord(letters, 2 + proseLength(letters) / 2, 0x0628, 0x064a);
    case Shape::Japanese:
        // Kanji and kana without spaces, a full stop now and then.
        if (letters.below(30) == 0)
            return QString(QChar(0x3002));
        return QString(QChar(letters.below(4) == 0 ? letters.between(0x3041, 0x3093)
                                                   : letters.between(0x4e00, 0x7fff)));
    case Shape::OneLetterWords:
        return QString(QChar(letters.between(u'a', u'z')));
    case Shape::LongWords:
        return newWord(letters, 300, u'a', u'z');
    }
    return {};
}

} // namespace detail

// Paragraphs end once they hold this many characters, as long ones do.
inline constexpr qsizetype kParagraphCharacters = 1000;

// A row of `units` units of the shape: words, or Japanese characters, or
// spans of a word, or paragraphs of a sentence and a block image (the
// images of `imageUrls` in turn). The seed sets the row's new words apart
// from other rows'.
inline ContentChunk make(Shape shape, int units, quint32 seed, const QStringList &imageUrls = {})
{
    Letters letters(seed);
    ContentChunk chunk;
    for (int done = 0; done < units;) {
        BlockItem block;
        block.align = TextAlign::Justify;
        if (shape == Shape::Images) {
            // A sentence, then the image on a line of its own.
            InlineItem sentence;
            for (int w = 0; w < 12; ++w)
                sentence.text += detail::unitText(shape, letters) + QLatin1Char(' ');
            BlockItem text = block;
            text.inlines.append(sentence);
            chunk.blocks.append(text);
            InlineItem image;
            image.kind = InlineItem::Image;
            image.image.set(
                InlineImage {imageUrls.isEmpty() ? QStringLiteral("image://epub/%1.jpg").arg(done)
                                                 : imageUrls.at(done % imageUrls.size())});
            block.inlines.append(image);
            chunk.weight += int(sentence.text.size()) + 1800;
            chunk.blocks.append(block);
            ++done;
            continue;
        }
        const bool spaced = shape != Shape::Japanese;
        InlineItem run;
        for (qsizetype length = 0; length < kParagraphCharacters && done < units; ++done) {
            const QString text = detail::unitText(shape, letters);
            if (shape == Shape::ManySpans) {
                // Eight styles in turn, as a book styles its words one by one.
                InlineItem span;
                span.text = text + QLatin1Char(' ');
                switch (done % 8) {
                case 1:
                    span.style.weight = 700;
                    break;
                case 2:
                    span.style.italic = true;
                    break;
                case 3:
                    span.style.underline = true;
                    break;
                case 4:
                    span.style.color = QColor(0x88, 0x44, 0x22);
                    break;
                case 5:
                    span.style.fontSize = 19.2;
                    break;
                case 6:
                    span.style.fontFamilies = {QStringLiteral("serif")};
                    break;
                case 7:
                    span.style.letterSpacing = 1.0;
                    break;
                default:
                    break;
                }
                length += span.text.size();
                chunk.weight += int(span.text.size());
                block.inlines.append(span);
                continue;
            }
            run.text += text;
            if (spaced)
                run.text += QLatin1Char(' ');
            length = run.text.size();
        }
        if (shape != Shape::ManySpans) {
            chunk.weight += int(run.text.size());
            block.inlines.append(run);
        }
        chunk.blocks.append(block);
    }
    return chunk;
}

// The most units of the shape (at least one) whose row `estimate` puts at
// or under `us`.
template <typename Estimate>
int unitsEstimatedAt(Shape shape, double us, Estimate estimate, const QStringList &imageUrls = {})
{
    const auto estimated
        = [&](int units) { return double(estimate(make(shape, units, 0, imageUrls))); };
    int low = 1;
    int high = 2;
    while (estimated(high) <= us && high < (1 << 22))
        high *= 2;
    while (high - low > 1) {
        const int mid = low + (high - low) / 2;
        (estimated(mid) <= us ? low : high) = mid;
    }
    return low;
}

// A row of the shape of about `characters` characters: no fewer, and no
// more than one unit beyond.
inline ContentChunk withCharacters(Shape shape, qsizetype characters, quint32 seed = 0)
{
    const auto length = [&](int units) {
        qsizetype total = 0;
        for (const BlockItem &block : make(shape, units, seed).blocks) {
            for (const InlineItem &item : block.inlines)
                total += item.text.size();
        }
        return total;
    };
    int low = 1;
    int high = 2;
    while (length(high) < characters)
        high *= 2;
    while (high - low > 1) {
        const int mid = low + (high - low) / 2;
        (length(mid) < characters ? low : high) = mid;
    }
    return make(shape, high, seed);
}

} // namespace RowShapes
