#include "WordShapes.h"

#include "LayoutCost.h"

#include <QImage>
#include <QTextLayout>
#include <QThread>

#include <utility>

namespace {

const QGlyphRun::GlyphRunFlags kLineFlags
    = QGlyphRun::GlyphRunFlags(QGlyphRun::Underline) | QGlyphRun::Overline | QGlyphRun::StrikeOut;

} // namespace

WordShapes::WordShapes() : m_thread(QThread::currentThread()) { }

std::shared_ptr<WordShapes> WordShapes::forCurrentThread()
{
    thread_local std::weak_ptr<WordShapes> current;
    std::shared_ptr<WordShapes> shapes = current.lock();
    if (!shapes) {
        shapes = std::make_shared<WordShapes>();
        current = shapes;
    }
    return shapes;
}

const QImage &WordShapes::referenceDevice()
{
    thread_local const QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
    return device;
}

const QList<QGlyphRun> &WordShapes::shape(
    const QFont &runFont, const QString &text, Qt::LayoutDirection direction)
{
    // A few of the dropped glyphs per word: freeing them all at once would
    // hold up one frame.
    for (int i = 0; i < kFreedPerWord && !m_dropped.isEmpty(); ++i)
        m_dropped.removeLast();
    FontWords *entry = &fontWords(runFont);
    const auto found = entry->words.constFind(text);
    if (found != entry->words.cend())
        return *found;
    if (m_wordCount >= kMaxWords) {
        startNewRound();
        entry = &fontWords(runFont);
    }
    const auto older = entry->older.constFind(text);
    ++m_wordCount;
    if (older != entry->older.cend())
        return *entry->words.insert(text, *older);
    // This thread's glyph caches hold the word's characters from now on.
    LayoutCost::markSeen(text);
    return *entry->words.insert(text, shapeWord(entry->paintFont, text, direction));
}

void WordShapes::Estimate::add(const QFont &runFont, const QString &text)
{
    const auto found = m_shapes.m_fontIndex.constFind(runFont);
    if (found != m_shapes.m_fontIndex.cend()) {
        const FontWords &entry = m_shapes.m_fonts.at(*found);
        if (entry.words.contains(text) || entry.older.contains(text)) {
            m_us += LayoutCost::shapedWordUs();
            return;
        }
    }
    const auto counted = m_new.find(runFont);
    if (counted == m_new.end() && found == m_shapes.m_fontIndex.cend())
        m_us += LayoutCost::newFontUs();
    QSet<QString> &words = counted != m_new.end() ? *counted : m_new[runFont];
    if (words.contains(text)) {
        m_us += LayoutCost::shapedWordUs();
        return;
    }
    words.insert(text);
    m_glyphs.add(text);
    m_us += LayoutCost::newWordUs(text);
}

// Bounded memory without dropping everything at once: the words shaped
// lately become the older round, and the ones the next frames show again
// move back from there rather than being shaped anew.
void WordShapes::startNewRound()
{
    QList<FontWords> kept;
    for (FontWords &font : m_fonts) {
        for (auto word = font.older.begin(); word != font.older.end(); ++word)
            m_dropped.append(std::move(word.value()));
        if (font.words.isEmpty())
            continue;
        font.older = std::exchange(font.words, {});
        kept.append(std::move(font));
    }
    m_fonts = std::move(kept);
    m_fontIndex.clear();
    for (qsizetype i = 0; i < m_fonts.size(); ++i)
        m_fontIndex.insert(m_fonts.at(i).runFont, i);
    m_last = -1;
    m_wordCount = 0;
}

WordShapes::FontWords &WordShapes::fontWords(const QFont &runFont)
{
    // Runs mostly repeat the previous run's font, and copies share data, so
    // this test is a pointer comparison; any other font is found by its hash.
    if (m_last < 0 || !(m_lastRunFont == runFont)) {
        const auto found = m_fontIndex.constFind(runFont);
        if (found != m_fontIndex.cend()) {
            m_last = *found;
        } else {
            // What QPainter::setFont makes of the run's font.
            m_fonts.append(FontWords {runFont, runFont.resolve(QFont()), {}, {}});
            m_last = m_fonts.size() - 1;
            m_fontIndex.insert(runFont, m_last);
        }
        m_lastRunFont = runFont;
    }
    return m_fonts[m_last];
}

QList<QGlyphRun> WordShapes::shapeWord(
    const QFont &font, const QString &text, Qt::LayoutDirection direction)
{
    QTextLayout layout(text, font, const_cast<QImage *>(&referenceDevice()));
    QTextOption option(Qt::AlignLeft | Qt::AlignAbsolute);
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(direction);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
        layout.endLayout();
        return {};
    }
    line.setLineWidth(0.0);
    line.setPosition(QPointF(0.0, 0.0));
    layout.endLayout();
    QList<QGlyphRun> runs = line.glyphRuns();
    const QPointF toBaseline(0.0, -line.ascent());
    for (QGlyphRun &run : runs) {
        QList<QPointF> positions = run.positions();
        for (QPointF &position : positions)
            position += toBaseline;
        run.setPositions(positions);
        // The item draws a run's lines across its rectangle; the glyph
        // run's own would start at the painter's origin, the item's edge.
        run.setFlags(run.flags() & ~kLineFlags);
    }
    return runs;
}

void GlyphGatherer::append(const QGlyphRun &glyphs, const QPointF &offset)
{
    if (m_parts.isEmpty() || (glyphs.flags() & kLineFlags) || m_parts.last().flags != glyphs.flags()
        || m_parts.last().font != glyphs.rawFont())
        m_parts.append(Part {glyphs.rawFont(), glyphs.flags(), {}, {}});
    Part &part = m_parts.last();
    part.indexes.append(glyphs.glyphIndexes());
    const QList<QPointF> positions = glyphs.positions();
    for (const QPointF &position : positions)
        part.positions.append(position + offset);
}

QList<QGlyphRun> GlyphGatherer::take()
{
    QList<QGlyphRun> runs;
    runs.reserve(m_parts.size());
    for (Part &part : m_parts) {
        QGlyphRun run;
        run.setRawFont(part.font);
        run.setFlags(part.flags);
        run.setGlyphIndexes(std::move(part.indexes));
        run.setPositions(std::move(part.positions));
        runs.append(run);
    }
    m_parts.clear();
    return runs;
}
