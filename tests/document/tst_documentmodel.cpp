/*
 * Tests for the document model's value types and ChunkWeights. They check default field values,
 * the weight given to text runs, image runs and blocks, saturation at the int maximum, and how
 * list markers and image records are shared by copies yet compared by value. Each slot ending in
 * _data fills rows that QTest feeds, one at a time, to the slot of the same name through QFETCH.
 * The builder check runs startContainer, appendText, endContainer and then build, and reads back
 * the single chunk it yields.
 */
#include "DocumentChunkBuilder.h"
#include "DocumentModel.h"

#include <QTest>

#include <limits>

class TestDocumentModel : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void textWeight_data();
    void textWeight();
    void imageWeight_data();
    void imageWeight();
    void blockWeights();
    void weightsSaturate();
    void listMarkers_data();
    void listMarkers();
    void imageRuns_data();
    void imageRuns();
};

void TestDocumentModel::defaults()
{
    const BlockItem block;
    QCOMPARE(block.type, int(BlockItem::Paragraph));
    QCOMPARE(block.fontSize, 16.0);
    QCOMPARE(block.align, TextAlign::Justify);
    // Justify must stay the enumerator with value zero, so a zero-filled alignment reads as
    // justified.
    QCOMPARE(int(block.align), 0);
    QCOMPARE(block.lineHeight, 0.0);
    QVERIFY(block.inlines.isEmpty());
    QVERIFY(!block.ruleColor.isValid());

    const InlineItem run;
    QCOMPARE(run.kind, int(InlineItem::Text));
    QVERIFY(run.text.isEmpty());
    // A fresh run holds no image record, so every image size reads back as -1, meaning unset.
    QCOMPARE(run.imageWidth(), -1.0);
    QCOMPARE(run.imageHeight(), -1.0);
    QCOMPARE(run.imageMaxWidth(), -1.0);

    const TextStyle style;
    QCOMPARE(style.fontSize, 16.0);
    QCOMPARE(style.weight, 400);
    QCOMPARE(style.textTransform, 0);
    QVERIFY(!style.color.isValid() && !style.background.isValid());
    QVERIFY(style.fontFamilies.isEmpty());

    QCOMPARE(BoxStyle(), BoxStyle {});
    QVERIFY(!BoxStyle().borderColor.isValid() && !BoxStyle().background.isValid());

    const ParseParams params;
    QCOMPARE(params.baseFontSize, 16.0);
    QCOMPARE(params.percentBase, 600.0);

    const ContentChunk chunk;
    QCOMPARE(chunk.weight, 0);
    QCOMPARE(chunk.reopenedContainers, 0);
}

void TestDocumentModel::textWeight_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("weight");
    QTest::addRow("ascii") << QStringLiteral("hello") << 5;
    // Weight counts UTF-16 code units: 'a' is 1, the emoji's surrogate pair is 2 and 'b' is 1,
    // giving 4.
    QTest::addRow("astral counts two") << QStringLiteral("a\U0001F600b") << 4;
    QTest::addRow("empty") << QString() << 0;
}

void TestDocumentModel::textWeight()
{
    QFETCH(QString, text);
    QFETCH(int, weight);
    InlineItem run;
    run.text = text;
    QCOMPARE(ChunkWeights::inlineWeight(run), weight);
}

void TestDocumentModel::imageWeight_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<int>("weight");
    // Only an image with both sides above zero and at most 48 weighs 1; any side that is larger,
    // zero or unset (-1) makes it weigh 1800.
    QTest::addRow("48 by 48 is small") << 48.0 << 48.0 << 1;
    QTest::addRow("1 by 1 is small") << 1.0 << 1.0 << 1;
    QTest::addRow("48.5 wide is large") << 48.5 << 10.0 << 1800;
    QTest::addRow("unset height is large") << 20.0 << -1.0 << 1800;
    QTest::addRow("zero size is large") << 0.0 << 0.0 << 1800;
    QTest::addRow("unset both is large") << -1.0 << -1.0 << 1800;
}

void TestDocumentModel::imageWeight()
{
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(int, weight);
    InlineItem run;
    run.kind = InlineItem::Image;
    run.image.set(InlineImage {QString(), width, height});
    QCOMPARE(ChunkWeights::inlineWeight(run), weight);
}

void TestDocumentModel::blockWeights()
{
    InlineItem lineBreak;
    lineBreak.kind = InlineItem::LineBreak;
    // A line break adds nothing to a paragraph's weight.
    QCOMPARE(ChunkWeights::inlineWeight(lineBreak), 0);

    BlockItem rule;
    rule.type = BlockItem::Rule;
    QCOMPARE(ChunkWeights::blockWeight(rule), 1);
    BlockItem mark;
    mark.type = BlockItem::ContainerStart;
    QCOMPARE(ChunkWeights::blockWeight(mark), 0);

    // Container start, five characters, container end.
    BoxStyle box;
    box.marginTop = 4;
    // The start and end markers weigh 0, like ContainerStart above, so the chunk weighs only the
    // five characters.
    DocumentChunkBuilder builder(QStringLiteral("c"), 512);
    builder.startContainer(box);
    builder.appendText(QStringLiteral("abcde"), TextStyle(), false);
    builder.endContainer(box);
    const QList<ContentChunk> chunks = builder.build();
    QCOMPARE(chunks.size(), 1);
    // The three blocks are the container start, the paragraph holding "abcde" and the container
    // end.
    QCOMPARE(chunks.first().blocks.size(), 3);
    QCOMPARE(chunks.first().weight, 5);
}

void TestDocumentModel::weightsSaturate()
{
    // Enough large images in one paragraph to overflow a 32-bit sum.
    BlockItem paragraph;
    InlineItem image;
    image.kind = InlineItem::Image;
    image.image.set(InlineImage {QStringLiteral("x")});
    // Each image has no size, so it weighs 1800. 2147483647 / 1800 + 10 = 1193056 images sum to
    // 2147500800, which passes the int maximum, so blockWeight must clamp instead of wrapping.
    paragraph.inlines.fill(image, std::numeric_limits<int>::max() / 1800 + 10);
    QCOMPARE(ChunkWeights::blockWeight(paragraph), std::numeric_limits<int>::max());
    QCOMPARE(ChunkWeights::addWeights(std::numeric_limits<int>::max(), 1800),
        std::numeric_limits<int>::max());
}

// Builds main() without creating an application object and runs the private slots in declaration
// order.
QTEST_APPLESS_MAIN(TestDocumentModel)
// A block's marker compares by value whether its copies share it or not;
// setting an empty one leaves none.
void TestDocumentModel::listMarkers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QString>("otherText");
    QTest::addColumn<bool>("otherBold");
    QTest::addColumn<bool>("equal");

    QTest::addRow("same text and style") << "1." << true << "1." << true << true;
    QTest::addRow("other text") << "1." << false << "2." << false << false;
    QTest::addRow("other style") << "1." << true << "1." << false << false;
    QTest::addRow("empty against none") << "" << false << QString() << false << true;
    QTest::addRow("a marker against none") << "*" << false << QString() << false << false;
}

void TestDocumentModel::listMarkers()
{
    QFETCH(QString, text);
    QFETCH(bool, bold);
    QFETCH(QString, otherText);
    QFETCH(bool, otherBold);
    QFETCH(bool, equal);

    const auto marked = [](const QString &text, bool bold) {
        BlockItem block;
        // Only a null text leaves the block unmarked. An empty but non-null text still goes
        // through set(), and the "empty against none" row shows that this leaves none.
        if (!text.isNull()) {
            TextStyle style;
            style.weight = bold ? 700 : 400;
            block.marker.set(ListMarker {text, style});
        }
        return block;
    };
    const BlockItem block = marked(text, bold);
    const BlockItem other = marked(otherText, otherBold);
    QCOMPARE(block == other, equal);
    QCOMPARE(block.prefix(), text.isNull() ? QString() : text);
    // An unmarked block reports a default TextStyle, whose weight is 400, so non-bold rows expect
    // 400 either way.
    QCOMPARE(block.prefixStyle().weight, bold ? 700 : 400);
    const BlockItem copy = block;
    QCOMPARE(copy, block);
    // Addresses are compared rather than values, since equal values alone would not show that the
    // copy reuses the same marker.
    QCOMPARE(&copy.prefix(), &block.prefix()); // shared, not copied
}

// An image run's fields live in a record its copies share: they read back as
// set, compare by value, and a text run holds no record at all.
void TestDocumentModel::imageRuns_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("maxWidth");
    QTest::addColumn<bool>("record");

    QTest::addRow("a sized image") << "epub:/a.png" << 40.0 << 300.0 << true;
    QTest::addRow("a source alone") << "epub:/b.png" << -1.0 << -1.0 << true;
    QTest::addRow("nothing set") << QString() << -1.0 << -1.0 << false;
}

void TestDocumentModel::imageRuns()
{
    QFETCH(QString, source);
    QFETCH(double, width);
    QFETCH(double, maxWidth);
    QFETCH(bool, record);

    InlineItem run;
    run.kind = InlineItem::Image;
    // The fields go in the order source, width, height, maxWidth, as the getters below read them
    // back.
    run.image.set(InlineImage {source, width, 20.0, maxWidth});
    if (!record)
        run.image.set(InlineImage());
    QCOMPARE(run.image.record() != nullptr, record);
    QCOMPARE(run.imageSource(), record ? source : QString());
    QCOMPARE(run.imageWidth(), record ? width : -1.0);
    QCOMPARE(run.imageHeight(), record ? 20.0 : -1.0);
    QCOMPARE(run.imageMaxWidth(), record ? maxWidth : -1.0);

    const InlineItem copy = run;
    QCOMPARE(copy, run);
    QCOMPARE(copy.image.record(), run.image.record()); // shared, not copied
    InlineItem same = run;
    same.image.set(InlineImage(run.image.get())); // a record of its own
    QCOMPARE(same, run);
    InlineItem wider = run;
    // Only the width differs, by one, so inequality shows that comparison reads the record's
    // fields and not just its pointer.
    wider.image.set(InlineImage {source, width + 1.0, 20.0, maxWidth});
    QVERIFY(!(wider == run));
}

#include "tst_documentmodel.moc"
