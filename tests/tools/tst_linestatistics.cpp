// The benchmark's line statistics: the greedy first-fit breaker, and the
// comparison over prepared paragraphs with the total-fit breaker.

#include "LineStatistics.h"

#include <QTest>

using KnuthPlass::Item;
using KnuthPlass::Line;

namespace {

constexpr double kGlue = 10.0;
constexpr double kStretch = 5.0;

// Boxes of the given widths with 10 px glue between them that shrinks by half
// its stretch; a negative width stands for a forced line end. Ends as a
// paragraph.
QList<Item> paragraph(const QList<double> &widths, double stretch = kStretch)
{
    QList<Item> items;
    for (const double w : widths) {
        if (w < 0.0) {
            KnuthPlass::finishLine(items);
            continue;
        }
        if (!items.isEmpty() && items.constLast().type == Item::Box) {
            Item glue;
            glue.type = Item::Glue;
            glue.width = kGlue;
            glue.stretch = stretch;
            glue.shrink = stretch / 2.0;
            items.append(glue);
        }
        Item box;
        box.width = w;
        items.append(box);
    }
    KnuthPlass::finishParagraph(items);
    return items;
}

ChunkLayoutEngine::PreparedChunk chunkOf(const QList<Item> &items, double containerMargin)
{
    using ChunkLayoutEngine::PreparedBlock;
    ChunkLayoutEngine::PreparedChunk chunk;
    PreparedBlock container;
    container.type = PreparedBlock::ContainerStart;
    container.box.marginLeft = containerMargin;
    container.box.marginRight = containerMargin;
    PreparedBlock text;
    text.type = PreparedBlock::Paragraph;
    text.paragraph.align = int(TextAlign::Justify);
    text.paragraph.items = items;
    PreparedBlock end = container;
    end.type = PreparedBlock::ContainerEnd;
    chunk.blocks = {container, text, end};
    return chunk;
}

} // namespace

class TestLineStatistics : public QObject
{
    Q_OBJECT

private slots:
    void greedyBreak_data();
    void greedyBreak();
    void measure_data();
    void measure();
};

void TestLineStatistics::greedyBreak_data()
{
    QTest::addColumn<QList<double>>("widths");
    QTest::addColumn<double>("lineWidth");
    QTest::addColumn<QList<double>>("ratios");

    QTest::addRow("one line that fits exactly")
        << QList<double> {30, 30, 30} << 110.0 << QList<double> {0.0};
    // 40 + 10 + 40 leaves 10 px to one glue's stretch of 5; a third word
    // would need 40 px of shrink.
    QTest::addRow("each line as full as it fits")
        << QList<double> {40, 40, 40, 40, 40} << 100.0 << QList<double> {2.0, 2.0, 0.0};
    // 125 px on a 122 px line, 5 px of shrink: shrunk, not broken.
    QTest::addRow("shrinks before it breaks")
        << QList<double> {35, 35, 35} << 122.0 << QList<double> {-0.6};
    QTest::addRow("over-wide word stands alone, overfull")
        << QList<double> {150, 20} << 100.0 << QList<double> {-10000.0, 0.0};
    QTest::addRow("forced line end")
        << QList<double> {30, -1, 30} << 100.0 << QList<double> {0.0, 0.0};
}

void TestLineStatistics::greedyBreak()
{
    QFETCH(QList<double>, widths);
    QFETCH(double, lineWidth);
    QFETCH(QList<double>, ratios);

    const QList<Item> items = paragraph(widths);
    const QList<Line> lines = LineStatistics::greedyBreak(items, lineWidth);
    QCOMPARE(lines.size(), ratios.size());
    int start = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QCOMPARE(lines.at(i).start, start);
        QVERIFY(lines.at(i).end > lines.at(i).start);
        QVERIFY2(qAbs(lines.at(i).ratio - ratios.at(i)) < 1e-9,
            qPrintable(QStringLiteral("line %1 ratio %2").arg(i).arg(lines.at(i).ratio)));
        start = lines.at(i).end + 1;
        while (start < items.size() && items.at(start).type != Item::Box
            && items.at(start).penalty > KnuthPlass::kForcedBreak)
            ++start;
    }
    QCOMPARE(lines.constLast().end, int(items.size()) - 1);
}

void TestLineStatistics::measure_data()
{
    QTest::addColumn<QList<double>>("widths");
    QTest::addColumn<double>("stretch");
    QTest::addColumn<double>("contentWidth");
    QTest::addColumn<double>("margin");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("justifiedLines");
    QTest::addColumn<int>("emergency");
    QTest::addColumn<double>("maxRatio");
    QTest::addColumn<double>("greedyMaxRatio");

    // Greedy packs "a b c" (ratio -1) and leaves "d e" loose (4); total fit
    // moves c down: "a b" (3) and "c d e" (0).
    QTest::addRow("total fit evens the lines out") << QList<double> {30, 30, 30, 25, 25, 50} << 10.0
                                                   << 100.0 << 0.0 << 3 << 2 << 0 << 3.0 << 4.0;
    // Two 60 px words on 100 px with no stretch or shrink: only the
    // emergency pass breaks, after a one-word line that cannot stretch.
    QTest::addRow("emergency pass")
        << QList<double> {60, 60} << 0.0 << 100.0 << 0.0 << 2 << 0 << 1 << 0.0 << 0.0;
    // Margins of 100 px each side leave 150 px of a 350 px column: three
    // words a line instead of all but one.
    QTest::addRow("container insets narrow the line")
        << QList<double> {40, 40, 40, 40, 40, 40, 40, 40} << kStretch << 350.0 << 100.0 << 3 << 2
        << 0 << 1.0 << 1.0;
}

void TestLineStatistics::measure()
{
    QFETCH(QList<double>, widths);
    QFETCH(double, stretch);
    QFETCH(double, contentWidth);
    QFETCH(double, margin);
    QFETCH(int, lines);
    QFETCH(int, justifiedLines);
    QFETCH(int, emergency);
    QFETCH(double, maxRatio);
    QFETCH(double, greedyMaxRatio);

    const LineStatistics::Comparison c
        = LineStatistics::measure({chunkOf(paragraph(widths, stretch), margin)}, contentWidth);

    QCOMPARE(c.totalFit.paragraphs, 1);
    QCOMPARE(c.totalFit.skippedParagraphs, 0);
    QCOMPARE(c.totalFit.lines, lines);
    QCOMPARE(c.totalFit.justifiedLines, justifiedLines);
    QCOMPARE(c.totalFit.fallbackParagraphs, emergency);
    QCOMPARE(c.totalFit.maxRatio, maxRatio);
    QCOMPARE(c.greedy.lines, lines);
    QCOMPARE(c.greedy.justifiedLines, justifiedLines);
    QCOMPARE(c.greedy.fallbackParagraphs, 0);
    QCOMPARE(c.greedy.maxRatio, greedyMaxRatio);
}

QTEST_APPLESS_MAIN(TestLineStatistics)
#include "tst_linestatistics.moc"
