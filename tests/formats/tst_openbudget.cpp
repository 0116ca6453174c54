#include "CssCascade.h"
#include "EpubReader.h"
#include "Heap.h"
#include "OpenBudget.h"
#include "PoolTestSupport.h"
#include "TestSupport.h"
#include "WalkGate.h"
#include "ZipByteSource.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Entries = QHash<QString, QByteArray>;

// A book held in memory: a long book is assembled here from a real one's
// entries without writing an archive.
class MemorySource : public IByteSource
{
public:
    explicit MemorySource(std::shared_ptr<const Entries> entries)
        : m_entries(std::move(entries)) { }
    bool open(const QString &) override { return true; }
    QStringList listEntries() const override { return m_entries->keys(); }
    QByteArray readEntry(const QString &name) const override { return m_entries->value(name); }
    QByteArray contentHash() const override { return QByteArrayLiteral("memory"); }

private:
    std::shared_ptr<const Entries> m_entries;
};

// An EPUB reader whose open's budget a test can read afterwards.
class BudgetReader : public EpubReader
{
public:
    explicit BudgetReader(std::shared_ptr<const Entries> entries)
        : EpubReader(
            [entries] { return std::make_unique<MemorySource>(entries); }, QStringLiteral("epub"))
    { }
    const OpenBudget &budget() const { return m_budget; }
};

QByteArray containerXml()
{
    return "<?xml version=\"1.0\"?><container version=\"1.0\" "
           "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
           "<rootfile full-path=\"OEBPS/content.opf\" "
           "media-type=\"application/oebps-package+xml\"/></rootfiles></container>";
}

// A package listing the documents, in this order, as its spine.
QByteArray packageXml(const QStringList &documents)
{
    QByteArray manifest;
    QByteArray spine;
    for (qsizetype i = 0; i < documents.size(); ++i) {
        const QByteArray id = "d" + QByteArray::number(i);
        manifest += "<item id=\"" + id + "\" href=\"" + documents.at(i).toUtf8()
            + "\" media-type=\"application/xhtml+xml\"/>";
        spine += "<itemref idref=\"" + id + "\"/>";
    }
    return "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" "
           "version=\"2.0\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
           "<dc:title>Long</dc:title></metadata><manifest>"
        + manifest + "</manifest><spine>" + spine + "</spine></package>";
}

qint64 textOf(const QList<ContentChunk> &chunks)
{
    qint64 text = 0;
    for (const ContentChunk &chunk : chunks)
        text += OpenBudget::textCost(chunk);
    return text;
}

// The blocks of the chunks cut from documents whose path starts with prefix.
QList<BlockItem> blocksOf(const QList<ContentChunk> &chunks, const QString &prefix)
{
    QList<BlockItem> blocks;
    for (const ContentChunk &chunk : chunks) {
        if (chunk.id.startsWith(prefix))
            blocks.append(chunk.blocks);
    }
    return blocks;
}

// One paragraph's worth of an element's cascade, spent on an account.
Css::WorkAccount accountThatSpent(qint64 limit, qint64 units)
{
    Css::WorkAccount account(limit);
    if (account.beginElement())
        account.endElement(units);
    return account;
}

const QRegularExpression kStylesLeftOut(QStringLiteral("^Style sheet rules left out"));

} // namespace

class TestOpenBudget : public QObject
{
    Q_OBJECT

private slots:
    void styleAllowance_data();
    void styleAllowance();
    void styleWorkLeftCountsTextKeptAndAhead();
    void textEstimate_data();
    void textEstimate();
    void styledBytesOfOneElement_data();
    void styledBytesOfOneElement();
    void costlySheetCostsAtMostTheRate_data();
    void costlySheetCostsAtMostTheRate();
    void repeatedManualKeepsItsStyles();
    void runsCostWhatTheyTake_data();
    void runsCostWhatTheyTake();
    void sharedPartsCountOnceAChunk();
    void gateClosesOnAWalkPastTheBound_data();
    void gateClosesOnAWalkPastTheBound();
    void gateCountsWhatAWalkHoldsOnce();
    void gateStartsWalksInBookOrder();
};

void TestOpenBudget::styleAllowance_data()
{
    QTest::addColumn<qint64>("text");
    QTest::addColumn<qint64>("allowance");

    // A floor of 1 000 units, 10 a character, at most 500 characters kept.
    QTest::addRow("no text") << qint64(0) << qint64(1000);
    QTest::addRow("short text: the floor") << qint64(60) << qint64(1000);
    QTest::addRow("where the rate meets the floor") << qint64(100) << qint64(1000);
    QTest::addRow("longer text: the rate") << qint64(321) << qint64(3210);
    QTest::addRow("no more than sixteen times the text an open keeps")
        << qint64(10000) << qint64(80000);
}

void TestOpenBudget::styleAllowance()
{
    QFETCH(qint64, text);
    QFETCH(qint64, allowance);
    const OpenBudget budget(
        OpenBudget::kMaxInflatedBytes, 500, 1000, OpenBudget::kMaxSheetText, 10);
    QCOMPARE(budget.styleAllowance(text), allowance);
}

// The work left grows with the text kept and with the text the part about
// to be styled may add; once it ran out, no later part gets any.
void TestOpenBudget::styleWorkLeftCountsTextKeptAndAhead()
{
    OpenBudget budget(OpenBudget::kMaxInflatedBytes, 10000, 1000, OpenBudget::kMaxSheetText, 10);
    QCOMPARE(budget.styleWorkLeft(), 1000);
    QCOMPARE(budget.styleWorkLeft(300), 3000);

    budget.chargeStyleWork(accountThatSpent(3000, 2500), QStringLiteral("a"));
    // A paragraph of one run: the block and the run count as the element
    // weight of characters each.
    ContentChunk chunk;
    chunk.weight = 100;
    chunk.blocks.append(BlockItem());
    chunk.blocks.first().inlines.append(InlineItem());
    const qint64 basis = 100 + 2 * OpenBudget::kElementWeight;
    QCOMPARE(OpenBudget::styleBasis(chunk), basis);
    QList<ContentChunk> book;
    QVERIFY(budget.keep(book, {chunk}));
    QCOMPARE(budget.styleWorkSpent(), 2500);
    const qint64 left = 10 * basis - 2500;
    QCOMPARE(budget.styleWorkLeft(), left);
    QCOMPARE(budget.styleWorkLeft(100), left + 1000);

    QTest::ignoreMessage(QtWarningMsg,
        "Style sheet rules left out from \"b\" on: the book's styles take more work than an "
        "open allows");
    // Walked ahead: one that styled more than book order leaves is not
    // taken; one cut where book order would cut it too is.
    QVERIFY(!budget.takeStyleWork(
        accountThatSpent(left + 5000, left + 1001), QStringLiteral("b"), 100));
    QCOMPARE(budget.styleWorkSpent(), 2500);
    QVERIFY(
        budget.takeStyleWork(accountThatSpent(left + 1000, left + 1001), QStringLiteral("b"), 100));
    QCOMPARE(budget.styleWorkLeft(), 0);
    QCOMPARE(budget.styleWorkLeft(5000), 0);

    // A test's way to the far end of a long book.
    OpenBudget far(OpenBudget::kMaxInflatedBytes, 10000, 1000, OpenBudget::kMaxSheetText, 10);
    far.countEarlierText(4000, 4000, 39000);
    QCOMPARE(far.textLeft(), 6000);
    QCOMPARE(far.styleWorkLeft(), 1000);
}

void TestOpenBudget::textEstimate_data()
{
    QTest::addColumn<QByteArray>("markup");
    QTest::addColumn<qint64>("estimate");

    QTest::addRow("body text") << QByteArray("<html><head><title>Not shown</title></head>"
                                             "<body><p class=\"x\">Two words</p></body></html>")
                               << qint64(9);
    QTest::addRow("a run of white space counts once")
        << QByteArray("<body>\n    <p>a \t\r\n b</p>\n</body>") << qint64(4);
    QTest::addRow("sheets, scripts and comments give no text") << QByteArray(
        "<body><style type=\"text/css\">p > a { color: red }</style>"
        "<SCRIPT>if (a<b) x();</SCRIPT><!-- <p>gone</p> -->ab<styles>c</styles>"
        "</body>") << qint64(3);
    QTest::addRow("characters, not bytes")
        << QByteArray("<body>\xc3\xa9t\xc3\xa9 \xe6\x9c\xac</body>") << qint64(5);
    QTest::addRow("no body: the whole document")
        << QByteArray("<section><p>abc</p></section>") << qint64(3);
    QTest::addRow("a tag that never closes") << QByteArray("<body>ab<p class=\"") << qint64(2);
    QTest::addRow("a comment that never closes") << QByteArray("<body>ab<!-- cd") << qint64(2);
}

void TestOpenBudget::styledBytesOfOneElement_data()
{
    QTest::addColumn<QByteArray>("markup");
    QTest::addColumn<qint64>("styledBytes");

    const QByteArray styled = "<p class=\"a b\" style=\"x: 1\">t</p>";
    // Each value counted with its opening quote.
    QTest::addRow("one element, both attributes") << styled << qint64(4 + 5);
    QTest::addRow("a thousand such elements") << styled.repeated(1000) << qint64(4 + 5);
    QTest::addRow("the longest one")
        << styled + "<p class=\"" + QByteArray(5000, 'a') + "\">t</p>" << qint64(5001);
    QTest::addRow("none") << QByteArray("<p title=\"a b\">t</p>") << qint64(0);
}

// Styling splits the class and style values of one element at a time and
// lets them go: a walk holds the lists of its most styled element, however
// many others are styled, and walks of such documents fit side by side.
void TestOpenBudget::styledBytesOfOneElement()
{
    QFETCH(QByteArray, markup);
    QFETCH(qint64, styledBytes);
    QCOMPARE(OpenBudget::estimate(markup).styledBytes, styledBytes);
}

void TestOpenBudget::textEstimate()
{
    QFETCH(QByteArray, markup);
    QFETCH(qint64, estimate);
    QCOMPARE(OpenBudget::textEstimate(markup), estimate);
}

void TestOpenBudget::costlySheetCostsAtMostTheRate_data()
{
    QTest::addColumn<int>("rules"); // of the sheet, each matching every paragraph
    QTest::addColumn<bool>("cut");

    QTest::addRow("an ordinary sheet keeps its styles") << 2 << false;
    QTest::addRow("a costly sheet is cut") << 3000 << true;
}

// A sheet made to cost far more than real ones gets no more work than the
// floor, or the rate over the book's text: whatever the sheet, the open
// charges at most what the text allows, on one thread or four.
void TestOpenBudget::costlySheetCostsAtMostTheRate()
{
    QFETCH(int, rules);
    QFETCH(bool, cut);

    auto entries = std::make_shared<Entries>();
    entries->insert(QStringLiteral("META-INF/container.xml"), containerXml());
    entries->insert(QStringLiteral("OEBPS/s.css"),
        QByteArray("p { text-align: center; margin: 0 0 1em 0 }\n").repeated(rules));
    QStringList documents;
    for (int d = 0; d < 40; ++d) {
        QByteArray body;
        // Classes of their own: no paragraph shares another's style.
        for (int p = 0; p < 30; ++p)
            body += "<p class=\"p" + QByteArray::number(p) + "\">Paragraph " + QByteArray::number(p)
                + " of a document of the book.</p>";
        const QString name = QStringLiteral("d%1.xhtml").arg(d);
        documents.append(name);
        entries->insert(QStringLiteral("OEBPS/") + name,
            "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
            "<link rel=\"stylesheet\" href=\"s.css\"/></head><body>"
                + body + "</body></html>");
    }
    entries->insert(QStringLiteral("OEBPS/content.opf"), packageXml(documents));

    QList<ContentChunk> first;
    for (const int threads : {1, 4}) {
        const PoolThreads pool(threads);
        BudgetReader reader(entries);
        // A floor far below the rate's share of a book of 40 000 characters.
        constexpr qint64 kFloor = 100000;
        constexpr qint64 kRate = 64;
        reader.setOpenBudget(OpenBudget(OpenBudget::kMaxInflatedBytes, OpenBudget::kMaxTextCost,
            kFloor, OpenBudget::kMaxSheetText, kRate));
        if (cut)
            QTest::ignoreMessage(QtWarningMsg, kStylesLeftOut);
        else
            QTest::failOnWarning(kStylesLeftOut);
        QVERIFY(reader.open(QStringLiteral("long.epub")));
        const qint64 text = textOf(reader.chunks());
        QVERIFY(text > 40000);
        QVERIFY(reader.budget().styleWorkSpent() <= reader.budget().styleAllowance(text));
        // The ordinary sheet needs more than the floor: the text earns it.
        if (!cut)
            QVERIFY(reader.budget().styleWorkSpent() > kFloor);
        const QList<BlockItem> last = blocksOf(reader.chunks(), QStringLiteral("OEBPS/d39"));
        const auto paragraph = std::find_if(last.crbegin(), last.crend(),
            [](const BlockItem &block) { return !block.inlines.isEmpty(); });
        QVERIFY(paragraph != last.crend());
        QCOMPARE(paragraph->align == TextAlign::Center, !cut);
        if (threads == 1)
            first = reader.chunks();
        else
            QCOMPARE(reader.chunks(), first);
    }
}

// A book made of a real manual's pages, repeated as distinct documents past
// 40 million characters, keeps in its last copy the styles of its first.
// Made whole it would take a minute or more to open in a test; the budget is
// given instead the text of 40 million characters and the work the heaviest
// real sheets take for them, and a few copies follow.
void TestOpenBudget::repeatedManualKeepsItsStyles()
{
    VELORAN_REQUIRE_CORPUS();
    const QString manual = TestSupport::corpusPath(QStringLiteral("epub/debmake-doc.en.epub"));
    ZipByteSource zip;
    if (!zip.open(manual))
        QSKIP(qPrintable(QStringLiteral("manual not found: ") + manual));
    EpubReader spineOf([] { return std::make_unique<ZipByteSource>(); }, QStringLiteral("epub"));
    QVERIFY(spineOf.loadMetadata(manual));
    const QStringList spine = spineOf.spine();
    QVERIFY(spine.size() > 5);

    constexpr int kCopies = 3;
    auto entries = std::make_shared<Entries>();
    for (const QString &name : zip.listEntries())
        entries->insert(name, zip.readEntry(name));
    entries->insert(QStringLiteral("META-INF/container.xml"), containerXml());
    QStringList documents;
    for (int copy = 0; copy < kCopies; ++copy) {
        for (const QString &path : spine) {
            // Beside the original, so that its links and sheet resolve alike.
            const QString name = QStringLiteral("copy%1-").arg(copy) + path.section(u'/', -1);
            documents.append(name);
            entries->insert(QStringLiteral("OEBPS/") + name, entries->value(path));
        }
    }
    entries->insert(QStringLiteral("OEBPS/content.opf"), packageXml(documents));

    QTest::failOnWarning(kStylesLeftOut);
    const PoolThreads pool(4);
    BudgetReader plain(entries);
    QVERIFY(plain.open(QStringLiteral("manual.epub")));
    const qint64 text = textOf(plain.chunks());
    const qint64 work = plain.budget().styleWorkSpent();
    QVERIFY(work > text);

    // The earlier text of the manual's markup, styled at the manual's own
    // rate, or at the heaviest rate real sheets were measured to take, 57
    // units a character, when that is more.
    constexpr qint64 kEarlierText = 40 * 1000 * 1000;
    constexpr qint64 kHeaviestRealRate = 57;
    const qint64 basis = plain.budget().styleBasisKept();
    OpenBudget far;
    far.countEarlierText(kEarlierText, basis * kEarlierText / text,
        qMax(work / text, kHeaviestRealRate) * kEarlierText);
    BudgetReader farOn(entries);
    farOn.setOpenBudget(far);
    QVERIFY(farOn.open(QStringLiteral("manual.epub")));

    const QString firstCopy = QStringLiteral("OEBPS/copy0-");
    const QString lastCopy = QStringLiteral("OEBPS/copy%1-").arg(kCopies - 1);
    const QList<BlockItem> styled = blocksOf(plain.chunks(), firstCopy);
    QVERIFY(styled.size() > 400);
    QCOMPARE(blocksOf(plain.chunks(), lastCopy), styled);
    QCOMPARE(blocksOf(farOn.chunks(), firstCopy), styled);
    QCOMPARE(blocksOf(farOn.chunks(), lastCopy), styled);
}

void TestOpenBudget::runsCostWhatTheyTake_data()
{
    QTest::addColumn<QByteArray>("paragraph"); // each document's
    QTest::addColumn<bool>("cut");

    QTest::addRow("words in one run") << "<p>" + QByteArray("a ").repeated(2000) + "</p>" << false;
    QTest::addRow("a run for each word and each space between")
        << "<p>" + QByteArray("<b>a</b> ").repeated(2000) + "</p>" << true;
    QTest::addRow("a paragraph for each word") << QByteArray("<p>a</p>").repeated(2000) << true;
}

// The same characters split into runs or paragraphs cost the bytes those
// take: past the bound the book ends with a note, its text kept until then.
void TestOpenBudget::runsCostWhatTheyTake()
{
    QFETCH(QByteArray, paragraph);
    QFETCH(bool, cut);

    auto entries = std::make_shared<Entries>();
    entries->insert(QStringLiteral("META-INF/container.xml"), containerXml());
    QStringList documents;
    for (int d = 0; d < 20; ++d) {
        const QString name = QStringLiteral("d%1.xhtml").arg(d);
        documents.append(name);
        entries->insert(QStringLiteral("OEBPS/") + name,
            "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><body>" + paragraph
                + "</body></html>");
    }
    entries->insert(QStringLiteral("OEBPS/content.opf"), packageXml(documents));

    constexpr qint64 kBound = 2 * 1024 * 1024;
    QList<ContentChunk> first;
    for (const int threads : {1, 4}) {
        const PoolThreads pool(threads);
        BudgetReader reader(entries);
        reader.setOpenBudget(OpenBudget(OpenBudget::kMaxInflatedBytes, OpenBudget::kMaxTextCost,
            OpenBudget::kMaxStyleWork, OpenBudget::kMaxSheetText,
            OpenBudget::kStyleWorkPerCharacter, kBound));
        QVERIFY(reader.open(QStringLiteral("runs.epub")));
        const QList<ContentChunk> chunks = reader.chunks();
        QCOMPARE(reader.budget().exhausted(), cut);
        qint64 bytes = 0;
        for (const ContentChunk &chunk : chunks)
            bytes += OpenBudget::keptBytes(chunk);
        QVERIFY(bytes <= kBound + OpenBudget::keptBytes(chunks.constLast()));
        QCOMPARE(blocksOf(chunks, QStringLiteral("OEBPS/d0.xhtml")).isEmpty(), false);
        QCOMPARE(blocksOf(chunks, QStringLiteral("OEBPS/d19.xhtml")).isEmpty(), cut);
        if (cut) {
            const QString note = chunks.constLast().blocks.constFirst().inlines.constFirst().text;
            QVERIFY2(
                note.contains(QStringLiteral("paragraphs and runs of text take more than 2 MiB")),
                qPrintable(note));
        }
        // The same book on any number of threads.
        if (threads == 1)
            first = chunks;
        else
            QCOMPARE(chunks, first);
    }
}

void TestOpenBudget::gateClosesOnAWalkPastTheBound_data()
{
    QTest::addColumn<bool>("besideAnother"); // another walk started while it ran
    QTest::addColumn<bool>("anotherStillIn"); // and was still in flight at its close
    QTest::addColumn<bool>("alone");

    QTest::addRow("alone from its start") << false << false << true;
    QTest::addRow("another started and ended beside it") << true << false << false;
    QTest::addRow("another still in flight") << true << true << false;
}

// A walk that passed the bound closes the gate: no walk starts after it.
// It ran alone only when no other walk ran beside it at any time, for then
// what the walks made is what book order holds at that document.
void TestOpenBudget::gateClosesOnAWalkPastTheBound()
{
    QFETCH(bool, besideAnother);
    QFETCH(bool, anotherStillIn);
    QFETCH(bool, alone);
    OpenBudget budget;
    budget.measureHeapFromNow();
    WalkGate gate(budget);
    constexpr qint64 kWalk = 1024;
    const std::optional<qint64> walk = gate.enter(kWalk);
    QVERIFY(walk);
    if (besideAnother) {
        const std::optional<qint64> another = gate.enter(kWalk);
        QVERIFY(another);
        if (!anotherStillIn)
            gate.leave(*another);
    }
    QCOMPARE(gate.close(*walk), alone);
    QVERIFY(!gate.enter(kWalk));
    gate.leave(*walk);
    QVERIFY(!gate.enter(kWalk));
}

// A walk in flight that holds what it was let in for is in the measured
// memory already: a second walk fits beside it when the two fit the bound,
// and a third, which would not, waits for one of them to leave.
void TestOpenBudget::gateCountsWhatAWalkHoldsOnce()
{
    if (Heap::allocatedBytes() < 0)
        QSKIP("built with the system's malloc (VELORAN_SYSTEM_MALLOC)");
    constexpr qint64 kWalk = 64 * 1024 * 1024;
    OpenBudget budget(OpenBudget::kMaxInflatedBytes, OpenBudget::kMaxTextCost,
        OpenBudget::kMaxStyleWork, OpenBudget::kMaxSheetText, OpenBudget::kStyleWorkPerCharacter,
        OpenBudget::kMaxKeptBytes, 2 * kWalk + kWalk / 2);
    budget.measureHeapFromNow();
    WalkGate gate(budget);
    const std::optional<qint64> first = gate.enter(kWalk);
    QVERIFY(first);
    const QByteArray held(kWalk, 'x'); // the first walk's tree, on this thread
    std::optional<qint64> second;
    std::thread([&] { second = gate.enter(kWalk); }).join();
    QVERIFY2(second, "the first walk's memory was counted twice");

    std::atomic<bool> thirdIn {false};
    std::thread third([&] {
        const std::optional<qint64> place = gate.enter(kWalk);
        thirdIn = true;
        gate.leave(*place);
    });
    QTest::qWait(50);
    QVERIFY2(!thirdIn, "a third walk started past the bound");
    gate.leave(*second);
    QTRY_VERIFY(thirdIn.load());
    third.join();
    gate.leave(*first);
    QCOMPARE(held.size(), kWalk);
}

// A walk that would fit does not start while one of an earlier document
// waits for room: book order would drop it for that one. Once the earlier
// one started, the later one does too, beside it.
void TestOpenBudget::gateStartsWalksInBookOrder()
{
    if (Heap::allocatedBytes() < 0)
        QSKIP("built with the system's malloc (VELORAN_SYSTEM_MALLOC)");
    constexpr qint64 kWalk = 64 * 1024 * 1024;
    OpenBudget budget(OpenBudget::kMaxInflatedBytes, OpenBudget::kMaxTextCost,
        OpenBudget::kMaxStyleWork, OpenBudget::kMaxSheetText, OpenBudget::kStyleWorkPerCharacter,
        OpenBudget::kMaxKeptBytes, 3 * kWalk);
    budget.measureHeapFromNow();
    WalkGate gate(budget);
    const std::optional<qint64> first = gate.enter(kWalk, 0);
    QVERIFY(first);

    std::atomic<bool> largeIn {false};
    std::atomic<bool> smallIn {false};
    std::atomic<bool> release {false};
    std::thread large([&] {
        const std::optional<qint64> place = gate.enter(kWalk * 5 / 2, 1);
        largeIn = place.has_value();
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        gate.leave(*place);
    });
    // The later walk asks only once the earlier one waits.
    QTRY_COMPARE(gate.waiting(), 1);
    std::thread small([&] {
        const std::optional<qint64> place = gate.enter(kWalk / 4, 2);
        smallIn = place.has_value();
        gate.leave(*place);
    });
    bool firstLeft = false;
    const auto joined = qScopeGuard([&] {
        if (!firstLeft)
            gate.leave(*first);
        release = true;
        large.join();
        small.join();
    });
    QTRY_COMPARE(gate.waiting(), 2);
    QTest::qWait(50);
    QVERIFY2(!largeIn && !smallIn, "a later document's walk started before an earlier one");
    gate.leave(*first);
    firstLeft = true;
    QTRY_VERIFY(largeIn.load());
    QTRY_VERIFY2(smallIn.load(), "the later walk waited for the earlier one to end, not to start");
}

QTEST_GUILESS_MAIN(TestOpenBudget)
// A box, marker or image held apart costs its record once for the chunk
// however many blocks or runs share it, and each distinct one in full.
void TestOpenBudget::sharedPartsCountOnceAChunk()
{
    const auto marks = [](bool shared) {
        ContentChunk chunk;
        SharedPart<BoxStyle> box;
        for (int i = 0; i < 100; ++i) {
            BoxStyle style;
            style.marginTop = shared ? 1.0 : i + 1.0;
            if (!shared || i == 0)
                box.set(style);
            BlockItem block;
            block.type = BlockItem::ContainerStart;
            block.boxPart = box;
            chunk.blocks.append(block);
        }
        return chunk;
    };
    ContentChunk unboxed = marks(true);
    for (BlockItem &block : unboxed.blocks)
        block.boxPart = SharedPart<BoxStyle>();
    const qint64 bare = OpenBudget::keptBytes(unboxed);
    const qint64 shared = OpenBudget::keptBytes(marks(true));
    const qint64 distinct = OpenBudget::keptBytes(marks(false));
    QVERIFY(shared > bare);
    QVERIFY(shared - bare < 2 * SharedPart<BoxStyle>::kRecordBytes);
    QVERIFY(distinct - bare >= 100 * SharedPart<BoxStyle>::kRecordBytes);

    // An image counts its record and its source.
    BlockItem paragraph;
    InlineItem image;
    image.kind = InlineItem::Image;
    paragraph.inlines = {image};
    const qint64 unset = OpenBudget::keptBytes(ContentChunk {{}, {paragraph}});
    const QString source(1000, u'x');
    paragraph.inlines.first().image.set(InlineImage {source});
    QVERIFY(OpenBudget::keptBytes(ContentChunk {{}, {paragraph}}) - unset
        >= SharedPart<InlineImage>::kRecordBytes + 2000);
}

#include "tst_openbudget.moc"
