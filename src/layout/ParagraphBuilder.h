#pragma once

// The paragraph builder: a paragraph's inline items as its runs, its words
// (measured through the thread's word cache) and the line breaker's items,
// whose boxes name their words.

#include "ChunkLayoutEngine_p.h"
#include "WordCache.h"

#include <QHash>
#include <QSizeF>
#include <QStringView>

#include <utility>

class IBookImageResolver;

namespace ChunkLayoutEngine::detail {

class SlicedText;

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
ParagraphSize textSizeBound(QStringView text);

// A size the resolver knows, or an invalid one.
QSizeF knownSize(IBookImageResolver *resolver, const QString &url);

KnuthPlass::Item boxFor(double width, int index);

// A break between two characters of a word, at the split penalty, and the
// stretch that lets the lines it ends fill their width. The glue follows the
// penalty, so it is no break of its own and vanishes at a line's start.
void appendSplit(KnuthPlass::ItemList &items, double space);

// Preparation asks whether to stop between paragraphs and every so many
// words inside one.
inline constexpr int kWordsBetweenPolls = 4096;

// The words a builder added, by the data of their text (the word cache's,
// one string per text and font) and their run: a word met again is named by
// its box instead of held again. The slices of a long run share their words
// so: a paragraph of millions of words holds the few thousand it repeats.
using SharedWords = QHash<std::pair<const QChar *, int>, int>;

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

    void addImage(const InlineItem &inline_);
    void addText(const InlineItem &inline_);

    // The parts of a text between its spaces, as words of the run, with glue
    // between them and at either end where the text has spaces there.
    void addParts(QStringView text, int runIndex, const QFont &font);

    // Words added from now on are shared through `words` (null: none).
    void shareWords(SharedWords *words) { m_shared = words; }

private:
    void addSliced(QStringView text, int runIndex, const TextStyle &style, const QFont &font);
    void joinSlices(SlicedText &sliced);
    bool endsWithWord() const;
    // The word of the last item, a box that names one.
    const PreparedWord &lastWord() const;
    void addLetterBrokenPart(QStringView part, bool glued, int run, const QFontMetricsF &metrics,
        double space, FontWords &cache);
    void appendLetterBreak(double space) { appendSplit(m_paragraph.items, space); }
    void addWord(QStringView piece, int run, const QFontMetricsF &metrics, FontWords &cache);
    // The same for a word that may be long.
    void addWord(QStringView piece, int run, const QFont &font, const QFontMetricsF &metrics,
        FontWords &cache);
    void addLongWord(QStringView piece, int run, const QFont &font);
    void appendWord(PreparedWord word, double width);

    PreparedParagraph &m_paragraph;
    double m_readerFontSize;
    double m_scale;
    bool m_scaleStyles;
    IBookImageResolver *m_resolver;
    RunFonts &m_fonts;
    StopPoll &m_poll;
    Slicing m_slicing;
    // The text of the run being added, while addText() adds it.
    const QString *m_runText = nullptr;
    SharedWords *m_shared = nullptr;
};

} // namespace ChunkLayoutEngine::detail
