/*
 * Exercises DocumentChunkBuilder, which takes a stream of container, paragraph, image, rule and
 * text calls and, on build(), returns chunks cut once their weight reaches the threshold given to
 * its constructor. feedScript turns a compact token script into those calls. summary renders the
 * result as block letters and weights, so most cutting cases are one data row compared as a
 * string. runs shows a paragraph's inline items after the builder folded and trimmed their white
 * space. The later tests check containers reopened across a cut, shared box records, routing of
 * prebuilt blocks, and invariants over random call sequences.
 */
#include "DocumentChunkBuilder.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

// Every chunk a builder makes carries this id, and the tests compare each chunk's id against it.
const QString kId = QStringLiteral("doc.xhtml");

// Only the top margin is set, so boxes made from different margins compare unequal while the same
// margin gives equal boxes.
BoxStyle boxWithMargin(double margin)
{
    BoxStyle box;
    box.marginTop = margin;
    return box;
}

// Feeds a compact script to a builder. Tokens, separated by spaces:
//   "[" start container, "]" end container, "pN" paragraph of N letters,
//   "img" paragraph of one unsized image, "ico" one of a 48x48 image, "-" rule.
void feedScript(DocumentChunkBuilder &builder, const QString &script)
{
    // SkipEmptyParts lets scripts carry extra spaces and makes the empty script feed nothing; a
    // token that matches none of the branches below is ignored.
    const QStringList tokens = script.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &token : tokens) {
        if (token == QLatin1String("[")) {
            // Both ends of a scripted container use the same margin-1 box, so each end matches its
            // start.
            builder.startContainer(boxWithMargin(1));
        } else if (token == QLatin1String("]")) {
            builder.endContainer(boxWithMargin(1));
        } else if (token == QLatin1String("-")) {
            builder.appendRule(QColor());
        } else if (token == QLatin1String("img") || token == QLatin1String("ico")) {
            // -1 asks for an image with no size, which the cutting rows show weighing 1800; 48
            // gives a 48 by 48 icon, which weighs one.
            const double size = token == QLatin1String("ico") ? 48.0 : -1.0;
            builder.startParagraph(TextAlign::Center, 0, 0, 16, false, QString(), TextStyle());
            builder.appendImage(QStringLiteral("image://epub/a.png"), size, size, -1, TextStyle());
            builder.finishParagraph();
        } else if (token.startsWith(QLatin1Char('p'))) {
            builder.startParagraph(TextAlign::Justify, 0, 0, 16, false, QString(), TextStyle());
            // The number after p is the letter count, so p300 appends 300 x's; a suffix that is
            // not a number reads as zero and gives an empty text.
            builder.appendText(QString(token.mid(1).toInt(), QLatin1Char('x')), TextStyle(), false);
            builder.finishParagraph();
        }
    }
}

// One chunk as its block letters and weight: "[P]:300".
QString summary(const QList<ContentChunk> &chunks)
{
    QStringList parts;
    for (const ContentChunk &chunk : chunks) {
        QString letters;
        // The block type indexes the string by position, so types 0 to 3 read as [, ], P and -;
        // the weight shown is the one the chunk stores, not a recomputed one.
        for (const BlockItem &block : chunk.blocks)
            letters += QStringLiteral("[]P-").at(block.type);
        parts += letters + QLatin1Char(':') + QString::number(chunk.weight);
    }
    // Chunks are joined by |, and an empty list gives the empty string that the empty-document row
    // expects.
    return parts.join(QLatin1Char('|'));
}

// A paragraph's runs, text quoted, others as <br> and <img>.
QStringList runs(const BlockItem &paragraph)
{
    QStringList out;
    for (const InlineItem &run : paragraph.inlines) {
        // Text runs appear as their text after folding, line breaks as <br>, and any other
        // non-text kind as <img>.
        if (run.kind == InlineItem::Text)
            out += run.text;
        else
            out += run.kind == InlineItem::Image ? QStringLiteral("<img>") : QStringLiteral("<br>");
    }
    return out;
}

} // namespace

class TestChunkBuilder : public QObject
{
    Q_OBJECT

private slots:
    void cutting_data();
    void cutting();
    void paragraphText_data();
    void paragraphText();
    void nestedCutReopensContainers();
    void containerEdges();
    void appendBlockRoutesByType();
    void randomSequencesKeepInvariants();
};

void TestChunkBuilder::cutting_data()
{
    QTest::addColumn<int>("threshold");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");

    // Weights here equal letter counts: 300 stays under 512 and 600 passes it, but the cut is made
    // only when p10 arrives, so p10 opens the second chunk.
    QTest::addRow("cut waits for the next block") << 512 << "p300 p300 p10"
                                                  << "PP:600|P:10";
    // A single paragraph is never split, whatever its weight against the threshold.
    QTest::addRow("huge paragraph stays whole") << 512 << "p5000"
                                                << "P:5000";
    QTest::addRow("only one long paragraph, tiny threshold") << 1 << "p5000"
                                                             << "P:5000";
    // However long: a row is laid out whole, stopping midway when it must.
    QTest::addRow("paragraph of 100 000 between short ones") << 512 << "p10 p100000 p10"
                                                             << "PP:100010|P:10";
    QTest::addRow("paragraph of 100 000 in nested containers") << 512 << "[ [ p100000 ] ] p1"
                                                               << "[[P]]:100000|[]P:1";
    QTest::addRow("unsized image fills a chunk") << 512 << "img p10"
                                                 << "P:1800|P:10";
    QTest::addRow("icon weighs one") << 512 << "ico p10"
                                     << "PP:11";
    // With threshold 2, p1 weighs 1 and the rule brings the chunk to 2, so the second p1 starts a
    // new chunk.
    QTest::addRow("rule weighs one and can cut") << 2 << "p1 - p1"
                                                 << "P-:2|P:1";
    // Reaching the threshold exactly is enough to cut: a weight of 10 is not below 10.
    QTest::addRow("threshold reached exactly") << 10 << "p10 p10"
                                               << "P:10|P:10";
    // The closing ] stays in the first chunk, so p1 starts the second chunk with no reopened
    // container.
    QTest::addRow("cut runs after a container end") << 10 << "[ p20 ] p1"
                                                    << "[P]:20|P:1";
    // The container is still open at the cut, so the first chunk gets an end for it and the second
    // starts by reopening it before p1.
    QTest::addRow("cut closes and reopens a container") << 10 << "[ p20 p1 ]"
                                                        << "[P]:20|[P]:1";
    // build() does not close a container left open, so the last chunk ends without its ].
    QTest::addRow("last chunk may stay open") << 10 << "[ p20 p1"
                                              << "[P]:20|[P:1";
    QTest::addRow("empty document") << 512 << ""
                                    << "";
    // Container blocks weigh nothing, so a chunk holding only them weighs 0.
    QTest::addRow("empty container only") << 512 << "[ ]"
                                          << "[]:0";
}

void TestChunkBuilder::cutting()
{
    QFETCH(int, threshold);
    QFETCH(QString, script);
    QFETCH(QString, expected);

    DocumentChunkBuilder builder(kId, threshold);
    feedScript(builder, script);
    const QList<ContentChunk> chunks = builder.build();
    QCOMPARE(summary(chunks), expected);
    // Every chunk, not just the first, must carry the builder's id.
    for (const ContentChunk &chunk : chunks)
        QCOMPARE(chunk.id, kId);
}

void TestChunkBuilder::paragraphText_data()
{
    QTest::addColumn<bool>("preformatted");
    QTest::addColumn<QStringList>("calls"); // text, or <br> for a forced break
    QTest::addColumn<QStringList>("expected"); // empty: the paragraph is dropped

    // U+00A0 is kept apart from folded white space in several rows below.
    const QString nbsp(QChar(0x00A0));
    QTest::addRow("white space folds and edges trim")
        << false << QStringList {"  Hello \n\t world  "} << QStringList {"Hello world"};
    // \v, \f and \r fold like spaces, and the double space between d and e becomes one.
    QTest::addRow("every ASCII white space folds, runs of one space stay")
        << false << QStringList {"a\vb\fc\rd  e f"} << QStringList {"a b c d e f"};
    QTest::addRow("other Unicode spaces are not folded")
        << false << QStringList {QString::fromUtf8("a\u2003\u2003b")}
        << QStringList {QString::fromUtf8("a\u2003\u2003b")};
    // A run made of a single space is dropped at the start, kept as its own run between words, and
    // dropped at the end.
    QTest::addRow("first single space is not added")
        << false << QStringList {" ", "Hi"} << QStringList {"Hi"};
    QTest::addRow("space after a word kept inside")
        << false << QStringList {"Hi", " ", "there"} << QStringList {"Hi", " ", "there"};
    QTest::addRow("space after a word trimmed at the end")
        << false << QStringList {"Hi", " "} << QStringList {"Hi"};
    QTest::addRow("no-break space is not folded")
        << false << QStringList {"a" + nbsp + nbsp + "b"} << QStringList {"a" + nbsp + nbsp + "b"};
    QTest::addRow("only a no-break space is dropped")
        << false << QStringList {nbsp} << QStringList();
    QTest::addRow("only breaks are dropped")
        << false << QStringList {"<br>", "<br>"} << QStringList();
    QTest::addRow("leading breaks stay")
        << false << QStringList {"<br>", "<br>", "a"} << QStringList {"<br>", "<br>", "a"};
    QTest::addRow("trailing breaks go")
        << false << QStringList {"a", "<br>", "<br>"} << QStringList {"a"};
    // The blank no-break-space run before the break is dropped while the break stays, and the
    // trailing space of the last run is chopped.
    QTest::addRow("blank run before a break goes, break stays")
        << false << QStringList {nbsp, "<br>", "a "} << QStringList {"<br>", "a"};
    QTest::addRow("trailing blank runs and breaks interleaved")
        << false << QStringList {"a ", "<br>", "\t", "<br>", " "} << QStringList {"a"};
    // Trimming chops ASCII spaces only, so the no-break spaces at both edges survive.
    QTest::addRow("only spaces are chopped, not nbsp")
        << false << QStringList {" " + nbsp + "a" + nbsp + " "} << QStringList {nbsp + "a" + nbsp};
    // Preformatted text keeps its white space, its breaks and its trailing runs as given.
    QTest::addRow("preformatted keeps everything")
        << true << QStringList {"  a\tb\n", "<br>", " "} << QStringList {"  a\tb\n", "<br>", " "};
    QTest::addRow("preformatted only breaks still kept")
        << true << QStringList {"<br>"} << QStringList {"<br>"};
    QTest::addRow("many runs, kept without the room they grew into")
        << false << QStringList {"a", "<br>", "b", "<br>", "c", "<br>", "d"}
        << QStringList {"a", "<br>", "b", "<br>", "c", "<br>", "d"};
}

void TestChunkBuilder::paragraphText()
{
    QFETCH(bool, preformatted);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, expected);

    DocumentChunkBuilder builder(kId, 512);
    builder.startParagraph(TextAlign::Left, 0, 0, 16, preformatted, QString(), TextStyle());
    for (const QString &call : calls) {
        if (call == QLatin1String("<br>"))
            builder.appendLineBreak();
        else
            builder.appendText(call, TextStyle(), preformatted);
    }
    builder.finishParagraph();
    const QList<ContentChunk> chunks = builder.build();
    // An empty expected list means the builder drops the paragraph, leaving no chunk at all.
    if (expected.isEmpty()) {
        QVERIFY(chunks.isEmpty());
        return;
    }
    QCOMPARE(chunks.size(), 1);
    QCOMPARE(chunks.first().blocks.size(), 1);
    const BlockItem &paragraph = chunks.first().blocks.first();
    QCOMPARE(runs(paragraph), expected);
    // The book holds its runs while open: no room beyond them.
    QCOMPARE(paragraph.inlines.capacity(), paragraph.inlines.size());
    QCOMPARE(paragraph.align, TextAlign::Left);
    // With a single block, the chunk weight must equal that block's weight as ChunkWeights
    // computes it.
    QCOMPARE(chunks.first().weight, ChunkWeights::blockWeight(paragraph));
}

void TestChunkBuilder::nestedCutReopensContainers()
{
    const BoxStyle outer = boxWithMargin(3);
    BoxStyle inner;
    inner.background = Qt::yellow;
    DocumentChunkBuilder builder(kId, 5);
    builder.startContainer(outer);
    builder.startContainer(inner);
    // appendText is called with no startParagraph, yet the summary shows a paragraph; it weighs 6,
    // past the threshold of 5, before the rule arrives.
    builder.appendText(QStringLiteral("abcdef"), TextStyle(), false);
    builder.appendRule(Qt::red); // cuts: the paragraph reached the threshold
    builder.endContainer(inner);
    builder.endContainer(outer);
    const QList<ContentChunk> chunks = builder.build();

    // Chunk 0 closes inner then outer as blocks 3 and 4; chunk 1 reopens outer then inner, holds
    // the rule, and closes both again.
    QCOMPARE(summary(chunks), QStringLiteral("[[P]]:6|[[-]]:1"));
    QCOMPARE(chunks[0].blocks[3].box(), inner);
    QCOMPARE(chunks[0].blocks[4].box(), outer);
    // reopenedContainers counts the leading starts a chunk reopened, and the first chunk has none.
    QCOMPARE(chunks[1].reopenedContainers, 2);
    QCOMPARE(chunks[1].blocks[0].box(), outer);
    QCOMPARE(chunks[1].blocks[1].box(), inner);
    QCOMPARE(chunks[1].blocks[2].ruleColor, QColor(Qt::red));
    QCOMPARE(chunks[1].blocks[3].box(), inner);
    QCOMPARE(chunks[0].reopenedContainers, 0);
    // A box is held once for every mark of it, across the cut too.
    QCOMPARE(chunks[1].blocks[1].boxPart.record(), chunks[0].blocks[1].boxPart.record());
    QCOMPARE(chunks[1].blocks[3].boxPart.record(), chunks[0].blocks[1].boxPart.record());
    // The outer and inner boxes differ, so their records differ.
    QVERIFY(chunks[1].blocks[0].boxPart.record() != chunks[1].blocks[1].boxPart.record());
}

void TestChunkBuilder::containerEdges()
{
    const BoxStyle opened = boxWithMargin(7);
    BoxStyle closing = boxWithMargin(9);

    DocumentChunkBuilder builder(kId, 512);
    builder.endContainer(closing); // nothing open: added anyway, nothing popped
    builder.startContainer(opened);
    builder.endContainer(BoxStyle()); // a bare box stands for the opened one
    builder.startContainer(opened);
    builder.endContainer(closing); // a real box is kept as given
    builder.startContainer(opened);
    builder.appendLineBreak(); // a paragraph of breaks only: no block
    const QList<ContentChunk> chunks = builder.build();

    // The blocks read ] [ ] [ ] [; the trailing line-break paragraph leaves no block, and the last
    // start stays open, giving weight 0.
    QCOMPARE(summary(chunks), QStringLiteral("][][][:0"));
    const QList<BlockItem> &blocks = chunks.first().blocks;
    // Block 2 takes the opened box because its end was bare, while block 4 keeps the closing box
    // it was given.
    QCOMPARE(blocks[0].box(), closing);
    QCOMPARE(blocks[2].box(), opened);
    QCOMPARE(blocks[4].box(), closing);
    QCOMPARE(blocks[5].box(), opened);
    // Equal boxes share one record, a bare end its start's.
    QCOMPARE(blocks[4].boxPart.record(), blocks[0].boxPart.record());
    QCOMPARE(blocks[5].boxPart.record(), blocks[1].boxPart.record());
    QCOMPARE(blocks[2].boxPart.record(), blocks[1].boxPart.record());
    // Different margins make different boxes and so separate records.
    QVERIFY(blocks[0].boxPart.record() != blocks[1].boxPart.record());
}

void TestChunkBuilder::appendBlockRoutesByType()
{
    InlineItem spaced;
    spaced.text = QStringLiteral("  a  b  ");
    BlockItem raw; // appended unchanged: no folding, no trimming
    raw.inlines.append(spaced);
    BlockItem start;
    start.type = BlockItem::ContainerStart;
    start.boxPart.set(boxWithMargin(2));
    // end is copied from start so that both carry the same box, and only its type is changed
    // afterwards.
    BlockItem end = start;
    end.type = BlockItem::ContainerEnd;
    BlockItem rule;
    rule.type = BlockItem::Rule;
    BlockItem unknown;
    // 9 is no block type the builder routes, and the expected summary shows it in neither chunk.
    unknown.type = 9;

    DocumentChunkBuilder builder(kId, 8);
    builder.appendBlock(start);
    builder.appendBlock(raw);
    builder.appendBlock(unknown);
    builder.appendBlock(rule);
    builder.appendBlock(end);
    const QList<ContentChunk> chunks = builder.build();
    // The raw paragraph's eight characters weigh 8, reaching threshold 8, so the rule starts a
    // second chunk that reopens the container and then takes its end.
    QCOMPARE(summary(chunks), QStringLiteral("[P]:8|[-]:1"));
    // The paragraph comes out equal to the block given, with its spaces untouched.
    QCOMPARE(chunks[0].blocks[1], raw);
}

void TestChunkBuilder::randomSequencesKeepInvariants()
{
    // The texts cover empty, blank, no-break and control white space, and one 150-letter run that
    // can pass the small thresholds alone.
    const QStringList texts = {QString(), QStringLiteral(" "), QStringLiteral("  "),
        QStringLiteral("word"), QStringLiteral(" a  b "), QString(QChar(0x00A0)),
        QStringLiteral("\t\n"), QStringLiteral("x\r\ny "), QString(150, QLatin1Char('z'))};
    // Sizes of -1 and 0 are mixed with real ones, so unsized and zero-sized images are fed too.
    const QList<double> sizes = {-1.0, 0.0, 16.0, 48.0, 300.0};
    const QList<int> thresholds = {1, 20, 100, 512};
    QList<BoxStyle> boxes;
    for (int i = 0; i < 4; ++i)
        boxes += boxWithMargin(i + 1);

    // A fixed seed replays the same 400 rounds on every run, so the round number in a failure
    // identifies its sequence.
    QRandomGenerator rng(20240611);
    for (int round = 0; round < 400; ++round) {
        const int threshold = thresholds[rng.bounded(int(thresholds.size()))];
        DocumentChunkBuilder builder(kId, threshold);
        // open mirrors the containers started and not yet ended, so each end passes the box of the
        // innermost open one; an end is skipped when none is open.
        QList<BoxStyle> open;
        const int steps = rng.bounded(1, 80);
        for (int step = 0; step < steps; ++step) {
            const auto pick = [&](const auto &list) { return list[rng.bounded(int(list.size()))]; };
            // Text takes cases 7 and 8, so about two calls in nine append text; paragraphs are
            // started and finished at random, so either may come without the other.
            switch (rng.bounded(9)) {
            case 0:
                open += pick(boxes);
                builder.startContainer(open.last());
                break;
            case 1:
                if (!open.isEmpty())
                    builder.endContainer(open.takeLast());
                break;
            case 2:
                builder.startParagraph(
                    TextAlign::Justify, 0, 0, 16, rng.bounded(4) == 0, QString(), TextStyle());
                break;
            case 3:
                builder.finishParagraph();
                break;
            case 4:
                // Four times in five the image has a source, and once in five an empty one.
                builder.appendImage(rng.bounded(5) ? QStringLiteral("i") : QString(), pick(sizes),
                    pick(sizes), -1, TextStyle());
                break;
            case 5:
                builder.appendLineBreak();
                break;
            case 6:
                builder.appendRule(QColor());
                break;
            default:
                builder.appendText(pick(texts), TextStyle(), rng.bounded(8) == 0);
                break;
            }
        }
        const QList<ContentChunk> chunks = builder.build();
        const QByteArray where = "round " + QByteArray::number(round);

        for (qsizetype c = 0; c < chunks.size(); ++c) {
            const ContentChunk &chunk = chunks[c];
            const bool last = c + 1 == chunks.size();
            QVERIFY2(!chunk.blocks.isEmpty(), where);
            QCOMPARE(chunk.id, kId);

            int weight = 0;
            // This is the weight gathered before the last block of positive weight; if every cut
            // comes at the first boundary after the threshold is reached, it stays below the
            // threshold.
            int weightBeforeLastWeighted = 0;
            QList<BoxStyle> stack;
            for (qsizetype b = 0; b < chunk.blocks.size(); ++b) {
                const BlockItem &block = chunk.blocks[b];
                const int w = ChunkWeights::blockWeight(block);
                if (w > 0)
                    weightBeforeLastWeighted = weight;
                weight += w;
                // The first reopenedContainers blocks must all be container starts.
                if (b < chunk.reopenedContainers)
                    QVERIFY2(block.type == BlockItem::ContainerStart, where);
                // stack replays the chunk's own starts and ends, reopened ones included, so every
                // end must match the innermost start within this chunk.
                if (block.type == BlockItem::ContainerStart) {
                    stack += block.box();
                } else if (block.type == BlockItem::ContainerEnd) {
                    QVERIFY2(!stack.isEmpty(), where);
                    QCOMPARE(block.box(), stack.takeLast());
                } else if (block.type == BlockItem::Paragraph) {
                    QVERIFY2(!block.inlines.isEmpty(), where);
                    // Preformatted paragraphs keep their white space, so the trimming checks are
                    // skipped for them.
                    if (block.preformatted)
                        continue;
                    const InlineItem &first = block.inlines.first();
                    const InlineItem &end = block.inlines.last();
                    // Other paragraphs never end with a line break, and never begin or end with a
                    // blank text run or one with a space at that edge.
                    QVERIFY2(end.kind != InlineItem::LineBreak, where);
                    if (first.kind == InlineItem::Text) {
                        QVERIFY2(!first.text.trimmed().isEmpty(), where);
                        QVERIFY2(!first.text.startsWith(QLatin1Char(' ')), where);
                    }
                    if (end.kind == InlineItem::Text) {
                        QVERIFY2(!end.text.trimmed().isEmpty(), where);
                        QVERIFY2(!end.text.endsWith(QLatin1Char(' ')), where);
                    }
                }
            }
            QCOMPARE(chunk.weight, weight);
            // Cut at the first block boundary once the threshold is reached.
            QVERIFY2(weightBeforeLastWeighted < threshold, where);
            // Only chunks before the last must be balanced and weigh at least the threshold; the
            // last may be short or left open.
            if (!last) {
                QVERIFY2(stack.isEmpty(), where + " unbalanced");
                QVERIFY2(chunk.weight >= threshold, where);
                // The next chunk re-opens, outermost first, what this one closed at the cut.
                const ContentChunk &next = chunks[c + 1];
                QVERIFY2(next.reopenedContainers <= chunk.blocks.size(), where);
                // Block size-1-r of this chunk is compared with block r of the next: the last end
                // written closes the outermost container, which the next chunk reopens first.
                for (int r = 0; r < next.reopenedContainers; ++r) {
                    const BlockItem &closed = chunk.blocks[chunk.blocks.size() - 1 - r];
                    QCOMPARE(closed.type, int(BlockItem::ContainerEnd));
                    QCOMPARE(next.blocks[r].box(), closed.box());
                }
            }
        }
    }
}

QTEST_APPLESS_MAIN(TestChunkBuilder)
#include "tst_chunkbuilder.moc"
