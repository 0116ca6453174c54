#pragma once

// Turns a chunk into lines: prepareChunk() measures words and builds the line
// breaker's items once per font size; layoutPreparedChunk() places a prepared
// chunk at any width and line spacing. A result depends on its call alone:
// what each thread keeps between calls (measured words, the line breaker's
// memory) saves work, never changes a result. Safe on several threads at
// once (the resolver must be too).

#include "ChunkLayout.h"
#include "DocumentModel.h"
#include "KnuthPlass.h"
#include "StopFlag.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>

#include <optional>

class IBookImageResolver;

namespace ChunkLayoutEngine {

// What the words of one inline run share, kept once rather than per word.
struct PreparedRun
{
    TextStyle style; // fontSize, letterSpacing and verticalOffset scaled
    QFont font; // default for an image
    QString imageSource; // an inline image's URL; empty for text
    double ascent = 0.0; // the font's; an image's height (an image is a run)
    double descent = 0.0; // the font's; 0 for an image
};

// Held once per word of a book, and once per distinct word of a run of
// millions of characters, whose boxes share it: its text is shared with the
// word cache, its style, font and heights are its run's, its width is its
// box's (the item whose index names it), kept once: a paragraph of millions
// of words held it twice at the peak of its layout.
struct PreparedWord
{
    QString text; // after the text transform; empty for an image
    int run = 0; // its entry in the paragraph's runs
};

struct PreparedParagraph
{
    int align = 0; // TextAlign value
    double indent = 0.0; // scaled
    double lineHeight = 0.0; // factor, not scaled; 0: the reader's line spacing
    double fontSize = 16.0; // scaled; least ascent and descent of its lines
    QString prefix; // list marker
    TextStyle prefixStyle; // fontSize scaled
    QList<PreparedRun> runs;
    QList<PreparedWord> words;
    KnuthPlass::ItemList items; // a box's index names its word

    const PreparedRun &runOf(const PreparedWord &word) const { return runs.at(word.run); }
    double ascentOf(const PreparedWord &word) const { return runOf(word).ascent; }
    double descentOf(const PreparedWord &word) const { return runOf(word).descent; }
    bool isImage(const PreparedWord &word) const { return !runOf(word).imageSource.isEmpty(); }
};

struct PreparedBlock
{
    enum Type { ContainerStart = 0, ContainerEnd = 1, Paragraph = 2, BlockImage = 3, Rule = 4 };

    int type = Paragraph;
    BoxStyle box; // lengths scaled
    PreparedParagraph paragraph;
    QString imageSource;
    double naturalWidth = -1.0; // resolver size, not scaled; -1: unknown
    double naturalHeight = -1.0;
    double width = -1.0; // markup or CSS size, scaled; not > 0: unset
    double height = -1.0;
    double maxWidth = -1.0;
    QColor ruleColor;
};

struct PreparedChunk
{
    QList<PreparedBlock> blocks;
};

// fontSize is the reader's size in px (not > 0 counts as 16); resolver may be
// null, and then no image sizes are asked for.
PreparedChunk prepareChunk(
    const ContentChunk &chunk, double fontSize, IBookImageResolver *resolver);
QList<PreparedBlock> prepareBlocks(
    const QList<BlockItem> &blocks, double fontSize, IBookImageResolver *resolver);

ChunkLayout layoutPreparedChunk(const PreparedChunk &chunk, const LayoutParams &params);

// A copy whose fonts share no data with the chunk's. QFont fills caches in
// its shared data lazily, so a prepared form handed to another thread while
// this one keeps using it must go with fonts of its own. Made on the thread
// that owns the chunk.
PreparedChunk withOwnFonts(PreparedChunk chunk);

// The same, for work that may be called off: `stop` is asked between
// paragraphs and every few thousand breaks or words inside one, and once it
// holds the call gives up and returns nothing.
std::optional<PreparedChunk> prepareChunk(
    const ContentChunk &chunk, double fontSize, IBookImageResolver *resolver, const StopFlag &stop);
// A chunk of more words than maxPlacedWords keeps its lines as breaks
// (ChunkLayout::broken), placed for the part a view shows: a run kept for
// every word would cost tens of times its text.
inline constexpr qsizetype kMaxPlacedWords = 1 << 17;
std::optional<ChunkLayout> layoutPreparedChunk(const PreparedChunk &chunk,
    const LayoutParams &params, const StopFlag &stop, qsizetype maxPlacedWords = kMaxPlacedWords);

// The width a paragraph is broken at: the content width less the left and
// right insets (margin, border, padding) of the containers around it.
double lineWidthFor(double contentWidth, double leftInset, double rightInset);

// Whether a paragraph holds a run of boxes with no break between them (a
// word, a word of several styled runs, an inline image) wider than the line,
// or a word of tens of thousands of characters, which layout makes divisible
// or scales before breaking.
bool needsFitting(const PreparedParagraph &paragraph, double lineWidth);

} // namespace ChunkLayoutEngine

Q_DECLARE_TYPEINFO(ChunkLayoutEngine::PreparedRun, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(ChunkLayoutEngine::PreparedWord, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(ChunkLayoutEngine::PreparedBlock, Q_RELOCATABLE_TYPE);
