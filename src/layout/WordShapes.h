#pragma once

// The painted item's word shaping: the glyphs of each word in each font,
// shaped once as QPainter::drawText would shape them and kept per thread,
// and the gathering of shaped words into the few glyph runs that one
// painter call draws.

#include "LayoutCost.h"

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QSet>
#include <QString>

#include <memory>

class QImage;
class QThread;

// Glyphs of each word in each font, baseline at y = 0. One per thread,
// shared by that thread's items and released with the last of them, while
// the thread's fonts still exist.
class WordShapes
{
public:
    WordShapes();

    static std::shared_ptr<WordShapes> forCurrentThread();
    // The device whose resolution the text is shaped for: any default image.
    static const QImage &referenceDevice();

    const QThread *thread() const { return m_thread; }

    const QList<QGlyphRun> &shape(
        const QFont &runFont, const QString &text, Qt::LayoutDirection direction);
    // What shaping runs would cost this thread now, in estimated
    // microseconds: a look-up for a word shaped already; each word, font and
    // glyph new to the thread counted once, however often the runs repeat it.
    class Estimate
    {
    public:
        explicit Estimate(const WordShapes &shapes) : m_shapes(shapes) { }
        void add(const QFont &runFont, const QString &text);
        double us() const { return m_us + LayoutCost::newGlyphsUs(m_glyphs); }

    private:
        const WordShapes &m_shapes;
        double m_us = 0.0;
        QHash<QFont, QSet<QString>> m_new; // words counted, by font
        LayoutCost::NewGlyphs m_glyphs;
    };

private:
    static constexpr qsizetype kMaxWords = 10000;
    static constexpr int kFreedPerWord = 8;

    struct FontWords
    {
        QFont runFont;
        QFont paintFont;
        QHash<QString, QList<QGlyphRun>> words;
        // The words of the previous round, before the cache last filled up.
        QHash<QString, QList<QGlyphRun>> older;
    };

    void startNewRound();
    FontWords &fontWords(const QFont &runFont);
    static QList<QGlyphRun> shapeWord(
        const QFont &font, const QString &text, Qt::LayoutDirection direction);

    const QThread *m_thread;
    QList<FontWords> m_fonts;
    // Entries of m_fonts by run font: a row may bring thousands of fonts.
    QHash<QFont, qsizetype> m_fontIndex;
    qsizetype m_last = -1;
    QFont m_lastRunFont; // shares data with the runs being shaped
    qsizetype m_wordCount = 0;
    // Glyphs of words no longer kept, freed a few at a time.
    QList<QList<QGlyphRun>> m_dropped;
};

// Glyph runs being gathered for one segment of a line; a run joins the last
// one when one call can draw both (font lines span a whole run, so runs with
// them stay apart).
class GlyphGatherer
{
public:
    void append(const QGlyphRun &glyphs, const QPointF &offset);
    QList<QGlyphRun> take();

private:
    struct Part
    {
        QRawFont font;
        QGlyphRun::GlyphRunFlags flags;
        QList<quint32> indexes;
        QList<QPointF> positions;
    };
    QList<Part> m_parts;
};
