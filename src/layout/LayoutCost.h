#pragma once

// What preparing and laying out a row costs the thread that does it,
// estimated from the row's chunk in one pass over its text, so that the
// reading model can tell the rows the GUI thread may lay out between two
// frames from those it hands to the pool.
//
// The cost is not in the characters alone. Each word a row brings is
// shaped once (words it repeats are not), at a price that grows with its
// characters and more with combining marks, scripts shaped in context
// (Arabic, Indic) and characters from fallback fonts (CJK); a word too
// long to keep is shaped each time, and one longer than a line is divided
// between its clusters; breaking lines costs more per word the more words
// a line holds; a run in another font than the one before costs its font;
// a block image costs reading its header from the book.
//
// And it depends on what the thread met before. A glyph the thread has
// never measured is loaded from its font, and the first glyph of a block
// of characters may load a fallback font whole (a CJK font takes tens of
// milliseconds): each thread's glyph caches are its own, so each thread
// keeps the set of characters it measured or shaped (markSeen). A family
// nobody has matched yet asks the system's font configuration
// (FontFamilies). An image whose size the resolver knows costs nothing.
#include "DocumentModel.h"

#include <QStringView>
#include <QtGlobal>

#include <functional>
#include <limits>
#include <memory>

namespace LayoutCost {

// What a row holds that its cost depends on.
struct Profile
{
    qint64 blocks = 0;
    qint64 runs = 0; // text runs
    qint64 fontChanges = 0; // text runs in another font than the run before
    qint64 characters = 0;
    // Words met for the first time in the row, in their font: the ones shaped.
    qint64 newWords = 0;
    qint64 newWordCharacters = 0;
    qint64 newMarks = 0; // combining marks in those words
    qint64 newComplex = 0; // their characters of scripts shaped in context
    qint64 newWide = 0; // CJK characters met for the first time
    qint64 dividedCharacters = 0; // words that may be longer than a line
    // For each paragraph, its words times the breaks a line of it may end
    // at: what the line breaker weighs.
    double breakCandidates = 0.0;
    qint64 images = 0; // whose size is still to be read
    // Characters this thread has not measured, and the blocks of 256
    // characters they fall in that it has not met at all.
    qint64 newGlyphs = 0;
    qint64 newGlyphBlocks = 0;
    qint64 newFamilies = 0; // families not matched yet
    qint64 newFonts = 0; // fonts this thread has not laid text out in
};

// Whether the size of the image at a URL is known already.
using KnownImage = std::function<bool(const QString &url)>;

// Looks no further than a row whose characters, runs and blocks alone cost
// more than `enoughUs`: its profile then holds only those, and the text of
// a paragraph of millions of characters is not read on the GUI thread.
Profile profileOf(const ContentChunk &chunk, qint64 enoughUs = std::numeric_limits<qint64>::max(),
    const KnownImage &knownImage = {});

// Whether preparing the chunk would read the size of an image: one not
// known yet may take a header read through megabytes, or a drawing sized
// only by rendering it whole, which no estimate bounds.
bool readsImageSize(const ContentChunk &chunk, const KnownImage &knownImage);

// This thread has measured or shaped the characters: its caches hold their
// glyphs now.
void markSeen(const ContentChunk &chunk);
void markSeen(QStringView text);

// Microseconds, rounded up.
qint64 costUs(const Profile &profile);

// The characters of some text this thread has not measured, each counted
// once, and the blocks of 256 characters of them it has not met at all.
class NewGlyphs
{
public:
    NewGlyphs();
    ~NewGlyphs();
    void add(QStringView text);
    void add(char16_t unit);
    qint64 glyphs() const { return m_glyphs; }
    qint64 blocks() const { return m_blocks; }

private:
    struct Counted;
    std::unique_ptr<Counted> m_counted; // made at the first new glyph
    qint64 m_glyphs = 0;
    qint64 m_blocks = 0;
};

// What painting costs the thread: shaping a word it has not shaped in its
// font, a word it has, the first word in a font it has not shaped in, and
// the new glyphs of the words it shapes, loaded and drawn the first time.
double newWordUs(QStringView word);
double shapedWordUs();
double newFontUs();
double newGlyphsUs(const NewGlyphs &glyphs);

} // namespace LayoutCost
