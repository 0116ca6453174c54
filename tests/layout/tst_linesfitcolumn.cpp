#include "BrokenLines.h"
#include "ChunkLayout.h"
#include "ChunkLayoutEngine.h"
#include "ChunkLayoutEngine_p.h"
#include "FormatRegistry.h"
#include "TestSupport.h"

#include <QFontMetricsF>
#include <QTest>
#include <QTextBoundaryFinder>

using namespace ChunkLayoutEngine;

namespace {

// Rounding in the sums of a line's widths.
constexpr double kSlack = 0.01;

enum Style { Plain, Bold, Italic, Reading, Huge };

TextStyle styleOf(int style)
{
    TextStyle s;
    switch (style) {
    case Bold:
        s.weight = 700;
        s.color = QColor(Qt::darkRed);
        break;
    case Italic:
        s.italic = true;
        s.color = QColor(Qt::darkBlue);
        break;
    case Reading: // a ruby reading, small and raised
        s.fontSize = 8;
        s.verticalOffset = 10;
        break;
    case Huge:
        s.fontSize = 300;
        break;
    default:
        break;
    }
    return s;
}

BlockItem paragraphOf(const QStringList &texts, const QList<int> &styles, TextAlign align)
{
    BlockItem block;
    block.align = align;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        InlineItem item;
        item.text = texts.at(i);
        item.style = styleOf(styles.value(i, Plain));
        block.inlines.append(item);
    }
    return block;
}

LayoutParams paramsAt(double width)
{
    LayoutParams p;
    p.contentWidth = width;
    p.fontSize = 16;
    p.lineSpacing = 1.0;
    return p;
}

bool singleCluster(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    return finder.toNextBoundary() == text.size();
}

// The lines that reach past their right end, unless they hold one cluster.
QStringList overflowing(const ChunkLayout &layout)
{
    QStringList out;
    for (const PositionedLine &line : layout.lines) {
        QString text;
        double right = line.rect.left();
        for (const PositionedWordRun &run : line.runs) {
            text += run.text;
            right = std::max(right, run.rect.right());
        }
        const bool whole = line.runs.size() == 1 && singleCluster(text);
        if (right > line.rect.right() + kSlack && !whole)
            out.append(QStringLiteral("%1 (%2 > %3)").arg(text).arg(right).arg(line.rect.right()));
    }
    return out;
}

QString textOf(const PositionedLine &line)
{
    QString text;
    for (const PositionedWordRun &run : line.runs)
        text += run.text;
    return text;
}

QString withoutSpaces(QString text)
{
    return text.remove(QLatin1Char(' '));
}

// The lines of a layout, placed from its breaks when it keeps them so.
QList<PositionedLine> placedLines(const ChunkLayout &layout)
{
    return layout.broken ? layout.broken->place(0, layout.broken->size()) : layout.lines;
}

// A text of n characters repeating a pattern.
QString repeated(const QString &pattern, qsizetype n)
{
    QString text;
    text.reserve(n + pattern.size());
    while (text.size() < n)
        text += pattern;
    text.truncate(n);
    return text;
}

// The first grapheme cluster of a text, as long as a line of a long word
// may be at most.
QString firstCluster(const QString &text)
{
    const qsizetype most = detail::kMaxLongWordLine;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.left(most));
    const qsizetype end = finder.toNextBoundary();
    return text.left(end > 0 ? end : most);
}

// Characters no line may start with, and those none may end with.
const QString kNoLineStart = QStringLiteral("。、，．）」』】”’");
const QString kNoLineEnd = QStringLiteral("（「『【“‘");

} // namespace

class TestLinesFitColumn : public QObject
{
    Q_OBJECT

private slots:
    void noLineWiderThanColumn_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QList<int>>("styles");
        QTest::addColumn<double>("width");
        // Lines other than the last come this close to the column's end.
        QTest::addColumn<double>("fill");

        QStringList ruby;
        QList<int> rubyStyles;
        for (int i = 0; i < 4; ++i) {
            ruby << QStringLiteral("吾輩") << QStringLiteral("わがはい")
                 << QStringLiteral("は猫である。名前はまだ無い。どこで") << QStringLiteral("生")
                 << QStringLiteral("うま") << QStringLiteral("れたかとんと見当がつかぬ。");
            rubyStyles << Plain << Reading << Plain << Plain << Reading << Plain;
        }
        QTest::addRow("ruby-style Japanese run") << ruby << rubyStyles << 200.0 << 16.0;

        QStringList latin;
        QList<int> latinStyles;
        for (int i = 0; i < 5; ++i) {
            latin << QStringLiteral("glued") << QStringLiteral("together")
                  << QStringLiteral("words");
            latinStyles << Bold << Italic << Plain;
        }
        QTest::addRow("Latin word of three styled runs") << latin << latinStyles << 120.0 << 16.0;

        QTest::addRow("Chinese with brackets and full stops")
            << QStringList {QStringLiteral("他说：“我们明天去北京。”然后（很快地）走了。"
                                           "这本书（上册）很好看，我读了三遍。"),
                   QStringLiteral("「你好」、「再见」。")}
            << QList<int> {Plain, Bold} << 150.0 << 32.0;

        QTest::addRow("mixed Latin and Japanese")
            << QStringList {QStringLiteral("Debian は、フリーのオペレーティングシステム (OS) "
                                           "です。Debian システムは、"),
                   QStringLiteral("Linux"),
                   QStringLiteral("カーネルを使っています。パッケージは dpkg で管理されます。")}
            << QList<int> {Plain, Italic, Plain} << 180.0 << 32.0;

        QTest::addRow("single wide cluster")
            << QStringList {QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467")}
            << QList<int> {Huge} << 50.0 << -1.0;
    }

    // Every line fits its column, unless it is one cluster; the lines read
    // the paragraph's text in order, nothing lost or doubled; lines fill the
    // column; and no line starts with a closing mark or ends with an opening
    // one, at any width.
    void noLineWiderThanColumn()
    {
        QFETCH(QStringList, texts);
        QFETCH(QList<int>, styles);
        QFETCH(double, width);
        QFETCH(double, fill);
        const PreparedChunk chunk {
            prepareBlocks({paragraphOf(texts, styles, TextAlign::Justify)}, 16, nullptr)};
        const QString expected = withoutSpaces(texts.join(QString()));

        for (const double w : {width, width * 0.7, width * 1.6, 50.0}) {
            const ChunkLayout layout = layoutPreparedChunk(chunk, paramsAt(w));
            QVERIFY(!layout.lines.isEmpty());
            const QStringList over = overflowing(layout);
            QVERIFY2(over.isEmpty(), qPrintable(over.join(QLatin1String("; "))));

            QString read;
            for (qsizetype i = 0; i < layout.lines.size(); ++i) {
                const PositionedLine &line = layout.lines.at(i);
                const QString text = textOf(line);
                read += text;
                // At 50 px a closing mark with the characters it keeps
                // together may be wider than the line, and is cut.
                QVERIFY2(!text.isEmpty()
                        && (w < 100.0
                            || (!kNoLineStart.contains(text.front())
                                && !kNoLineEnd.contains(text.back()))),
                    qPrintable(QStringLiteral("line %1 at width %2: %3").arg(i).arg(w).arg(text)));
                if (fill >= 0.0 && i + 1 < layout.lines.size() && w == width) {
                    const double right = line.runs.constLast().rect.right();
                    QVERIFY2(right >= line.rect.right() - fill,
                        qPrintable(QStringLiteral("line %1 ends at %2 of %3: %4")
                                       .arg(i)
                                       .arg(right)
                                       .arg(line.rect.right())
                                       .arg(text)));
                }
            }
            QCOMPARE(withoutSpaces(read), expected);
        }
    }

    void spacedTextFitsAnyAlignment_data()
    {
        QTest::addColumn<int>("align");
        QTest::addRow("left") << int(TextAlign::Left);
        QTest::addRow("centre") << int(TextAlign::Center);
        QTest::addRow("right") << int(TextAlign::Right);
        QTest::addRow("justified, its last line") << int(TextAlign::Justify);
    }

    // Ordinary words with spaces, over a sweep of widths: where the breaker
    // shrinks the spaces of a ragged or last line to fit it, the line is set
    // shrunk too, not at natural widths past the column.
    void spacedTextFitsAnyAlignment()
    {
        QFETCH(int, align);
        const QString text = QStringLiteral(
            "It was the best of times, it was the worst of times, it was the age of wisdom, "
            "it was the age of foolishness, it was the epoch of belief, it was the epoch of "
            "incredulity, it was the season of Light, it was the season of Darkness.");
        const PreparedChunk chunk {
            prepareBlocks({paragraphOf({text}, {Plain}, TextAlign(align))}, 16, nullptr)};
        for (double w = 80.0; w <= 420.0; w += 1.0) {
            const QStringList over = overflowing(layoutPreparedChunk(chunk, paramsAt(w)));
            QVERIFY2(over.isEmpty(),
                qPrintable(
                    QStringLiteral("at %1 px: %2").arg(w).arg(over.join(QLatin1String("; ")))));
        }
    }

    // Each piece of a word cut across lines keeps the font and colour of its
    // own run, and no drawn run mixes two of them.
    void piecesKeepTheirRunsStyle()
    {
        QStringList texts;
        QList<int> styles;
        for (int i = 0; i < 4; ++i) {
            texts << QStringLiteral("glued") << QStringLiteral("together")
                  << QStringLiteral("words");
            styles << Bold << Italic << Plain;
        }
        const QList<PreparedBlock> blocks
            = prepareBlocks({paragraphOf(texts, styles, TextAlign::Justify)}, 16, nullptr);
        const PreparedParagraph &p = blocks.at(0).paragraph;
        const ChunkLayout layout = layoutPreparedChunk({blocks}, paramsAt(90));
        QVERIFY(layout.lines.size() > 3);
        // The source run of every character of the paragraph.
        QList<int> sourceOf;
        for (qsizetype i = 0; i < texts.size(); ++i)
            sourceOf.append(QList<int>(texts.at(i).size(), int(i)));
        qsizetype at = 0;
        for (const PositionedLine &line : layout.lines) {
            for (const PositionedWordRun &run : line.runs) {
                QVERIFY(at + run.text.size() <= sourceOf.size());
                const int source = sourceOf.at(at);
                QCOMPARE(sourceOf.at(at + run.text.size() - 1), source);
                QCOMPARE(run.font, p.runs.at(source).font);
                QCOMPARE(run.color, styleOf(styles.at(source)).color);
                at += run.text.size();
            }
        }
        QCOMPARE(at, sourceOf.size());
    }

    void longWordFillsItsLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("indented");

        const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123456789+/");
        QTest::addRow("one word of a million characters")
            << repeated(letters, 1 << 20) << 300.0 << false;
        QTest::addRow("the same, indented") << repeated(letters, 1 << 20) << 300.0 << true;
        QTest::addRow("letters joined by zero-width spaces")
            << repeated(QStringLiteral("a\u200B"), 1 << 20) << 250.0 << false;
        QTest::addRow("zero-width spaces alone")
            << repeated(QStringLiteral("\u200B"), 1 << 20) << 250.0 << false;
        QTest::addRow("letters with combining marks")
            << repeated(QStringLiteral("e\u0301o\u0308\u0323"), 1 << 20) << 200.0 << false;
        QTest::addRow("one letter under a million combining marks")
            << QString(QLatin1Char('a') + repeated(QStringLiteral("\u0301"), 1 << 20)) << 200.0
            << false;
    }

    // A word of a million characters with no break point is cut where each
    // line is full: no line runs past the column, each but the last would
    // run past it (or past the most characters a line holds) with the next
    // line's first cluster, and the lines read the word in order.
    void longWordFillsItsLines()
    {
        QFETCH(QString, text);
        QFETCH(double, width);
        QFETCH(bool, indented);
        BlockItem block = paragraphOf({text}, {Plain}, TextAlign::Justify);
        block.indent = indented ? 40.0 : 0.0;
        const PreparedChunk chunk {prepareBlocks({block}, 16, nullptr)};
        const QList<PositionedLine> lines
            = placedLines(layoutPreparedChunk(chunk, paramsAt(width)));
        QVERIFY(!lines.isEmpty());
        QString read;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const PositionedLine &line = lines.at(i);
            QCOMPARE(line.runs.size(), 1);
            const PositionedWordRun &run = line.runs.constFirst();
            QVERIFY2(run.rect.right() <= line.rect.right() + kSlack,
                qPrintable(QStringLiteral("line %1 ends at %2 of %3")
                               .arg(i)
                               .arg(run.rect.right())
                               .arg(line.rect.right())));
            if (i + 1 < lines.size()) {
                const QString next = firstCluster(lines.at(i + 1).runs.constFirst().text);
                const double nextWidth = QFontMetricsF(run.font).horizontalAdvance(next);
                QVERIFY2(run.rect.right() + nextWidth > line.rect.right() - kSlack
                        || run.text.size() + next.size() > detail::kMaxLongWordLine,
                    qPrintable(QStringLiteral("line %1 ends at %2 of %3 with %4 characters")
                                   .arg(i)
                                   .arg(run.rect.right())
                                   .arg(line.rect.right())
                                   .arg(run.text.size())));
            }
            read += run.text;
        }
        QCOMPARE(read.size(), text.size());
        QVERIFY(read == text);
    }

    // A word a few lines long is still broken over its clusters as a whole
    // paragraph is, its lines chosen together: the same lines as the breaker
    // gives for the word's clusters as pieces of one divisible box.
    void shortOverlongWordKeepsItsLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("width");
        QTest::addRow("letters") << repeated(QStringLiteral("abcdefghij"), 500) << 180.0;
        QTest::addRow("wide and narrow letters") << repeated(QStringLiteral("Wil"), 400) << 120.0;
        QTest::addRow("letters with combining marks")
            << repeated(QStringLiteral("e\u0301u"), 600) << 150.0;
    }

    void shortOverlongWordKeepsItsLines()
    {
        QFETCH(QString, text);
        QFETCH(double, width);
        const QList<PreparedBlock> blocks
            = prepareBlocks({paragraphOf({text}, {Plain}, TextAlign::Justify)}, 16, nullptr);
        const PreparedParagraph &p = blocks.at(0).paragraph;
        const QList<PositionedLine> lines
            = placedLines(layoutPreparedChunk({blocks}, paramsAt(width)));

        // The word's box, its clusters as pieces, and the paragraph's end.
        const QFontMetricsF metrics(p.runs.at(0).font);
        KnuthPlass::DivisibleBox divisible;
        divisible.item = 0;
        divisible.penalty = 100.0;
        QList<qsizetype> ends;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        for (qsizetype from = 0, to = finder.toNextBoundary(); to > 0;
             from = to, to = finder.toNextBoundary()) {
            divisible.pieceWidths.append(metrics.horizontalAdvance(text.mid(from, to - from)));
            ends.append(to);
        }
        KnuthPlass::ItemList items;
        items.append(p.items.at(0));
        KnuthPlass::finishParagraph(items);
        const KnuthPlass::LineMeasure measure(items, {divisible});
        const QList<KnuthPlass::Line> expected
            = KnuthPlass::breakLines(measure, width, KnuthPlass::Params());
        QCOMPARE(lines.size(), expected.size());
        qsizetype from = 0;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // Between two pieces, a break's origin is the piece before it.
            const KnuthPlass::LineMeasure::Origin origin = measure.origin(expected.at(i).end);
            const qsizetype to
                = origin.item == 0 && origin.piece >= 0 ? ends.at(origin.piece) : text.size();
            QCOMPARE(textOf(lines.at(i)), text.mid(from, to - from));
            from = to;
        }
        QCOMPARE(from, text.size());
    }

    void corpusBookFitsColumn_data()
    {
        QTest::addColumn<QString>("book");
        QTest::addColumn<double>("width");
        QTest::addRow("kusamakura at 600")
            << QStringLiteral("epub/kusamakura-preview.epub") << 600.0;
        QTest::addRow("kusamakura at 400")
            << QStringLiteral("epub/kusamakura-preview.epub") << 400.0;
    }

    void corpusBookFitsColumn()
    {
        VELORAN_REQUIRE_CORPUS();
        QFETCH(QString, book);
        QFETCH(double, width);
        const FormatRegistry registry(FormatRegistry::standardSpecs());
        const QString path = TestSupport::corpusPath(book);
        std::unique_ptr<FormatReader> reader = registry.createReader(path);
        QVERIFY(reader);
        QVERIFY2(reader->open(path), qPrintable(reader->lastError()));
        const QList<ContentChunk> chunks = reader->chunks();
        QVERIFY(!chunks.isEmpty());
        qsizetype lines = 0;
        for (const ContentChunk &chunk : chunks) {
            const ChunkLayout layout
                = layoutPreparedChunk(prepareChunk(chunk, 16, nullptr), paramsAt(width));
            const QStringList over = overflowing(layout);
            QVERIFY2(over.isEmpty(), qPrintable(over.join(QLatin1String("; "))));
            lines += layout.lines.size();
        }
        QVERIFY(lines > 100);
    }
};

QTEST_MAIN(TestLinesFitColumn)
#include "tst_linesfitcolumn.moc"
