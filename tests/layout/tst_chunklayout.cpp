/*
 * Tests the chunk layout engine from input blocks to placed output. Small helpers build content
 * blocks of text, images, line breaks, rules and container markers. prepareBlocks or prepareChunk
 * turns these into paragraphs of runs, words and Knuth-Plass items, and layoutPreparedChunk places
 * them as lines, images, rules and decorations. The checks cover word and item sequences, fonts
 * and scaling, image sizing, justification, alignment, box geometry and margins, non-finite input,
 * huge paragraphs and the BrokenLines form. They also cover equality, per-thread fonts, sliced
 * preparation on pool threads, the thread word cache and stop flags. Each data-driven test pairs a
 * slot ending in _data, which declares columns and rows, with a slot that fetches them.
 */
#include "BrokenLines.h"
#include "ChunkLayout.h"
#include "ChunkLayoutEngine.h"
#include "ChunkLayoutEngine_p.h"
#include "DocumentChunkBuilder.h"
#include "IBookImageResolver.h"
#include "WordCache.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QScopeGuard>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QThreadPool>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>

using namespace ChunkLayoutEngine;

namespace {

// Answers image sizes from its hash so tests can model known, zero-wide, infinite or unknown
// images. resolveImage returns a null image, since only sizes are checked here.
class FakeResolver : public IBookImageResolver
{
public:
    // Keyed by the image url; each test fills it before preparing the blocks.
    QHash<QString, QSizeF> sizes;
    QImage resolveImage(const QString &) override { return {}; }
    // A url missing from the hash yields (-1, -1), the unknown-size case the engine must fall back
    // from.
    QSizeF imageSize(const QString &url) override { return sizes.value(url, QSizeF(-1, -1)); }
};

// Wraps a string in a text inline item with the given style, default style when none is passed.
InlineItem text(const QString &t, TextStyle style = {})
{
    InlineItem item;
    item.text = t;
    item.style = style;
    return item;
}

// Builds an image inline item. A width, height or maximum width of -1 leaves that CSS value unset,
// and the four values fill InlineImage in the order source, width, height, maximum width.
InlineItem image(const QString &src, double w = -1, double h = -1, double maxW = -1)
{
    InlineItem item;
    item.kind = InlineItem::Image;
    item.image.set(InlineImage {src, w, h, maxW});
    return item;
}

// An inline forced line break; it carries no text and splits the paragraph's items as the
// wordsAndItems rows show.
InlineItem lineBreak()
{
    InlineItem item;
    item.kind = InlineItem::LineBreak;
    return item;
}

// A paragraph block holding the given inlines, left aligned unless another alignment is passed.
BlockItem paragraph(QList<InlineItem> inlines, TextAlign align = TextAlign::Left)
{
    BlockItem block;
    block.inlines = inlines;
    block.align = align;
    return block;
}

// A container marker block carrying a box style. The tests pass type 0 before the contained blocks
// and type 1 after them, in matching pairs with the same box.
BlockItem container(int type, const BoxStyle &box)
{
    BlockItem block;
    block.type = type;
    block.boxPart.set(box);
    return block;
}

// A horizontal rule block; its size and spacing are checked in rules().
BlockItem rule()
{
    BlockItem block;
    block.type = BlockItem::Rule;
    return block;
}

// Layout parameters for a column of the given width. The font size is fixed at 16 to match the
// base size every helper prepares with, and spacing is the line-spacing multiplier.
LayoutParams params(double width, double spacing = 1.0)
{
    LayoutParams p;
    p.contentWidth = width;
    p.fontSize = 16;
    p.lineSpacing = spacing;
    return p;
}

// Prepares and lays out a list of blocks in one step at base size 16. Most placement tests go
// through this helper; the resolver may be null, in which case images get the fallback size.
ChunkLayout lay(const QList<BlockItem> &blocks, double width,
    IBookImageResolver *resolver = nullptr, double spacing = 1.0)
{
    ContentChunk chunk;
    chunk.blocks = blocks;
    return layoutPreparedChunk(prepareChunk(chunk, 16, resolver), params(width, spacing));
}

// The texts of a paragraph's words in stored order, for comparing against expected word lists.
QStringList words(const PreparedParagraph &p)
{
    QStringList out;
    for (const PreparedWord &w : p.words)
        out.append(w.text);
    return out;
}

// A word's width: that of the box that names it.
double widthOf(const PreparedParagraph &p, qsizetype word)
{
    // Scans every item, so the first box naming the word wins; -1 comes back when no box names it.
    for (const KnuthPlass::Item &it : p.items) {
        if (it.type == KnuthPlass::Item::Box && it.index == word)
            return it.width;
    }
    return -1.0;
}

// Encodes items as one letter each: W for a box naming a word (index 0 or more), B for a box
// naming none, G for glue and P for a penalty. For example, "a  b " gives WGWPGP: word, glue,
// word, then the closing penalty, glue, penalty.
QString itemTypes(const KnuthPlass::ItemList &items)
{
    QString out;
    for (const KnuthPlass::Item &it : items)
        out += it.type == KnuthPlass::Item::Box ? (it.index >= 0 ? 'W' : 'B')
            : it.type == KnuthPlass::Item::Glue ? 'G'
                                                : 'P';
    return out;
}

// Everything breaking and placing read of a paragraph's runs, words and
// items: each item, and the text and run of the word a box names, however
// the words are held (boxes may share one).
QString described(const PreparedParagraph &p)
{
    // Starting with the run count makes two preparations with equal items but differently split
    // runs compare unequal.
    QString out = QString::number(p.runs.size());
    for (const KnuthPlass::Item &it : p.items) {
        out += QStringLiteral("|%1 %2 %3 %4 %5 %6")
                   .arg(it.type)
                   .arg(it.width)
                   .arg(it.stretch)
                   .arg(it.shrink)
                   .arg(it.penalty)
                   .arg(it.flagged);
        // Glue, penalties and wordless boxes have no word to name, so their index is printed as a
        // number instead; words print with their text and run, whichever storage slot holds them.
        if (it.index < 0 || it.index >= p.words.size())
            out += QStringLiteral(" %1").arg(it.index);
        else
            out += QStringLiteral(" '%1' %2")
                       .arg(p.words.at(it.index).text)
                       .arg(p.words.at(it.index).run);
    }
    return out;
}

// True when every rectangle and baseline in the layout, and its width and height, is a finite
// number; NaN and infinities fail.
bool allFinite(const ChunkLayout &layout)
{
    auto ok = [](const QRectF &r) {
        return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width())
            && std::isfinite(r.height());
    };
    // A layout kept as breaks has no placed lines, so the whole range 0 to size is placed first to
    // get lines to check.
    const QList<PositionedLine> lines
        = layout.broken ? layout.broken->place(0, layout.broken->size()) : layout.lines;
    for (const PositionedLine &line : lines) {
        if (!ok(line.rect) || !std::isfinite(line.baseline))
            return false;
        for (const PositionedWordRun &run : line.runs) {
            if (!ok(run.rect) || !std::isfinite(run.baseline))
                return false;
        }
    }
    for (const PositionedImage &i : layout.images) {
        if (!ok(i.rect))
            return false;
    }
    for (const PositionedRule &r : layout.rules) {
        if (!ok(r.rect))
            return false;
    }
    for (const PositionedDecoration &d : layout.decorations) {
        if (!ok(d.rect))
            return false;
    }
    // Width and height are checked last, after every positioned element has passed.
    return std::isfinite(layout.height) && std::isfinite(layout.width);
}

// Filler prose of ordinary words with a few punctuation marks, repeated by many tests to make
// paragraphs of any length.
const QString kText = QStringLiteral(
    "The quick brown fox jumps over the lazy dog while the patient reader turns one "
    "more page of a rather long and winding story about foxes, dogs and their many "
    "curious friends who live along the quiet river bank beyond the old mill.");

// One justified, indented paragraph of about 1.2 million characters, more
// words than a layout keeps runs for: regular and bold runs in turn, soft
// hyphens to break at, and an inline image in the middle.
ContentChunk longParagraph()
{
    TextStyle bold;
    bold.weight = 700;
    QList<InlineItem> inlines;
    // Even runs are regular and odd runs bold, so run borders alternate styles 5000 times.
    for (int i = 0; i < 5000; ++i) {
        // The image goes in just before run 2500, about halfway through the text.
        if (i == 2500)
            inlines.append(image(QStringLiteral("middle.png")));
        // Each run opens with a word holding two soft hyphens, giving flagged penalties to break
        // at, and ends in a space so runs do not glue into one word.
        inlines.append(text(QStringLiteral("won\u00adder\u00adful ") + kText + QLatin1Char(' '),
            i % 2 ? bold : TextStyle()));
    }
    BlockItem block = paragraph(inlines, TextAlign::Justify);
    // An indent of 32 px applies to the first line only, at the base size of 16 where no scaling
    // happens.
    block.indent = 32;
    ContentChunk chunk;
    chunk.blocks = {block};
    return chunk;
}

} // namespace

// Qt Test slots: each private slot is one test case, and a slot named X_data supplies the rows
// QFETCH reads in slot X.
class TestChunkLayout : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives inline items, the words they should split into, and the item letters from
    // itemTypes. The rows show that each segment between line breaks ends in penalty, glue,
    // penalty, and that a segment without words holds one wordless box.
    void wordsAndItems_data()
    {
        QTest::addColumn<QList<InlineItem>>("inlines");
        QTest::addColumn<QStringList>("expectedWords");
        QTest::addColumn<QString>("types");

        // The soft hyphen, an invisible break point inside a word.
        const QString shy(QChar(0x00AD));
        // Each soft hyphen cuts the word and leaves a penalty between the pieces: in, P, cred, P,
        // ible, then the closing P, G, P.
        QTest::addRow("soft hyphens")
            << QList<InlineItem> {text("in" + shy + "cred" + shy + "ible")}
            << QStringList {"in", "cred", "ible"} << "WPWPWPGP";
        // Soft hyphens at a word's ends give neither an empty word nor a penalty.
        QTest::addRow("soft hyphen at the ends")
            << QList<InlineItem> {text(shy + "word" + shy)} << QStringList {"word"} << "WPGP";
        // Two spaces give one glue, and the trailing space adds no glue before the closing
        // sequence.
        QTest::addRow("spaces collapse")
            << QList<InlineItem> {text("a  b ")} << QStringList {"a", "b"} << "WGWPGP";
        QTest::addRow("space starting the next run")
            << QList<InlineItem> {text("a"), text(" b")} << QStringList {"a", "b"} << "WGWPGP";
        // A run of only spaces between two runs still yields just one glue between the words.
        QTest::addRow("run of spaces between runs") << QList<InlineItem> {text("a"), text("   "),
            text("b")} << QStringList {"a", "b"} << "WGWPGP";
        // A break before any word closes an empty first segment, which holds one wordless box.
        QTest::addRow("break at start")
            << QList<InlineItem> {lineBreak(), text("a")} << QStringList {"a"} << "BPGPWPGP";
        QTest::addRow("two breaks")
            << QList<InlineItem> {text("a"), lineBreak(), lineBreak(), text("b")}
            << QStringList {"a", "b"} << "WPGPBPGPWPGP";
        QTest::addRow("break at end")
            << QList<InlineItem> {text("a"), lineBreak()} << QStringList {"a"} << "WPGPBPGP";
        // An empty paragraph still has a wordless box and the closing sequence, so it has one
        // line.
        QTest::addRow("no runs") << QList<InlineItem> {} << QStringList {} << "BPGP";
    }

    void wordsAndItems()
    {
        QFETCH(QList<InlineItem>, inlines);
        QFETCH(QStringList, expectedWords);
        QFETCH(QString, types);
        const QList<PreparedBlock> blocks = prepareBlocks({paragraph(inlines)}, 16, nullptr);
        QCOMPARE(blocks.size(), 1);
        QCOMPARE(blocks.at(0).type, int(PreparedBlock::Paragraph));
        QCOMPARE(words(blocks.at(0).paragraph), expectedWords);
        QCOMPARE(itemTypes(blocks.at(0).paragraph.items), types);
        // Only flagged penalties, the soft-hyphen breaks, are checked: each costs 50 and is as
        // wide as a hyphen in the first run's font, the hyphen drawn when breaking there.
        for (const KnuthPlass::Item &it : blocks.at(0).paragraph.items) {
            if (it.type == KnuthPlass::Item::Penalty && it.flagged) {
                QCOMPARE(it.penalty, 50.0);
                QCOMPARE(it.width,
                    QFontMetricsF(blocks.at(0).paragraph.runs.at(0).font)
                        .horizontalAdvance(QLatin1Char('-')));
            }
        }
    }

    // Rows give a style, its input text, the expected words joined by spaces, and the expected
    // font family, where an empty family skips that check.
    void textTransformAndFonts_data()
    {
        QTest::addColumn<TextStyle>("style");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("family");

        TextStyle cap;
        cap.textTransform = TextStyle::Capitalize;
        // Capitalize uppercases the first letter of each word and leaves the others as they are.
        QTest::addRow("capitalize") << cap << "hello world"
                                    << "Hello World" << QString();
        QTest::addRow("capitalize accents")
            << cap << QString::fromUtf8("déjà vu") << QString::fromUtf8("Déjà Vu") << QString();
        // The letter after an apostrophe counts as a word start, hence "Don'T".
        QTest::addRow("capitalize apostrophe") << cap << "don't stop"
                                               << "Don'T Stop" << QString();
        TextStyle upper;
        upper.textTransform = TextStyle::Uppercase;
        // Generic family names match regardless of case: MONOSPACE resolves to Courier, and only
        // the first family in the list is used.
        upper.fontFamilies = {"MONOSPACE", "serif"};
        QTest::addRow("upper, monospace") << upper << "abc"
                                          << "ABC"
                                          << "Courier";
        TextStyle georgia;
        georgia.fontFamilies = {"Georgia", "serif"};
        // The family the system draws Georgia in, Georgia itself or another.
        QTest::addRow("first family only")
            << georgia << "x"
            << "x" << QFontInfo(QFont(QStringLiteral("Georgia"))).family();
        TextStyle sans;
        sans.fontFamilies = {"sans-serif"};
        // The generic sans-serif family resolves to Helvetica.
        QTest::addRow("sans-serif") << sans << "x"
                                    << "x"
                                    << "Helvetica";
        TextStyle serif;
        serif.fontFamilies = {"Serif"};
        // "Serif", capitalised, resolves to Times New Roman just as the lower-case name would.
        QTest::addRow("serif") << serif << "x"
                               << "x"
                               << "Times New Roman";
    }

    void textTransformAndFonts()
    {
        QFETCH(TextStyle, style);
        QFETCH(QString, input);
        QFETCH(QString, output);
        QFETCH(QString, family);
        const QList<PreparedBlock> blocks
            = prepareBlocks({paragraph({text(input, style)})}, 16, nullptr);
        QCOMPARE(words(blocks.at(0).paragraph).join(' '), output);
        // Rows with an empty family check only the text transform.
        if (!family.isEmpty())
            QCOMPARE(blocks.at(0).paragraph.runs.at(0).font.family(), family);
    }

    // Factor is the base font size over 16. Zero, negative and NaN sizes fall back to 16, giving
    // factor 1, and 24 gives 1.5.
    void scaling_data()
    {
        QTest::addColumn<double>("fontSize");
        QTest::addColumn<double>("factor");
        QTest::addRow("16") << 16.0 << 1.0;
        QTest::addRow("0 counts as 16") << 0.0 << 1.0;
        QTest::addRow("negative counts as 16") << -4.0 << 1.0;
        QTest::addRow("nan counts as 16") << std::nan("") << 1.0;
        QTest::addRow("24") << 24.0 << 1.5;
    }

    // At factor 1.5, for example, marginTop 10 becomes 15, the 20 px run font becomes 30 px, and
    // letter spacing 1 becomes 1.5.
    void scaling()
    {
        QFETCH(double, fontSize);
        QFETCH(double, factor);
        BoxStyle box;
        box.marginTop = 10;
        box.paddingLeft = 4;
        box.borderBottom = 2;
        TextStyle style;
        style.fontSize = 20;
        style.letterSpacing = 1;
        style.verticalOffset = 2;
        BlockItem para = paragraph({text("word", style)});
        para.indent = 8;
        para.lineHeight = 1.5;
        // A run whose font size is 0 stands for the reader's base size rather than zero.
        TextStyle zero;
        zero.fontSize = 0;
        para.inlines.append(text(" other", zero));
        // The container is prepared as block 0 and the paragraph as block 1.
        const QList<PreparedBlock> blocks
            = prepareBlocks({container(0, box), para}, fontSize, nullptr);
        QCOMPARE(blocks.at(0).box.marginTop, 10 * factor);
        QCOMPARE(blocks.at(0).box.paddingLeft, 4 * factor);
        QCOMPARE(blocks.at(0).box.borderBottom, 2 * factor);
        const PreparedParagraph &p = blocks.at(1).paragraph;
        QCOMPARE(p.indent, 8 * factor);
        // The line height is a multiplier, so it stays 1.5 at every base size while the lengths
        // beside it scale.
        QCOMPARE(p.lineHeight, 1.5);
        QCOMPARE(p.fontSize, 16 * factor);
        QCOMPARE(p.runOf(p.words.at(0)).style.fontSize, 20 * factor);
        QCOMPARE(p.runOf(p.words.at(0)).style.letterSpacing, 1 * factor);
        QCOMPARE(p.runOf(p.words.at(0)).style.verticalOffset, 2 * factor);
        // Pixel sizes are whole numbers, so the scaled size is rounded: 20 × 1.5 gives 30.
        QCOMPARE(p.runOf(p.words.at(0)).font.pixelSize(), qRound(20 * factor));
        // Font size 0 takes the reader's size.
        QCOMPARE(p.runOf(p.words.at(1)).font.pixelSize(), qRound(16 * factor));
    }

    // Rows give inline items, whether a resolver is passed, the expected block type and the
    // image's expected size. The resolver knows i.png as 200 × 100.
    void imageSizes_data()
    {
        QTest::addColumn<QList<InlineItem>>("inlines");
        QTest::addColumn<bool>("withResolver");
        QTest::addColumn<int>("blockType");
        QTest::addColumn<QSizeF>("size");

        // A CSS width of 50 keeps the 2:1 ratio, so the height is 25.
        QTest::addRow("inline css width")
            << QList<InlineItem> {text("a "), image("i.png", 50)} << true << 2 << QSizeF(50, 25);
        // A height alone, as inline CSS, leaves the natural 200 × 100 size.
        QTest::addRow("inline css height only") << QList<InlineItem> {text("a "),
            image("i.png", -1, 40)} << true << 2 << QSizeF(200, 100);
        // Without a resolver, an image with no CSS size takes 24 × 24.
        QTest::addRow("inline no resolver")
            << QList<InlineItem> {text("a "), image("i.png", -1)} << false << 2 << QSizeF(24, 24);
        // A zero width, and likewise an infinite size in the next row, count as unknown and fall
        // back to 24 × 24.
        QTest::addRow("inline unknown size")
            << QList<InlineItem> {text("a "), image("zero.png")} << true << 2 << QSizeF(24, 24);
        QTest::addRow("inline infinite size")
            << QList<InlineItem> {text("a "), image("inf.png")} << true << 2 << QSizeF(24, 24);
        // Two images side by side stay inline words in a paragraph.
        QTest::addRow("two images stay inline")
            << QList<InlineItem> {image("i.png"), image("i.png")} << true << 2 << QSizeF(200, 100);
        // One image among blanks and a line break is the only row expecting a different block
        // type. It becomes a block image at its natural size.
        QTest::addRow("sole image between blanks") << QList<InlineItem> {text("  "), image("i.png"),
            lineBreak(), text(" ")} << true << 3 << QSizeF(200, 100);
    }

    void imageSizes()
    {
        QFETCH(QList<InlineItem>, inlines);
        QFETCH(bool, withResolver);
        QFETCH(int, blockType);
        QFETCH(QSizeF, size);
        FakeResolver resolver;
        resolver.sizes["i.png"] = QSizeF(200, 100);
        resolver.sizes["zero.png"] = QSizeF(0, 10);
        const double inf = std::numeric_limits<double>::infinity();
        resolver.sizes["inf.png"] = QSizeF(inf, inf);
        const QList<PreparedBlock> blocks
            = prepareBlocks({paragraph(inlines)}, 16, withResolver ? &resolver : nullptr);
        QCOMPARE(blocks.at(0).type, blockType);
        // A block image has no words, so its natural width and height are compared directly.
        if (blockType == PreparedBlock::BlockImage) {
            QCOMPARE(QSizeF(blocks.at(0).naturalWidth, blocks.at(0).naturalHeight), size);
            return;
        }
        const PreparedParagraph &p = blocks.at(0).paragraph;
        for (qsizetype k = 0; k < p.words.size(); ++k) {
            const PreparedWord &w = p.words.at(k);
            if (p.isImage(w)) {
                // An inline image is measured as a word: its box gives the width, and its ascent
                // gives the height, since it sits on the baseline.
                QCOMPARE(QSizeF(widthOf(p, k), p.ascentOf(w)), size);
                return;
            }
        }
        QFAIL("no image word");
    }

    // Rows give the image item, the column width and the rectangle the image should take in a
    // layout of that one block.
    void blockImageLayout_data()
    {
        QTest::addColumn<InlineItem>("img");
        QTest::addColumn<double>("width");
        QTest::addColumn<QRectF>("rect");

        // An unknown size becomes 100 × 100, centred in 600 px at x = (600 − 100) / 2 = 250, with
        // its top at 8.
        QTest::addRow("unknown size") << image("none") << 600.0 << QRectF(250, 8, 100, 100);
        // With a maximum width of 50 the unknown square shrinks to 50 × 50, centred at 275.
        QTest::addRow("unknown, max width")
            << image("none", -1, -1, 50) << 600.0 << QRectF(275, 8, 50, 50);
        // 200 × 100 in a 60 px column scales to 60 × 30 and starts at the left edge.
        QTest::addRow("narrow column") << image("i.png") << 60.0 << QRectF(0, 8, 60, 30);
        QTest::addRow("css width keeps ratio")
            << image("i.png", 100) << 600.0 << QRectF(250, 8, 100, 50);
        QTest::addRow("css height keeps ratio")
            << image("i.png", -1, 50) << 600.0 << QRectF(250, 8, 100, 50);
        // In a 40 px column the image keeps a width of 50, not 40, and overruns the column.
        QTest::addRow("width below least") << image("i.png") << 40.0 << QRectF(0, 8, 50, 25);
    }

    void blockImageLayout()
    {
        QFETCH(InlineItem, img);
        QFETCH(double, width);
        QFETCH(QRectF, rect);
        FakeResolver resolver;
        resolver.sizes["i.png"] = QSizeF(200, 100);
        const ChunkLayout layout = lay({paragraph({img})}, width, &resolver);
        QCOMPARE(layout.images.size(), 1);
        QCOMPARE(layout.images.at(0).rect, rect);
        // The layout ends 8 px below the image, the same space as above it.
        QCOMPARE(layout.height, rect.bottom() + 8);
    }

    void justification()
    {
        // Two copies of kText as one part, a forced break, then a third copy, all justified in a
        // 300 px column.
        BlockItem block
            = paragraph({text(kText + ' ' + kText), lineBreak(), text(kText)}, TextAlign::Justify);
        const ChunkLayout layout = lay({block}, 300);
        QVERIFY(layout.lines.size() >= 6);
        // The natural space width in the first run's font; a gap equal to it means the line was
        // not stretched.
        const double space
            = QFontMetricsF(layout.lines.at(0).runs.at(0).font).horizontalAdvance(QLatin1Char(' '));
        int stretched = 0;
        int ragged = 0;
        for (qsizetype i = 0; i < layout.lines.size(); ++i) {
            const PositionedLine &line = layout.lines.at(i);
            const double right = line.runs.constLast().rect.right();
            QCOMPARE(line.runs.constFirst().rect.left(), 0.0);
            // The last line, or the line ending the part before the break, counts as a part end;
            // kText ends in "mill.".
            const bool lastOfPart = i + 1 == layout.lines.size()
                || line.runs.constLast().text == QStringLiteral("mill.");
            // Natural spacing: on the last line, before the forced break, and
            // on lines too loose to stretch (ratio above 2).
            bool natural = true;
            for (qsizetype k = 1; k < line.runs.size(); ++k) {
                const double gap = line.runs.at(k).rect.left() - line.runs.at(k - 1).rect.right();
                natural = natural && std::abs(gap - space) < 1e-6;
            }
            if (lastOfPart) {
                QVERIFY(natural);
                QVERIFY(right < 299);
            } else if (std::abs(right - 300) < 1.0) {
                stretched += !natural;
            } else {
                // Any other line is ragged and must keep natural gaps; its right edge is printed
                // if not.
                QVERIFY2(natural, qPrintable(QString::number(right)));
                ++ragged;
            }
        }
        // At least three lines must actually be stretched for the check to mean anything.
        QVERIFY(stretched >= 3);
        // Line heights stack without gaps.
        for (qsizetype i = 1; i < layout.lines.size(); ++i)
            QCOMPARE(layout.lines.at(i).rect.top(), layout.lines.at(i - 1).rect.bottom());
        // The height stops at the last line's bottom, with no space added after a plain paragraph.
        QCOMPARE(layout.height, layout.lines.constLast().rect.bottom());
        QCOMPARE(layout.width, 300.0);
    }

    void alignment_data()
    {
        QTest::addColumn<int>("align");
        QTest::addRow("left") << int(TextAlign::Left);
        QTest::addRow("center") << int(TextAlign::Center);
        QTest::addRow("right") << int(TextAlign::Right);
    }

    void alignment()
    {
        QFETCH(int, align);
        // The "1." list marker tests that a hanging marker leaves alignment of later lines alone.
        BlockItem block = paragraph({text(kText)}, TextAlign(align));
        block.marker.set(ListMarker {QStringLiteral("1."), TextStyle()});
        const ChunkLayout layout = lay({block}, 300);
        for (const PositionedLine &line : layout.lines) {
            const double left = line.runs.constFirst().rect.left();
            const double right = line.runs.constLast().rect.right();
            // The first line holds the marker, so only its placement is checked there.
            if (&line == &layout.lines.constFirst()) {
                // The marker hangs 4 px left of the line's first word.
                QCOMPARE(line.runs.at(0).text, QStringLiteral("1."));
                QCOMPARE(line.runs.at(0).rect.right() + 4, line.runs.at(1).rect.left());
                continue;
            }
            const double leftGap = left;
            const double rightGap = 300 - right;
            // Lines needing shrink keep natural spaces and overrun instead.
            if (align == int(TextAlign::Left) || right - left > 300)
                QCOMPARE(leftGap, 0.0);
            else if (align == int(TextAlign::Right))
                QVERIFY(std::abs(rightGap) < 1e-9);
            else
                QVERIFY(std::abs(leftGap - rightGap) < 1e-9);
        }
    }

    void lineHeightAndBaseline()
    {
        TextStyle small;
        small.fontSize = 8;
        // An 8 px run in a paragraph whose line height is 1.5.
        BlockItem block = paragraph({text("tiny words", small)});
        block.lineHeight = 1.5;
        const ChunkLayout layout = lay({block}, 300);
        QCOMPARE(layout.lines.size(), 1);
        // The line is 24 px high, which is 16 × 1.5: the line height follows the paragraph's base
        // size, not the smaller run.
        QCOMPARE(layout.lines.at(0).rect.height(), 24.0);
        QCOMPARE(layout.lines.at(0).baseline, 16.8);

        TextStyle sup;
        sup.verticalOffset = 5;
        // A vertical offset of 5 raises the run, and y grows downwards.
        const ChunkLayout raised = lay({paragraph({text("x "), text("y", sup)})}, 300);
        const PositionedLine &line = raised.lines.at(0);
        // So the run's baseline lies 5 px above the line's baseline.
        QCOMPARE(line.runs.at(1).baseline, line.baseline - 5);

        FakeResolver resolver;
        resolver.sizes["tall"] = QSizeF(10, 30);
        TextStyle tiny;
        tiny.fontSize = 4;
        // A 4 px run beside a 10 × 30 image: the image, not the text, sets how far the baseline
        // lies below the line top.
        const ChunkLayout withImage
            = lay({paragraph({text("a ", tiny), image("tall")})}, 300, &resolver);
        // The baseline at 30 equals the image height, and the image's top is at 0, so it rests on
        // the baseline.
        QCOMPARE(withImage.lines.at(0).baseline, 30.0);
        QCOMPARE(withImage.images.at(0).rect, QRectF(withImage.images.at(0).rect.x(), 0, 10, 30));
    }

    void containers()
    {
        // Outer box: left margin 5, left border 2, top border 3, left padding 7, bottom padding 4,
        // margins 10 above and 20 below.
        BoxStyle outer;
        outer.marginTop = 10;
        outer.marginLeft = 5;
        outer.borderLeft = 2;
        outer.borderTop = 3;
        outer.paddingLeft = 7;
        outer.paddingBottom = 4;
        outer.marginBottom = 20;
        outer.background = QColor(Qt::yellow);
        // Inner box: right margin 6 and a 1 px red right border, nested inside the outer one.
        BoxStyle inner;
        inner.marginRight = 6;
        inner.borderRight = 1;
        inner.borderColor = QColor(Qt::red);
        BoxStyle next;
        next.marginTop = 10;
        // A fully transparent background still counts as a background and yields a decoration.
        next.background = QColor(0, 0, 0, 0); // transparent still decorates
        BoxStyle plain; // no border, no background: no decoration

        // The outer box holds the inner box and a paragraph. Then "next" holds "plain", which
        // draws nothing, so three decorations result.
        const ChunkLayout layout = lay(
            {container(0, outer), container(0, inner), paragraph({text("x")}), container(1, inner),
                container(1, outer), container(0, next), container(0, plain), container(1, plain),
                container(1, next), container(1, plain)},
            300);
        // Decorations appear in closing order, so the inner box (index 0) comes before the outer
        // box (index 1).
        QCOMPARE(layout.decorations.size(), 3);
        const PositionedDecoration &in = layout.decorations.at(0);
        const PositionedDecoration &out = layout.decorations.at(1);
        // The outer box starts at its left margin of 5 and runs to the right edge, 300 − 5 = 295
        // wide.
        QCOMPARE(out.rect.left(), 5.0);
        QCOMPARE(out.rect.top(), 10.0);
        QCOMPARE(out.rect.width(), 295.0);
        QCOMPARE(out.borderTop, 3.0);
        QCOMPARE(out.background, QColor(Qt::yellow));
        // The inner box starts at 14 = 5 + 2 + 7 from the outer margin, border and padding, and at
        // 13 = 10 + 3 from the outer margin and top border.
        QCOMPARE(in.rect.left(), 14.0);
        QCOMPARE(in.rect.top(), 13.0);
        QCOMPARE(in.rect.right(), 300.0 - 6);
        QCOMPARE(in.borderRight, 1.0);
        const PositionedLine &line = layout.lines.at(0);
        QCOMPARE(line.rect.left(), 14.0);
        // The text is 300 − 14 − 7 = 279 wide: 14 on the left, and the inner margin 6 plus border
        // 1 on the right.
        QCOMPARE(line.rect.width(), 300.0 - 14 - 7);
        QCOMPARE(line.rect.top(), 13.0);
        // The inner box has no background of its own, so the runs carry the outer yellow.
        QCOMPARE(line.runs.at(0).blockBackground, QColor(Qt::yellow));
        // The outer box ends 4 px below the line, its bottom padding; the inner box adds nothing
        // below.
        QCOMPARE(out.rect.bottom(), line.rect.bottom() + 4);
        // The larger of the two margins, not their sum.
        QCOMPARE(layout.decorations.at(2).rect.top(), out.rect.bottom() + 20);
        // The last container's bottom margin is not added.
        QCOMPARE(layout.height, layout.decorations.at(2).rect.bottom());
    }

    // Rows give the block placed right after a container with a 30 px bottom margin, and the top
    // expected for that block's first element.
    void spacingAfterContainer_data()
    {
        QTest::addColumn<BlockItem>("block");
        QTest::addColumn<double>("offset");
        // A block image sits at its own 8 px spacing instead of below the 30 px margin.
        QTest::addRow("block image drops the margin") << paragraph({image("none")}) << 8.0;
        QTest::addRow("rule keeps the margin") << rule() << 30.0;
        QTest::addRow("paragraph keeps the margin") << paragraph({text("x")}) << 30.0;
    }

    void spacingAfterContainer()
    {
        QFETCH(BlockItem, block);
        QFETCH(double, offset);
        BoxStyle box;
        box.marginBottom = 30;
        // An empty container holding nothing is opened and closed first, so the only space before
        // the block is its margin.
        const ChunkLayout layout = lay({container(0, box), container(1, box), block}, 300);
        // The block's top is read from whichever element it produced: an image, a rule, or else a
        // text line.
        double top = -1;
        if (!layout.images.isEmpty())
            top = layout.images.at(0).rect.top();
        else if (!layout.rules.isEmpty())
            top = layout.rules.at(0).rect.top();
        else
            top = layout.lines.at(0).rect.top();
        QCOMPARE(top, offset);
    }

    void rules()
    {
        // A column only 5 px wide still gets rules.
        const ChunkLayout layout = lay({rule(), rule()}, 5);
        QCOMPARE(layout.rules.size(), 2);
        // A rule is 1 px high, 8 px below the top, and at least 10 px wide even though the column
        // is 5.
        QCOMPARE(layout.rules.at(0).rect, QRectF(0, 8, 10, 1));
        // Two rules in a row are 8 px apart.
        QCOMPARE(layout.rules.at(1).rect.top() - layout.rules.at(0).rect.bottom(), 8.0);
        ChunkLayout empty;
        empty.width = 100;
        // A lone closing container yields an empty layout that keeps only the column width.
        QCOMPARE(lay({container(1, BoxStyle())}, 100), empty);
    }

    void overWideWordsBreakBetweenClusters_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("after");
        // A letter followed by a combining acute accent: two UTF-16 units in one grapheme cluster.
        const QString acute = QString::fromUtf8("e\u0301");
        const QString emoji = QString::fromUtf8("\U0001F600");
        QString plain;
        // Thirty letters cycling a to z, then a to d: far too wide at 24 px for a 120 px line.
        for (int i = 0; i < 30; ++i)
            plain += QChar('a' + i % 26);
        QTest::addRow("ascii") << QString() << plain << QString();
        QTest::addRow("combining marks") << QString() << acute.repeated(30) << QString();
        QTest::addRow("surrogate pairs") << QString() << emoji.repeated(30) << QString();
        // The long word between short words, so the pieces share lines with whole words.
        QTest::addRow("between words") << "ab c " << plain << " de fg hij";
    }

    // The runs on each line are what the line breaker chooses over the word
    // written out as one box per grapheme cluster with a penalty of 100
    // between two, the clusters of one line drawn as one run.
    void overWideWordsBreakBetweenClusters()
    {
        QFETCH(QString, before);
        QFETCH(QString, word);
        QFETCH(QString, after);
        TextStyle big;
        big.fontSize = 24;
        BlockItem block = paragraph({text(before + word + after, big)}, TextAlign::Justify);
        block.indent = 10;
        const QList<PreparedBlock> prepared = prepareBlocks({block}, 16, nullptr);
        const PreparedParagraph &p = prepared.at(0).paragraph;
        // The layout is built from the very same prepared blocks that the expected breaks are
        // computed from.
        const ChunkLayout layout = layoutPreparedChunk({prepared}, params(120));

        // Clusters are measured in the first run's font; the whole text is one run, so every
        // cluster shares it.
        const QFontMetricsF metrics(p.runs.at(0).font);
        QList<KnuthPlass::Item> items;
        QStringList texts; // per item: the text a box draws
        QList<bool> pieces; // per item: a cluster of the word
        for (const KnuthPlass::Item &item : p.items) {
            // Only the boxes naming the over-wide word are cut up; all other items are kept as
            // they are.
            const bool divided = item.index >= 0 && p.words.at(item.index).text == word;
            if (!divided) {
                items.append(item);
                texts.append(item.index >= 0 ? p.words.at(item.index).text : QString());
                pieces.append(false);
                continue;
            }
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
            // Walks grapheme boundaries, so a cluster never splits a surrogate pair or separates a
            // mark from its letter.
            for (qsizetype from = 0, to = finder.toNextBoundary(); to > 0;
                 from = to, to = finder.toNextBoundary()) {
                // The penalty of 100 goes between two clusters, never before the first one.
                if (from > 0) {
                    KnuthPlass::Item penalty;
                    penalty.type = KnuthPlass::Item::Penalty;
                    penalty.penalty = 100;
                    items.append(penalty);
                    texts.append(QString());
                    pieces.append(false);
                }
                // Each cluster box copies the word's box and replaces only its width.
                KnuthPlass::Item box = item;
                box.width = metrics.horizontalAdvance(word.mid(from, to - from));
                items.append(box);
                texts.append(word.mid(from, to - from));
                pieces.append(true);
            }
        }
        QList<QStringList> expected;
        // Breaking the rebuilt list at 120 px gives each line's expected runs.
        for (const KnuthPlass::Line &line : KnuthPlass::breakLines(items, 120, {})) {
            QStringList runs;
            bool inWord = false;
            for (int k = line.start; k < line.end; ++k) {
                // Glue and penalties draw no text. A penalty between clusters keeps the word open,
                // while glue ends it.
                if (texts.at(k).isEmpty()) {
                    inWord = inWord && items.at(k).type == KnuthPlass::Item::Penalty;
                    continue;
                }
                // A cluster following another cluster of the same word on one line extends that
                // run, so a line's clusters print as one run.
                if (inWord && pieces.at(k))
                    runs.last() += texts.at(k);
                else
                    runs.append(texts.at(k));
                inWord = pieces.at(k);
            }
            expected.append(runs);
        }

        QList<QStringList> seen;
        for (const PositionedLine &line : layout.lines) {
            QStringList runs;
            for (const PositionedWordRun &run : line.runs)
                runs.append(run.text);
            // Only a line of one cluster or one whole word may overrun.
            QVERIFY(line.runs.constLast().rect.right() <= line.rect.right() + 1e-9
                || line.runs.size() == 1);
            seen.append(runs);
        }
        // The word must spread over at least three lines for the comparison to test cutting.
        QVERIFY(expected.size() > 2);
        QCOMPARE(seen, expected);
        // The indent comes once, on the first line.
        QCOMPARE(layout.lines.at(0).runs.at(0).rect.left(), 10.0);
        QCOMPARE(layout.lines.at(1).runs.at(0).rect.left(), 0.0);
    }

    void longWordsMeasureAsTheirClusters_data()
    {
        QTest::addColumn<QString>("word");
        // Ten thousand single-unit clusters.
        QTest::addRow("ascii") << QString(10000, QLatin1Char('a'));
        // Clusters of two units from an odd offset: slices of 4096 units
        // would end inside one.
        QTest::addRow("surrogate pairs")
            << QLatin1Char('a') + QString::fromUtf8("\U0001F600").repeated(3000);
        QTest::addRow("combining marks")
            << QLatin1Char('a') + QString::fromUtf8("e\u0301").repeated(3000);
    }

    // A word too long to shape at once is as wide as its grapheme clusters
    // side by side, with no cluster cut.
    void longWordsMeasureAsTheirClusters()
    {
        QFETCH(QString, word);
        // The whole word is one text run with no spaces, so it must stay one word.
        const QList<PreparedBlock> blocks = prepareBlocks({paragraph({text(word)})}, 16, nullptr);
        const PreparedParagraph &p = blocks.at(0).paragraph;
        QCOMPARE(p.words.size(), 1);
        QCOMPARE(p.words.at(0).text, word);
        const QFontMetricsF metrics(p.runs.at(0).font);
        double clusters = 0.0;
        // The expected width adds the widths of the clusters measured one at a time.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, word);
        for (qsizetype from = 0, to = finder.toNextBoundary(); to > 0;
             from = to, to = finder.toNextBoundary())
            clusters += metrics.horizontalAdvance(word.mid(from, to - from));
        const double width = widthOf(p, 0);
        // Widths may differ only by rounding, 1e-9 relative to their size.
        QVERIFY2(std::abs(width - clusters) <= 1e-9 * clusters,
            qPrintable(QStringLiteral("%1 against %2").arg(width).arg(clusters)));
    }

    void singleClusterWiderThanLineStaysWhole_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addRow("letter and combining mark") << QString::fromUtf8("e\u0301");
        QTest::addRow("surrogate pair") << QString::fromUtf8("\U0001F600");
    }

    void singleClusterWiderThanLineStaysWhole()
    {
        QFETCH(QString, word);
        TextStyle huge;
        huge.fontSize = 300;
        // A 300 px font in a 40 px column: the single cluster cannot fit but must not be cut.
        const ChunkLayout layout = lay({paragraph({text(word, huge)})}, 40);
        QCOMPARE(layout.lines.size(), 1);
        QCOMPARE(layout.lines.at(0).runs.size(), 1);
        QCOMPARE(layout.lines.at(0).runs.at(0).text, word);
        // The run is wider than its line, the only overrun allowed.
        QVERIFY(layout.lines.at(0).runs.at(0).rect.width() > layout.lines.at(0).rect.width());
    }

    void inlineImageScaledToLine()
    {
        FakeResolver resolver;
        resolver.sizes["wide"] = QSizeF(400, 200);
        const ChunkLayout layout
            = lay({paragraph({text("a "), image("wide"), text(" b")})}, 100, &resolver);
        QCOMPARE(layout.images.size(), 1);
        // The image is scaled to the line width, keeping its 2:1 ratio: 100 × 50.
        QCOMPARE(layout.images.at(0).rect.size(), QSizeF(100, 50));
        QVERIFY(layout.images.at(0).rect.right() <= 100 + 1e-9);
    }

    // Rows give a column width and line spacing that are zero, negative, NaN or infinite.
    void hostileInput_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("spacing");
        const double inf = std::numeric_limits<double>::infinity();
        QTest::addRow("zero width") << 0.0 << 1.0;
        QTest::addRow("negative width") << -100.0 << 1.0;
        QTest::addRow("nan width") << std::nan("") << 1.0;
        QTest::addRow("infinite width") << inf << 1.0;
        QTest::addRow("nan spacing") << 300.0 << std::nan("");
        QTest::addRow("infinite spacing") << 300.0 << inf;
    }

    void hostileInput()
    {
        QFETCH(double, width);
        QFETCH(double, spacing);
        const double inf = std::numeric_limits<double>::infinity();
        // Non-finite values also go into box margins and padding, run font size and offset, and
        // image sizes, together with the width and spacing from the row.
        BoxStyle box;
        box.marginTop = inf;
        box.paddingLeft = std::nan("");
        TextStyle style;
        style.fontSize = inf;
        style.verticalOffset = std::nan("");
        FakeResolver resolver;
        resolver.sizes["inf"] = QSizeF(inf, 5);
        // An empty paragraph, text with an infinite image, an image that is infinite in every
        // value, a rule and a closing container.
        const ChunkLayout layout = lay(
            {container(0, box), paragraph({}), paragraph({text(kText, style), image("inf", inf)}),
                paragraph({image("x", inf, inf, inf)}), rule(), container(1, box)},
            width, &resolver, spacing);
        QVERIFY(allFinite(layout));
        // The text must still yield lines rather than being dropped.
        QVERIFY(!layout.lines.isEmpty());
    }

    void megabyteParagraph_data()
    {
        QTest::addColumn<QString>("text");
        QString words;
        // About a million characters of repeated kText.
        while (words.size() < 1000000)
            words += kText + ' ';
        QTest::addRow("words") << words;
        // One word of a million letters, which can break only between clusters.
        QTest::addRow("one word") << QString(1000000, QChar('x'));
    }

    void megabyteParagraph()
    {
        QFETCH(QString, text);
        // The global text() helper is named with :: because the fetched QString is also called
        // text.
        const ChunkLayout layout = lay({paragraph({::text(text)}, TextAlign::Justify)}, 600);
        // At least a thousand lines in a 600 px column.
        QVERIFY(layout.lineCount() > 1000);
        QVERIFY(allFinite(layout));
    }

    void longParagraphOneUnjustifiedLine_data()
    {
        QTest::addColumn<int>("characters");
        // Rows give the character count and the number of runs it is cut into.
        QTest::addColumn<int>("runs"); // styled in turn, regular and bold
        QTest::addRow("100 000 characters") << 100000 << 1;
        QTest::addRow("100 000 characters in 2 000 runs") << 100000 << 2000;
        QTest::addRow("300 000 characters") << 300000 << 1;
    }

    // A paragraph far longer than any row of an ordinary book is built as
    // one paragraph of one chunk and set as one: every line justified to the
    // column but its last.
    void longParagraphOneUnjustifiedLine()
    {
        QFETCH(int, characters);
        QFETCH(int, runs);
        QString words;
        while (words.size() < characters)
            words += kText + ' ';
        words.truncate(characters);
        TextStyle bold;
        bold.weight = 700;
        // The builder gathers paragraphs into chunks; one long paragraph must still come out as
        // one chunk of one block.
        DocumentChunkBuilder builder(QString(), 512);
        builder.startParagraph(TextAlign::Justify, 0, 0, 16, false, QString(), TextStyle());
        // For example, 100 000 characters in 2 000 runs gives 50 characters a run, and the last
        // run takes any remainder. Cuts may fall mid-word.
        const qsizetype step = words.size() / runs;
        for (int i = 0; i < runs; ++i) {
            const qsizetype from = i * step;
            const qsizetype size = i + 1 == runs ? words.size() - from : step;
            builder.appendText(words.mid(from, size), i % 2 ? bold : TextStyle(), false);
        }
        const QList<ContentChunk> chunks = builder.build();
        QCOMPARE(chunks.size(), 1);
        QCOMPARE(chunks.constFirst().blocks.size(), 1);

        constexpr double kWidth = 600;
        const ChunkLayout layout
            = layoutPreparedChunk(prepareChunk(chunks.constFirst(), 16, nullptr), params(kWidth));
        // At about 100 characters a line or fewer, 100 000 characters give more than 1 000 lines.
        QVERIFY(layout.lines.size() > characters / 100);
        QList<qsizetype> unjustified;
        for (qsizetype i = 0; i < layout.lines.size(); ++i) {
            const PositionedLine &line = layout.lines.at(i);
            // A line whose last run ends more than 1 px short of 600 counts as unjustified.
            if (std::abs(line.runs.constLast().rect.right() - kWidth) >= 1.0)
                unjustified.append(i);
        }
        // Only the last line may be short.
        QCOMPARE(unjustified, QList<qsizetype> {layout.lines.size() - 1});
    }

    void longParagraphKeptAsBreaks_data()
    {
        // Where the 800 px screen band lies, from 0 for the top to 1 for the last screen.
        QTest::addColumn<double>("at"); // where the band lies, 0 top to 1 bottom
        QTest::addRow("start") << 0.0;
        QTest::addRow("middle") << 0.5;
        QTest::addRow("end") << 1.0;
    }

    // A chunk of more words than a layout keeps runs for keeps its lines as
    // breaks. The band a view shows anywhere in it is placed as exactly the
    // lines the whole placement gives there, and the lines that cross it are
    // the ones placed; height, images and every line's place are the same.
    void longParagraphKeptAsBreaks()
    {
        QFETCH(double, at);
        // Preparing 1.2 million characters is slow, so the static preparation is built once and
        // shared by all three rows.
        static const PreparedChunk prepared = prepareChunk(longParagraph(), 16, nullptr);
        QVERIFY(prepared.blocks.at(0).paragraph.words.size() > kMaxPlacedWords);
        // With the default bound, a paragraph over kMaxPlacedWords words keeps breaks; the largest
        // bound forces every line to be placed.
        const ChunkLayout kept = layoutPreparedChunk(prepared, params(600));
        const ChunkLayout placed = layoutPreparedChunk(
            prepared, params(600), StopFlag(), std::numeric_limits<qsizetype>::max())
                                       .value();
        QVERIFY(kept.broken);
        QVERIFY(kept.lines.isEmpty());
        QVERIFY(!placed.broken);
        QCOMPARE(kept.lineCount(), placed.lines.size());
        QCOMPARE(kept.height, placed.height);
        QCOMPARE(kept.images, placed.images);
        QCOMPARE(kept.images.size(), 1);
        for (qsizetype i = 0; i < placed.lines.size(); ++i) {
            // Every kept break has the top and height of the matching placed line.
            QCOMPARE(kept.broken->at(i).top, placed.lines.at(i).rect.y());
            QCOMPARE(kept.broken->at(i).height, placed.lines.at(i).rect.height());
        }

        constexpr double kScreen = 800;
        // For the middle row, top = 0.5 × (height − 800).
        const double top = at * (placed.height - kScreen);
        // The first line reaching the band's top, then the first line lying wholly below its
        // bottom, searched from first.
        const qsizetype first = kept.broken->firstReaching(top);
        const qsizetype end = kept.broken->firstBelow(top + kScreen, first);
        QVERIFY(end - first > 20);
        const QList<PositionedLine> band = kept.broken->place(first, end);
        QCOMPARE(band, placed.lines.mid(first, end - first));
        QVERIFY(band.constFirst().rect.bottom() >= top);
        QVERIFY(band.constLast().rect.top() <= top + kScreen);
        // The lines just outside the band lie wholly above or below it, so the band holds no extra
        // line.
        QVERIFY(first == 0 || placed.lines.at(first - 1).rect.bottom() < top);
        QVERIFY(end == placed.lines.size() || placed.lines.at(end).rect.top() > top + kScreen);
        // Laid out again, the same breaks at the same places.
        QCOMPARE(kept, layoutPreparedChunk(prepared, params(600)));
        // The kept and placed forms hold the same lines in different fields, so they are unequal.
        QVERIFY(!(kept == placed));
    }

    // Below the bound a chunk keeps its lines placed, as it always has.
    void chunkBelowTheBoundKeepsItsLinesPlaced()
    {
        // One hundred copies of kText are fewer words than the bound.
        const ChunkLayout layout = lay({paragraph({text(kText.repeated(100))})}, 600);
        QVERIFY(!layout.broken);
        QVERIFY(layout.lines.size() > 10);
        // In the placed form, lineCount is simply the number of placed lines.
        QCOMPARE(layout.lineCount(), layout.lines.size());
    }

    void equalityAndVariant()
    {
        // Registers the type by name so QMetaType::fromName finds it and QVariant comparisons use
        // ChunkLayout's equality.
        registerChunkLayoutType();
        const ChunkLayout a = lay({paragraph({text(kText)}), rule()}, 300);
        ChunkLayout b = a;
        QCOMPARE(ChunkLayout(), ChunkLayout());
        QVERIFY(a == b);
        // A relative change of 1e-13 still compares equal, and 1e-9 does not.
        b.height = a.height * (1 + 1e-13);
        QVERIFY(a == b);
        b.height = a.height * (1 + 1e-9);
        QVERIFY(!(a == b));
        ChunkLayout zero;
        ChunkLayout tiny;
        // The tolerance scales with the values, so 0 and 1e-300 stay unequal.
        tiny.height = 1e-300;
        QVERIFY(!(zero == tiny));
        b = a;
        // Flipping one run's underline flag is enough to break equality.
        b.lines[0].runs[0].underline = !b.lines[0].runs[0].underline;
        QVERIFY(!(a == b));

        const QVariant va = QVariant::fromValue(a);
        QCOMPARE(QMetaType::fromName("ChunkLayout"), QMetaType::fromType<ChunkLayout>());
        QVERIFY(va.canConvert<ChunkLayout>());
        QCOMPARE(qvariant_cast<ChunkLayout>(va), a);
        QVERIFY(va == QVariant::fromValue(a));
        QVERIFY(va != QVariant::fromValue(ChunkLayout()));
    }

    void relayoutMatchesFreshLayout()
    {
        ContentChunk chunk;
        chunk.blocks = {paragraph({text(kText)}, TextAlign::Justify), rule()};
        const PreparedChunk prepared = prepareChunk(chunk, 16, nullptr);
        // One prepared chunk laid out at two widths gives what fresh preparations give, so layout
        // leaves the prepared form reusable.
        for (double width : {200.0, 450.0}) {
            const ChunkLayout reused = layoutPreparedChunk(prepared, params(width));
            QCOMPARE(reused, layoutPreparedChunk(prepareChunk(chunk, 16, nullptr), params(width)));
        }
        ChunkLayout empty;
        empty.width = 300;
        // An empty prepared chunk yields an empty layout that carries only the width.
        QCOMPARE(layoutPreparedChunk(PreparedChunk(), params(300)), empty);
    }

    // A prepared form handed to another thread takes fonts of its own that
    // lay out as the form's do, there as here.
    void ownFontsLayOutTheSame()
    {
        // Italic, bold, small caps and letter spacing cover the font attributes a copy must keep.
        TextStyle styled;
        styled.italic = true;
        styled.weight = 700;
        styled.smallCaps = true;
        styled.letterSpacing = 1.5;
        ContentChunk chunk;
        chunk.blocks = {paragraph({text(kText), text(QStringLiteral(" small caps"), styled),
                                      image(QStringLiteral("pic"), 20, 10)},
                            TextAlign::Justify),
            rule()};
        const PreparedChunk prepared = prepareChunk(chunk, 16, nullptr);
        const PreparedChunk own = withOwnFonts(prepared);
        QCOMPARE(own.blocks.size(), prepared.blocks.size());
        const QList<PreparedRun> &runs = prepared.blocks.first().paragraph.runs;
        const QList<PreparedRun> &ownRuns = own.blocks.first().paragraph.runs;
        QCOMPARE(ownRuns.size(), runs.size());
        for (qsizetype i = 0; i < runs.size(); ++i) {
            // The copied font must match in value, in its resolve mask and in its key.
            QCOMPARE(ownRuns.at(i).font, runs.at(i).font);
            QCOMPARE(ownRuns.at(i).font.resolveMask(), runs.at(i).font.resolveMask());
            QCOMPARE(ownRuns.at(i).font.key(), runs.at(i).font.key());
        }
        const ChunkLayout here = layoutPreparedChunk(prepared, params(300));
        ChunkLayout there;
        // The copy is laid out on a std::thread and the original here; the two results must be
        // equal.
        std::thread other([&] { there = layoutPreparedChunk(own, params(300)); });
        other.join();
        QCOMPARE(there, here);
    }

    // A check that holds from its n-th call on: at the first call it stops
    // before the paragraph, at the second only inside it (the paragraph is
    // one, long enough to be polled within).
    // A text run of millions of characters is prepared in slices on several
    // threads. Every slice length puts a slice border once at each place of
    // these texts, awkward ones included.
    void slicedPreparationMatchesWhole_data()
    {
        // Only inline items are varied; the test itself sets justification and an indent of 20.
        QTest::addColumn<QList<InlineItem>>("inlines");
        TextStyle bold;
        bold.weight = 700;
        // Runs of spaces between words.
        QTest::addRow("runs of spaces") << QList<InlineItem> {text("one two     three  four five")};
        QTest::addRow("spaces at either end")
            << QList<InlineItem> {text("  one two three  "), text("four")};
        QTest::addRow("soft hyphens")
            << QList<InlineItem> {text(QString::fromUtf8("won­der­ful day, un­be­liev­ night"))};
        QTest::addRow("surrogate pairs") << QList<InlineItem> {text(QString::fromUtf8("a 𝒳𝒴 b𝒵 "
                                                                                      "c 😀😀 d"))};
        QTest::addRow("combining marks")
            << QList<InlineItem> {text(QString::fromUtf8("café été naïve x"))};
        // Text with no spaces between its characters.
        QTest::addRow("letters without spaces") << QList<InlineItem> {
            text(QString::fromUtf8("日本語の文章です。 漢字と「かな」 終わり"))};
        // A word cut across two runs, spaces at run borders, an image and a line break.
        QTest::addRow("span borders")
            << QList<InlineItem> {text("first wor"), text("d glued ", bold), text(" spaced out"),
                   image("i.png"), text("after the image and"), lineBreak(), text("more")};
        QTest::addRow("no space to cut at")
            << QList<InlineItem> {text("abcdefghijklmnopqrstuvwxyz")};
        // Words met again name the word met first, in their own run only.
        QTest::addRow("words met again") << QList<InlineItem> {
            text("the cat and the dog and the cat "), text("the dog and"), text(" the cat", bold)};
        // A 300-letter word appears three times, long enough to be cut by many slice lengths.
        const QString longWord(300, QLatin1Char('x'));
        QTest::addRow("long words met again") << QList<InlineItem> {
            text(longWord + QLatin1Char(' ') + longWord + QStringLiteral(" y ") + longWord)};
    }

    void slicedPreparationMatchesWhole()
    {
        QFETCH(QList<InlineItem>, inlines);
        ContentChunk chunk;
        chunk.blocks = {paragraph(inlines, TextAlign::Justify)};
        chunk.blocks[0].indent = 20;
        // The reference is one paragraph prepared whole on this thread.
        const QString whole = described(prepareChunk(chunk, 16, nullptr).blocks.at(0).paragraph);
        qsizetype longest = 0;
        // The longest inline text sets the largest slice length tried, so every possible slice
        // border falls somewhere.
        for (const InlineItem &inline_ : inlines)
            longest = std::max(longest, inline_.text.size());
        for (qsizetype length = 1; length <= longest; ++length) {
            const std::optional<PreparedChunk> sliced
                = detail::prepareChunk(chunk, 16, nullptr, StopFlag(), detail::Slicing {1, length});
            QVERIFY(sliced);
            const QString slices = described(sliced->blocks.at(0).paragraph);
            QVERIFY2(slices == whole,
                qPrintable(
                    QStringLiteral("slices of %1: %2\nwhole: %3").arg(length).arg(slices, whole)));
        }
    }

    // A long run is prepared on the pool's threads, and each of its words
    // held once however often the run repeats it: it lays out as the same
    // run prepared whole on one thread, every line and every word in place.
    void longRunSharesItsWordsAndLaysOutAlike()
    {
        QString words;
        // About 200 000 characters of kText, repeated in one run.
        while (words.size() < 200000)
            words += kText + QLatin1Char(' ');
        ContentChunk chunk;
        chunk.blocks = {paragraph({text(words)}, TextAlign::Justify)};
        const std::optional<PreparedChunk> sliced
            = detail::prepareChunk(chunk, 16, nullptr, StopFlag(), detail::Slicing {1, 1 << 12});
        QVERIFY(sliced);
        const PreparedChunk whole = prepareChunk(chunk, 16, nullptr);
        const PreparedParagraph &p = sliced->blocks.at(0).paragraph;
        const PreparedParagraph &q = whole.blocks.at(0).paragraph;

        // kText's distinct words, with duplicates such as "the" and "and" counted once,
        // punctuation kept on its word.
        QStringList distinct = kText.split(QLatin1Char(' '));
        distinct.removeDuplicates();
        // The sliced paragraph stores each distinct word once, however often the run repeats it.
        QCOMPARE(p.words.size(), distinct.size());
        QCOMPARE(p.items.wordBoxes(), q.words.size());
        QCOMPARE(described(p), described(q));
        // The largest bound places every line, so layouts compare line by line.
        const qsizetype placeAll = std::numeric_limits<qsizetype>::max();
        for (const double width : {300.0, 600.0}) {
            const std::optional<ChunkLayout> laid
                = layoutPreparedChunk(*sliced, params(width), StopFlag(), placeAll);
            QVERIFY(laid);
            QVERIFY(laid->lines.size() > 100);
            QCOMPARE(
                *laid, layoutPreparedChunk(whole, params(width), StopFlag(), placeAll).value());
        }
    }

    // A long run prepared on this thread alone measures more words than the
    // thread keeps, so the thread's word cache is dropped midway; the runs
    // after it are measured through the cache the thread has now, not the
    // one it dropped, and as if it had not been.
    void runAfterALongRunThatOverflowsTheWordCache()
    {
        QString many;
        // 450 000 words, each "w" and a distinct base-36 number, so the cache can never hit and
        // must overflow.
        for (int i = 0; i < 450000; ++i)
            many += QLatin1Char('w') + QString::number(i, 36) + QLatin1Char(' ');
        ContentChunk chunk;
        chunk.blocks = {paragraph({text(many), text(QStringLiteral("after the long run"))})};
        QThreadPool *pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        // One pool thread confines the slices to fewer threads, so the word cache under test fills
        // up.
        pool->setMaxThreadCount(1);
        // The scope guard restores the pool size however the test ends, including a failed check
        // returning early.
        const auto restore = qScopeGuard([&] { pool->setMaxThreadCount(threads); });
        // The drop count before preparing, so only drops caused by this preparation count.
        const quint64 drops = detail::threadWordCacheDrops();
        const std::optional<PreparedChunk> sliced = detail::prepareChunk(
            chunk, 16, nullptr, StopFlag(), detail::Slicing {1 << 20, 1 << 16});
        QVERIFY(sliced);
        QVERIFY(detail::threadWordCacheDrops() > drops);
        const detail::WordCache &kept = detail::threadWordCache();
        // The short run after the long one must have been measured into the cache the thread holds
        // now.
        QVERIFY(std::any_of(kept.cbegin(), kept.cend(),
            [](const detail::FontWords &words) { return words.count(u"after") > 0; }));
        // Dropping the cache midway must not change the result.
        QCOMPARE(described(sliced->blocks.at(0).paragraph),
            described(prepareChunk(chunk, 16, nullptr).blocks.at(0).paragraph));
    }

    void stopGivesUpTheWork_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("stopAtCall");
        QTest::addColumn<bool>("sliced");
        QTest::addColumn<bool>("givenUp");
        // About 130 000 characters of five repeated words.
        const QString words = QStringLiteral("a long paragraph of words ").repeated(5000);
        QTest::addRow("never asked to stop") << words << 0 << false << false;
        QTest::addRow("stopped before the paragraph") << words << 1 << false << true;
        QTest::addRow("stopped inside the paragraph") << words << 2 << false << true;
        QTest::addRow("sliced, never asked to stop") << words << 0 << true << false;
        QTest::addRow("stopped inside a slice") << words << 2 << true << true;
        // One word is measured and cut a cluster at a time, asked within.
        const QString word(1 << 20, QLatin1Char('x'));
        // One letter followed by 2^20 combining accents: a single grapheme cluster of over a
        // million units.
        const QString marks = QLatin1Char('a') + QString(1 << 20, QChar(0x0301));
        QTest::addRow("one long word, never asked to stop") << word << 0 << false << false;
        QTest::addRow("stopped inside one long word") << word << 2 << false << true;
        QTest::addRow("stopped inside one cluster of marks") << marks << 2 << false << true;
    }

    // A slice that a pool thread stops in gives up the whole paragraph,
    // though the thread that joins them never sees the stop itself.
    void stopSeenByAnotherThreadGivesUpTheSlices()
    {
        ContentChunk chunk;
        chunk.blocks
            = {paragraph({text(QStringLiteral("a long paragraph of words ").repeated(5000))})};
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<bool> stopped = false;
        // Answers false on the calling thread, and true on any other thread while recording that
        // it was asked there.
        const StopFlag stop = [&] {
            if (std::this_thread::get_id() == caller)
                return false;
            stopped = true;
            return true;
        };
        const std::optional<PreparedChunk> prepared
            = detail::prepareChunk(chunk, 16, nullptr, stop, detail::Slicing {1, 1 << 15});
        // The calling thread may have prepared every slice before a pool
        // thread started.
        QCOMPARE(!prepared, stopped.load());
    }

    void stopGivesUpTheWork()
    {
        QFETCH(QString, content);
        QFETCH(int, stopAtCall);
        QFETCH(bool, sliced);
        QFETCH(bool, givenUp);
        ContentChunk chunk;
        chunk.blocks = {paragraph({text(content)}, TextAlign::Justify)};
        // Slices are asked on their threads, each once after a few thousand words.
        std::atomic<int> calls = 0;
        // Counted atomically because slices call the flag from several threads. With stopAtCall 2
        // it answers true from the second call on, and 0 never stops.
        const StopFlag stop = [&] { return stopAtCall > 0 && ++calls >= stopAtCall; };

        const std::optional<PreparedChunk> prepared = sliced
            ? detail::prepareChunk(chunk, 16, nullptr, stop, detail::Slicing {1, 1 << 15})
            : prepareChunk(chunk, 16, nullptr, stop);
        // A stop must give up the whole preparation and return nothing.
        QCOMPARE(!prepared, givenUp);
        const PreparedChunk whole = prepareChunk(chunk, 16, nullptr);
        // When preparation finished, it must equal the unstopped whole preparation.
        if (prepared)
            QCOMPARE(described(prepared->blocks.at(0).paragraph),
                described(whole.blocks.at(0).paragraph));

        // The counter is reset so layout sees the same call numbering as preparation.
        calls = 0;
        const std::optional<ChunkLayout> layout = layoutPreparedChunk(whole, params(300), stop);
        QCOMPARE(!layout, givenUp);
        // An unstopped layout through the stop flag must equal the plain layout.
        if (layout)
            QCOMPARE(*layout, layoutPreparedChunk(whole, params(300)));
    }
};

// Runs every private slot with its data rows; the moc include supplies the meta-object code this
// Q_OBJECT class in a source file needs.
QTEST_MAIN(TestChunkLayout)
#include "tst_chunklayout.moc"
