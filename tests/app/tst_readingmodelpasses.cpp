// The reading model's layout: the window around the reading position, the
// passes on the thread pool and their generations, rows laid out on demand,
// late images, and a model that is re-entered while it calls out.

#include "FrameBudget.h"
#include "Heap.h"
#include "Patience.h"
#include "ReadingModelFixture.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

using namespace ReadingTestBooks;

namespace {

const QString kWebImage = QStringLiteral("image://web/https://example.org/late.png");

double expectedHeight(const ContentChunk &chunk, int width, int fontSize, double spacing = 1.0,
    IBookImageResolver *resolver = nullptr)
{
    LayoutParams params;
    params.contentWidth = width;
    params.fontSize = fontSize;
    params.lineSpacing = spacing;
    return ChunkLayoutEngine::layoutPreparedChunk(
        ChunkLayoutEngine::prepareChunk(chunk, fontSize, resolver), params)
        .height;
}

QList<ContentChunk> chunksWithImages(int count)
{
    QList<ContentChunk> chunks;
    for (int i = 0; i < count; ++i)
        chunks.append(chunkWithImage(QStringLiteral("image://epub/img%1.png").arg(i)));
    return chunks;
}

QStringList rowRanges(const QList<std::pair<int, int>> &ranges)
{
    QStringList names;
    for (const auto &[first, last] : ranges)
        names.append(QStringLiteral("dataChanged(%1,%2)").arg(first).arg(last));
    return names;
}

QTimer *relayoutTimer(ReadingModel &model)
{
    return model.findChild<QTimer *>();
}

} // namespace

class tst_ReadingModelPasses : public QObject
{
    Q_OBJECT

private slots:
    // Each case starts a turn of the event loop of its own, as a user's step
    // does: the GUI thread's frame budget is whole.
    void init() { QCoreApplication::processEvents(); }
    void smallBookNeedsNoPass();
    void measuredBookGivesPagesBack_data();
    void measuredBookGivesPagesBack();
    void windowAroundTheAnchor_data();
    void windowAroundTheAnchor();
    void rowsOutsideTheWindowAreLaidOutOnDemand_data();
    void rowsOutsideTheWindowAreLaidOutOnDemand();
    void laidOutRowsAreNotLaidOutAgain_data();
    void laidOutRowsAreNotLaidOutAgain();
    void eachRowIsPreparedOncePerFont_data();
    void eachRowIsPreparedOncePerFont();
    void ignoredMetrics_data();
    void ignoredMetrics();
    void passesRunOnAPoolOfOneThread();
    void widthChangesAreDebounced();
    void widthChangeLaysOutWhatTheViewShows();
    void relayoutGivesPagesBack();
    void fontChangeDropsTheQueuedRelayout();
    void widthChangeSupersedesTheMeasurement();
    void relayoutStopsForANewerWidth();
    void closingTheBookDuringAMeasurement();
    void destroyingTheModelWaitsForItsPass();
    void stopSkipsTheRestOfAStalePass();
    void readerSwappedInsideAResolverCall_data();
    void readerSwappedInsideAResolverCall();
    void lateImageLaysItsRowsOutAgain_data();
    void lateImageLaysItsRowsOutAgain();
    void failureInAPassIsContained();
    void droppedLayoutsAreMadeAgain();
};

void tst_ReadingModelPasses::smallBookNeedsNoPass()
{
    ReadingModelFixture f;
    SignalLog log(f.model.get());
    const int overrunsBefore = FrameBudget::overruns();
    f.open(textBook(textChunks(20)));
    if (FrameBudget::overruns() == overrunsBefore) {
        QCOMPARE(log.only({"measuring", "dataChanged", "restoreReady"}),
            (QStringList {
                "measuringChanged", "dataChanged(0,19)", "restoreReady(0,0)", "measuringChanged"}));
        QVERIFY(!f.model->measuring());
        f.finishPasses();
        QCOMPARE(log.only({"dataChanged"}), QStringList {"dataChanged(0,19)"});
    } else {
        // A starved core let a row run past the frame's budget: the pool
        // finished it, and the open ends when it comes.
        QTRY_VERIFY_WITH_TIMEOUT(!f.model->measuring(), TestSupport::kPatienceMs);
        f.finishPasses();
        QCOMPARE(log.only({"restoreReady"}), QStringList {"restoreReady(0,0)"});
    }
    QCOMPARE(f.height(19), expectedHeight(textChunk(400), 600, 16));
}

void tst_ReadingModelPasses::measuredBookGivesPagesBack_data()
{
    QTest::addColumn<int>("chunks");
    QTest::addColumn<bool>("pass");

    QTest::addRow("window is the whole book") << 20 << false;
    QTest::addRow("a pass lays out the rest") << 200 << true;
}

// The heap keeps freed pages while a book is measured, and gets them back
// once, when the measurement ends.
void tst_ReadingModelPasses::measuredBookGivesPagesBack()
{
    QFETCH(int, chunks);
    QFETCH(bool, pass);

    ReadingModelFixture f;
    const std::uint64_t start = Heap::releaseCount();
    f.open(textBook(textChunks(chunks)));
    QCOMPARE(f.model->measuring(), pass);
    QCOMPARE(Heap::releaseCount(), pass ? start : start + 1);

    QTRY_VERIFY_WITH_TIMEOUT(!f.model->measuring(), TestSupport::kPatienceMs);
    f.finishPasses();
    QCOMPARE(Heap::releaseCount(), start + 1);
}

void tst_ReadingModelPasses::windowAroundTheAnchor_data()
{
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");

    QTest::addRow("middle") << 100 << 95 << 125;
    QTest::addRow("start") << 0 << 0 << 25;
    QTest::addRow("near the start") << 3 << 0 << 28;
    QTest::addRow("last chunk") << 199 << 194 << 199;
}

void tst_ReadingModelPasses::windowAroundTheAnchor()
{
    QFETCH(int, anchor);
    QFETCH(int, first);
    QFETCH(int, last);

    ReadingModelFixture f;
    f.store.save(hashOf("text"), {anchor, 5.0, 0.5, true, true, false});
    SignalLog log(f.model.get());
    f.open(textBook(textChunks(200)));
    QCOMPARE(log.only({"dataChanged", "restoreReady"}),
        (rowRanges({{first, last}}) << QStringLiteral("restoreReady(%1,5)").arg(anchor)));
    QVERIFY(f.model->measuring());

    QTRY_VERIFY_WITH_TIMEOUT(!f.model->measuring(), TestSupport::kPatienceMs);
    QList<std::pair<int, int>> ranges {{first, last}};
    if (first > 0)
        ranges.append({0, first - 1});
    if (last < 199)
        ranges.append({last + 1, 199});
    f.finishPasses();
    QCOMPARE(log.only({"dataChanged"}), rowRanges(ranges));
}

void tst_ReadingModelPasses::rowsOutsideTheWindowAreLaidOutOnDemand_data()
{
    QTest::addColumn<int>("fontSize");
    QTest::addRow("book just opened") << 16;
    QTest::addRow("after a font change") << 24;
}

void tst_ReadingModelPasses::rowsOutsideTheWindowAreLaidOutOnDemand()
{
    QFETCH(int, fontSize);

    ReadingModelFixture f;
    std::unique_ptr<PoolBlocker> blocker; // the pass waits in the queue
    if (fontSize == 16) {
        blocker = std::make_unique<PoolBlocker>();
        f.open(textBook(textChunks(200)));
    } else {
        f.open(textBook(textChunks(200)));
        f.finishPasses();
        blocker = std::make_unique<PoolBlocker>();
        f.model->updateLayoutMetrics(600, fontSize, 1.0);
    }
    QVERIFY(f.model->measuring());

    // The real height at the current size, never the placeholder nor the
    // height at the old size.
    const double real = expectedHeight(textChunk(400), 600, fontSize);
    QCOMPARE(f.height(150), real);
    QCOMPARE(f.layout(150).height, real);
    blocker->release();
    QTRY_VERIFY_WITH_TIMEOUT(!f.model->measuring(), TestSupport::kPatienceMs);
    QCOMPARE(f.height(150), real);
    QCOMPARE(f.height(199), real);
}

void tst_ReadingModelPasses::laidOutRowsAreNotLaidOutAgain_data()
{
    QTest::addColumn<ContentChunk>("chunk");
    QTest::addColumn<int>("resolverCalls");

    ContentChunk image;
    image.blocks.append(imageParagraph(QStringLiteral("image://epub/only.png")));
    QTest::addRow("block image only") << image << 1;
    ContentChunk rule;
    BlockItem block;
    block.type = BlockItem::Rule;
    rule.blocks.append(block);
    QTest::addRow("rule only") << rule << 0;
    QTest::addRow("nothing at all") << ContentChunk() << 0;
    QTest::addRow("text and an image") << chunkWithImage(QStringLiteral("image://epub/a.png")) << 1;
}

void tst_ReadingModelPasses::laidOutRowsAreNotLaidOutAgain()
{
    QFETCH(ContentChunk, chunk);
    QFETCH(int, resolverCalls);

    // Row 110 lies in the window, row 150 outside it; the pass is held back
    // so that row 150 is laid out on demand.
    QList<ContentChunk> chunks = textChunks(200);
    chunks[110] = chunk;
    chunks[150] = chunk;
    ReadingModelFixture f;
    // Its picture's size is held, as once read: one still to read is the
    // pool's to read.
    f.resolver.setSize(QStringLiteral("image://epub/only.png"), QSizeF(300, 200));
    f.resolver.setSize(QStringLiteral("image://epub/a.png"), QSizeF(300, 200));
    f.store.save(hashOf("text"), {100, 0, 0, true, true, false});
    PoolBlocker blocker;
    f.open(textBook(chunks));
    QCOMPARE(f.resolver.guiCalls.load(), resolverCalls);

    const ChunkLayout inWindow = f.layout(110);
    const ChunkLayout onDemand = f.layout(150);
    QCOMPARE(f.resolver.guiCalls.load(), 2 * resolverCalls);
    for (int i = 0; i < 3; ++i) {
        for (int row : {110, 150}) {
            const ChunkLayout again = f.layout(row);
            const ChunkLayout &first = row == 110 ? inWindow : onDemand;
            QCOMPARE(f.height(row), first.height);
            // The same stored layout, not one made anew.
            QCOMPARE(again.images.constData(), first.images.constData());
            QCOMPARE(again.rules.constData(), first.rules.constData());
            QCOMPARE(again.lines.constData(), first.lines.constData());
        }
    }
    blocker.release();
    QTRY_VERIFY_WITH_TIMEOUT(!f.model->measuring(), TestSupport::kPatienceMs);
    f.layout(150);
    QCOMPARE(f.resolver.guiCalls.load(), 2 * resolverCalls);
    QCOMPARE(f.layout(150).images.constData(), onDemand.images.constData());
}

void tst_ReadingModelPasses::eachRowIsPreparedOncePerFont_data()
{
    QTest::addColumn<int>("anchor");
    QTest::addColumn<bool>("measuredFirst"); // the widths come after the whole book is laid out
    QTest::addColumn<QList<int>>("widths");
    QTest::addColumn<int>("prepared");
    QTest::addColumn<int>("laidOut");

    // 200 rows. The window (26 rows at the start, 31 in the middle) is laid
    // out at once and again at every width; the pass leaves it alone.
    QTest::addRow("opened at the start") << 0 << false << QList<int>() << 200 << 200;
    QTest::addRow("opened in the middle") << 100 << false << QList<int>() << 200 << 200;
    // The width settles in steps as the window shows (a drawer closing):
    // the book is measured once, at the last width.
    QTest::addRow("width settling as the book opens")
        << 100 << false << QList<int> {590, 580, 570, 560, 550} << 200 << 200 + 5 * 31;
    // Prepared forms are kept for a bounded set of rows only, so a relayout
    // prepares the rows outside the window again; each row is laid out once.
    QTest::addRow("new width once the book is laid out")
        << 100 << true << QList<int> {550} << 200 + 169 << 200 + 200;
}

void tst_ReadingModelPasses::eachRowIsPreparedOncePerFont()
{
    QFETCH(int, anchor);
    QFETCH(bool, measuredFirst);
    QFETCH(QList<int>, widths);
    QFETCH(int, prepared);
    QFETCH(int, laidOut);

    ReadingModelFixture f;
    f.store.save(hashOf("text"), {anchor, 0, 0, true, true, false});
    const LayoutPasses::Counts before = LayoutPasses::counts();
    f.open(textBook(textChunks(200)));
    if (measuredFirst) {
        f.finishPasses();
        QVERIFY(!f.model->measuring());
    }
    // No event loop turns between the steps, as with a drawer animating faster
    // than the pass's start.
    for (int width : widths)
        f.model->updateLayoutMetrics(width, 16, 1.0, anchor);
    QTRY_VERIFY_WITH_TIMEOUT(!relayoutTimer(*f.model)->isActive(), TestSupport::kPatienceMs);
    QTRY_VERIFY_WITH_TIMEOUT(!f.model->measuring(), TestSupport::kPatienceMs);
    f.finishPasses();

    const LayoutPasses::Counts after = LayoutPasses::counts();
    QCOMPARE(after.prepared - before.prepared, prepared);
    QCOMPARE(after.laidOut - before.laidOut, laidOut);
    // Every row is laid out at the last width: reading it lays out nothing.
    const int width = widths.isEmpty() ? 600 : widths.constLast();
    for (int row : {0, anchor, 199})
        QCOMPARE(f.height(row), expectedHeight(textChunk(400), width, 16));
    QCOMPARE(LayoutPasses::counts().laidOut, after.laidOut);
}

void tst_ReadingModelPasses::ignoredMetrics_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("fontSize");
    QTest::addColumn<double>("spacing");

    QTest::addRow("zero width") << 0 << 16 << 1.0;
    QTest::addRow("negative width") << -5 << 20 << 1.0;
    QTest::addRow("zero font size") << 500 << 0 << 1.0;
    QTest::addRow("zero spacing") << 500 << 16 << 0.0;
    QTest::addRow("negative spacing") << 500 << 16 << -1.0;
    QTest::addRow("NaN spacing") << 500 << 16 << std::numeric_limits<double>::quiet_NaN();
    QTest::addRow("unchanged") << 600 << 16 << 1.0;
    QTest::addRow("spacing off by 1e-13") << 600 << 16 << 1.0 + 1e-13;
}

void tst_ReadingModelPasses::ignoredMetrics()
{
    QFETCH(int, width);
    QFETCH(int, fontSize);
    QFETCH(double, spacing);

    ReadingModelFixture f;
    f.open(textBook(textChunks(60)));
    f.finishPasses();
    const double before = f.height(40);
    SignalLog log(f.model.get());
    f.model->updateLayoutMetrics(width, fontSize, spacing);
    QVERIFY(!relayoutTimer(*f.model)->isActive());
    f.finishPasses();
    QCOMPARE(log.names, QStringList());
    QCOMPARE(f.height(40), before);
}

void tst_ReadingModelPasses::passesRunOnAPoolOfOneThread()
{
    // One core gives a pool of one thread: the rows of a superseded pass and
    // of a new one, and everything else on the pool, share it.
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    const auto restore = qScopeGuard([pool, threads] { pool->setMaxThreadCount(threads); });
    pool->setMaxThreadCount(1);

    ReadingModelFixture f;
    f.open(textBook(textChunks(200)));
    f.model->updateLayoutMetrics(600, 20, 1.0); // a second pass while the first may run
    QTRY_VERIFY_WITH_TIMEOUT(!f.model->measuring(), TestSupport::kPatienceMs);
    f.finishPasses();
    QCOMPARE(f.height(199), expectedHeight(textChunk(400), 600, 20));
}

void tst_ReadingModelPasses::widthChangesAreDebounced()
{
    ReadingModelFixture f;
    f.store.save(hashOf("text"), {100, 0, 0, true, true, false});
    f.open(textBook(textChunks(200)));
    f.finishPasses();
    QTimer *timer = relayoutTimer(*f.model);
    QVERIFY(timer->isSingleShot());
    QCOMPARE(timer->interval(), 100);

    SignalLog log(f.model.get());
    PoolBlocker blocker;
    for (int width : {590, 580, 570, 560, 550})
        f.model->updateLayoutMetrics(width, 16, 1.0);
    QCOMPARE(log.names, QStringList(5, QStringLiteral("dataChanged(95,125)")));
    QVERIFY(timer->isActive());

    // Before the relayout has run, a row outside the window is laid out on
    // demand at the new width, not shown at an old one.
    const double narrow = expectedHeight(textChunk(400), 550, 16);
    QVERIFY(narrow != expectedHeight(textChunk(400), 600, 16));
    QCOMPARE(f.height(180), narrow);

    QTRY_VERIFY_WITH_TIMEOUT(!timer->isActive(), TestSupport::kPatienceMs);
    blocker.release();
    QTRY_COMPARE_WITH_TIMEOUT(log.names.size(), 7, TestSupport::kPatienceMs);
    f.finishPasses();
    QCOMPARE(log.names.mid(5), rowRanges({{0, 94}, {126, 199}}));
    QCOMPARE(f.height(0), narrow);
    QCOMPARE(f.height(199), narrow);
    QVERIFY(!f.model->measuring());
}

// Once the view has told what it shows, a width change lays out at once the
// rows from the anchor down that fill it, not the whole window; the
// relayout pass gives the others their heights and announces them.
void tst_ReadingModelPasses::widthChangeLaysOutWhatTheViewShows()
{
    ReadingModelFixture f;
    f.store.save(hashOf("text"), {100, 0, 0, true, true, false});
    f.open(textBook(textChunks(200)));
    f.finishPasses();
    const double screen = 3.5 * f.height(100);
    f.model->setViewport(100, 0, screen);
    const double narrow = expectedHeight(textChunk(400), 500, 16);
    const int shown = int(std::ceil(screen / narrow));
    QVERIFY(shown > 1 && shown < ReadingModel::kWindowAfter);

    SignalLog log(f.model.get());
    f.model->updateLayoutMetrics(500, 16, 1.0, 100);
    QCOMPARE(log.only({"dataChanged"}), rowRanges({{100, 100 + shown - 1}}));
    QCOMPARE(f.height(100 + shown - 1), narrow);
    QVERIFY(!f.model->measuring());

    QTRY_COMPARE_WITH_TIMEOUT(log.only({"dataChanged"}).size(), 3, TestSupport::kPatienceMs);
    f.finishPasses();
    QCOMPARE(log.only({"dataChanged"}).mid(1), rowRanges({{0, 99}, {100 + shown, 199}}));
    QCOMPARE(f.height(100 + shown), narrow);
    QCOMPARE(f.height(99), narrow);
}

// A relayout's freed pages go back, on the pool, once the reader has
// stopped resizing: the next width change would take them again.
void tst_ReadingModelPasses::relayoutGivesPagesBack()
{
    ReadingModelFixture f;
    f.open(textBook(textChunks(200)));
    QTRY_VERIFY_WITH_TIMEOUT(!f.model->measuring(), TestSupport::kPatienceMs);
    f.finishPasses();
    const std::uint64_t start = Heap::releaseCount();

    SignalLog log(f.model.get());
    f.model->updateLayoutMetrics(500, 16, 1.0, 0);
    QCOMPARE(Heap::releaseCount(), start);
    // The window, then the rows after it once the pass ends.
    QTRY_COMPARE_WITH_TIMEOUT(log.only({"dataChanged"}).size(), 2, TestSupport::kPatienceMs);
    QTRY_COMPARE_WITH_TIMEOUT(Heap::releaseCount(), start + 1, TestSupport::kPatienceMs);
}

void tst_ReadingModelPasses::fontChangeDropsTheQueuedRelayout()
{
    // Every row has an image, so the resolver's pool calls count the rows
    // the passes prepare.
    ReadingModelFixture f;
    f.store.save(hashOf("text"), {100, 0, 0, true, true, false});
    f.open(textBook(chunksWithImages(200)));
    f.finishPasses();
    f.model->setScrollPosition(100, 33, 0.5);
    f.resolver.poolCalls = 0;
    f.resolver.guiCalls = 0;

    PoolBlocker blocker;
    f.model->updateLayoutMetrics(500, 16, 1.0);
    QTimer *timer = relayoutTimer(*f.model);
    QTRY_VERIFY_WITH_TIMEOUT(
        !timer->isActive(), TestSupport::kPatienceMs); // the relayout waits in the pool's queue

    SignalLog log(f.model.get());
    f.model->updateLayoutMetrics(500, 20, 1.0);
    QCOMPARE(log.only({"restoreReady"}), QStringList {"restoreReady(100,33)"});
    QVERIFY(f.model->measuring());
    blocker.release();
    QTRY_VERIFY_WITH_TIMEOUT(!f.model->measuring(), TestSupport::kPatienceMs);
    f.finishPasses();

    // Only the measurement prepared rows, each once: the window's on the GUI
    // thread as far as the step's budget went and the rest of them on the
    // pool, then those outside the window; the stale relayout skipped them
    // all and installed nothing.
    QCOMPARE(f.resolver.guiCalls.load() + f.resolver.poolCalls.load(), 200);
    QVERIFY(f.resolver.guiCalls.load() > 0);
    const QStringList changed = log.only({"dataChanged"});
    QVERIFY(changed.size() >= 3);
    QCOMPARE(changed.first(), rowRanges({{95, 125}}).first());
    QCOMPARE(changed.mid(changed.size() - 2), rowRanges({{0, 94}, {126, 199}}));
    for (const QString &row : changed.mid(1, changed.size() - 3)) {
        const int index = QStringView(row).mid(12).split(u',').first().toInt();
        QVERIFY2(index >= 95 && index <= 125 && row == rowRanges({{index, index}}).first(),
            qPrintable(row));
    }
    QCOMPARE(f.height(10), expectedHeight(f.reader()->m_chunks.at(10), 500, 20, 1.0, &f.resolver));
}

void tst_ReadingModelPasses::widthChangeSupersedesTheMeasurement()
{
    ReadingModelFixture f;
    f.store.save(hashOf("text"), {100, 0, 0, true, true, false});
    PoolBlocker blocker;
    f.open(textBook(textChunks(200)));
    QVERIFY(f.model->measuring());

    SignalLog log(f.model.get());
    f.model->updateLayoutMetrics(450, 16, 1.0);
    QVERIFY(f.model->measuring());
    QTRY_VERIFY_WITH_TIMEOUT(
        !f.model->measuring(), TestSupport::kPatienceMs); // the relayout has started
    blocker.release();
    QTRY_COMPARE_WITH_TIMEOUT(log.only({"dataChanged"}).size(), 3, TestSupport::kPatienceMs);
    f.finishPasses();
    QCOMPARE(log.only({"dataChanged", "measuring", "restoreReady"}),
        (QStringList {"dataChanged(95,125)", "measuringChanged"}
            + rowRanges({{0, 94}, {126, 199}})));
    QCOMPARE(f.height(0), expectedHeight(textChunk(400), 450, 16));
}

void tst_ReadingModelPasses::relayoutStopsForANewerWidth()
{
    // 200 rows of 400: a pass takes them in blocks of 90 rows.
    ReadingModelFixture f;
    f.store.save(hashOf("text"), {100, 0, 0, true, true, false});
    f.open(textBook(textChunks(200)));
    f.finishPasses();
    const LayoutPasses::Counts before = LayoutPasses::counts();

    PoolBlocker blocker;
    f.model->updateLayoutMetrics(550, 16, 1.0, 100);
    QTRY_VERIFY_WITH_TIMEOUT(!relayoutTimer(*f.model)->isActive(),
        TestSupport::kPatienceMs); // its first block waits for the pool
    f.model->updateLayoutMetrics(500, 16, 1.0, 100);
    blocker.release();
    QTRY_VERIFY_WITH_TIMEOUT(!relayoutTimer(*f.model)->isActive(), TestSupport::kPatienceMs);
    f.finishPasses();

    // The relayout at 550 gave up after at most its first block; the one at
    // 500 did every row outside the window once.
    const qint64 prepared = LayoutPasses::counts().prepared - before.prepared;
    QVERIFY2(prepared >= 169 && prepared <= 90 + 169,
        qPrintable(QStringLiteral("%1 rows prepared").arg(prepared)));
    for (int row : {0, 100, 199})
        QCOMPARE(f.height(row), expectedHeight(textChunk(400), 500, 16));
}

void tst_ReadingModelPasses::closingTheBookDuringAMeasurement()
{
    ReadingModelFixture f;
    PoolBlocker blocker;
    f.open(textBook(textChunks(200)));
    QVERIFY(f.model->measuring());
    SignalLog log(f.model.get());
    f.close();
    QVERIFY(!f.model->measuring());
    QCOMPARE(log.only({"measuring"}), QStringList {"measuringChanged"});
    blocker.release();
    f.finishPasses();
    QCOMPARE(log.only({"dataChanged", "restoreReady"}), QStringList());
    QCOMPARE(f.model->rowCount(), 0);
}

void tst_ReadingModelPasses::destroyingTheModelWaitsForItsPass()
{
    ReadingModelFixture f;
    f.resolver.closeGate();
    f.open(textBook(chunksWithImages(100)));
    // The pass starts from the event loop, once the view could draw the window.
    QTRY_VERIFY_WITH_TIMEOUT(f.resolver.poolCalls.load() > 0, TestSupport::kPatienceMs);
    QVERIFY(f.resolver.waitForHeldCall());

    std::thread opener([&f] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        f.resolver.openGate();
    });
    f.model.reset();
    // Returned only once the pass had left the resolver.
    QCOMPARE(f.resolver.active.load(), 0);
    opener.join();
    QCoreApplication::processEvents(); // nothing is delivered to the gone model
}

void tst_ReadingModelPasses::stopSkipsTheRestOfAStalePass()
{
    // Quitting right after a font change: neither the superseded pass nor
    // the new one lays out the rest of a large book before returning.
    ReadingModelFixture f;
    f.resolver.closeGate();
    f.open(textBook(chunksWithImages(2000)));
    // The pass starts from the event loop, once the view could draw the window.
    QTRY_VERIFY_WITH_TIMEOUT(f.resolver.poolCalls.load() > 0, TestSupport::kPatienceMs);
    QVERIFY(f.resolver.waitForHeldCall());
    f.model->updateLayoutMetrics(600, 20, 1.0);

    f.model->stopLayoutPasses();
    QVERIFY(!f.model->measuring());
    f.resolver.openGate();
    f.model->waitForLayoutPasses();
    // At most the rows that were under way on each pool thread.
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    QVERIFY2(f.resolver.poolCalls.load() <= 2 * threads,
        qPrintable(QStringLiteral("%1 rows prepared after the stop").arg(f.resolver.poolCalls)));
    QCoreApplication::processEvents();
    QVERIFY(!f.model->measuring());
}

void tst_ReadingModelPasses::readerSwappedInsideAResolverCall_data()
{
    QTest::addColumn<bool>("whileReading");
    QTest::addRow("while the window is laid out") << false;
    QTest::addRow("while a row is read") << true;
}

void tst_ReadingModelPasses::readerSwappedInsideAResolverCall()
{
    QFETCH(bool, whileReading);

    // A web image's size may run an event loop inside the resolver, which
    // can deliver a new book to the model while it lays a row out.
    ReadingModelFixture f;
    QList<ContentChunk> first = textChunks(200);
    first[2] = chunkWithImage(QStringLiteral("image://epub/window.png"));
    first[150] = chunkWithImage(QStringLiteral("image://epub/far.png"));
    const std::unique_ptr<FakeReader> firstBook = textBook(first, hashOf("first"));
    QList<ContentChunk> second = textChunks(3);
    second[0].id = QStringLiteral("second");
    const std::unique_ptr<FakeReader> secondBook = textBook(second, hashOf("second"));
    // Sizes held, as once read: only those are asked for on the GUI thread.
    f.resolver.setSize(QStringLiteral("image://epub/window.png"), QSizeF(300, 200));
    f.resolver.setSize(QStringLiteral("image://epub/far.png"), QSizeF(300, 200));

    PoolBlocker blocker; // keeps the first book's pass from laying row 150 out
    SignalLog log(f.model.get());
    auto swap = [&](const QString &) { f.model->setReader(secondBook.get()); };
    if (whileReading) {
        f.model->setReader(firstBook.get());
        log.names.clear();
        f.resolver.onGuiCall = swap;
        QCOMPARE(f.data(150, ReadingModel::LayoutRole), QVariant());
    } else {
        f.resolver.onGuiCall = swap;
        f.model->setReader(firstBook.get());
    }
    QCOMPARE(f.model->rowCount(), 3);
    QCOMPARE(f.data(0, ReadingModel::ContentRole).toString(), QStringLiteral("second"));
    QCOMPARE(log.only({"restoreReady"}), QStringList {"restoreReady(0,0)"});
    QVERIFY(!f.model->measuring());

    blocker.release();
    f.finishPasses();
    QCOMPARE(f.model->rowCount(), 3);
    QCOMPARE(log.only({"dataChanged"}), QStringList {"dataChanged(0,2)"});
    QCOMPARE(f.height(1), expectedHeight(second.at(1), 600, 16));
}

void tst_ReadingModelPasses::lateImageLaysItsRowsOutAgain_data()
{
    QTest::addColumn<bool>("duringPass");
    QTest::addRow("after the pass") << false;
    QTest::addRow("while the pass runs") << true;
}

void tst_ReadingModelPasses::lateImageLaysItsRowsOutAgain()
{
    QFETCH(bool, duringPass);

    // Rows 2 (in the window) and 40 (laid out by the pass) show a web image
    // whose size is unknown until it arrives.
    QList<ContentChunk> chunks = textChunks(60);
    chunks[2] = chunkWithImage(kWebImage);
    chunks[40] = chunkWithImage(kWebImage);
    const QString held = QStringLiteral("image://epub/held.png");
    chunks[50] = chunkWithImage(held);
    ReadingModelFixture f;
    if (duringPass)
        f.resolver.closeGate(held); // the pass waits at row 50
    f.open(textBook(chunks));
    if (duringPass) {
        // The pass, in book order, has measured row 40 with the image
        // unknown and waits at row 50. (Row 2's own job may ask for the
        // image too, before or after it.)
        QTRY_VERIFY_WITH_TIMEOUT(f.resolver.poolCallsFor(held) > 0, TestSupport::kPatienceMs);
    } else {
        f.finishPasses();
        QCOMPARE(f.height(40), expectedHeight(chunks.at(40), 600, 16));
    }
    // Row 2's picture, its size not held, is measured on the pool too: its
    // row is there before the image arrives.
    QTRY_VERIFY_WITH_TIMEOUT(
        f.data(2, ReadingModel::LayoutRole).isValid(), TestSupport::kPatienceMs);
    const double before = expectedHeight(chunks.at(40), 600, 16);
    f.model->setScrollPosition(1, 12, 0.1);

    SignalLog log(f.model.get());
    f.resolver.arrive(kWebImage, QSizeF(400, 300));
    QTRY_COMPARE_WITH_TIMEOUT(
        log.only({"dataChanged"}), rowRanges({{2, 2}, {40, 40}}), TestSupport::kPatienceMs);
    const double after = expectedHeight(chunks.at(40), 600, 16, 1.0, &f.resolver);
    QVERIFY(after > before);
    QCOMPARE(f.height(2), after);
    QCOMPARE(f.height(40), after);

    if (duringPass) {
        f.resolver.openGate();
        QTRY_VERIFY_WITH_TIMEOUT(!f.model->measuring(), TestSupport::kPatienceMs);
        f.finishPasses();
        QCOMPARE(f.height(40), after); // the pass's older answer did not win
    }
    QCOMPARE(f.model->currentChunk(), 1);
    QCOMPARE(log.only({"restoreReady", "reset", "currentChunkChanged"}), QStringList());
}

void tst_ReadingModelPasses::failureInAPassIsContained()
{
    ReadingModelFixture f;
    f.resolver.throwOnPool = true;
    // The pass prepares every row outside the window (rows 0 to 25), each
    // failing once.
    for (int i = 26; i < 100; ++i)
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Out of memory preparing a chunk"));
    SignalLog log(f.model.get());
    f.open(textBook(chunksWithImages(100)));
    QTRY_VERIFY_WITH_TIMEOUT(!f.model->measuring(), TestSupport::kPatienceMs);
    f.finishPasses();
    QCOMPARE(f.model->rowCount(), 100);
    // The rows it could not do are laid out on the GUI thread when read.
    const ContentChunk &row60 = f.reader()->m_chunks.at(60);
    QCOMPARE(f.height(60), expectedHeight(row60, 600, 16, 1.0, &f.resolver));
    QCOMPARE(f.layout(60).height, f.height(60));
}

void tst_ReadingModelPasses::droppedLayoutsAreMadeAgain()
{
    ReadingModelFixture f;
    QList<ContentChunk> chunks;
    for (int i = 0; i < 600; ++i)
        chunks.append(textChunk(200 + i));
    f.open(textBook(chunks));
    f.finishPasses();

    // Read like a view scrolling through the whole book without reporting:
    // only a bounded number of rows keep their full layout.
    QList<ChunkLayout> read;
    for (int row = 0; row < 600; ++row) {
        read.append(f.layout(row));
        // A view reads a screen's rows in a frame, not the book in one go.
        QCoreApplication::processEvents();
    }
    for (int row : {10, 300, 599}) {
        const ChunkLayout again = f.layout(row);
        QVERIFY(again == read.at(row));
        QCOMPARE(f.height(row), read.at(row).height);
        QCOMPARE(f.height(row), expectedHeight(chunks.at(row), 600, 16));
    }
    // Row 300 was dropped and made again; row 10 lies near the reading
    // position and was kept.
    QVERIFY(f.layout(300).lines.constData() != read.at(300).lines.constData());
    QCOMPARE(f.layout(10).lines.constData(), read.at(10).lines.constData());
}

QTEST_MAIN(tst_ReadingModelPasses)
#include "tst_readingmodelpasses.moc"
