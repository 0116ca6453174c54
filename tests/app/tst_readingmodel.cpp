// The reading model's positions, page numbers, per-book flags and spreads;
// the layout passes have their own test.

#include "ReadingModelFixture.h"

#include "Patience.h"
#include "PoolTestSupport.h"
#include "RowShapes.h"

#include "LayoutCost.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <limits>

using namespace ReadingTestBooks;

Q_DECLARE_METATYPE(RowShapes::Shape)

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A chunk laid out exactly `height` pixels high at the default width of 600:
// a block image of 600 x (height - 16), with 8 pixels above and below it.
ContentChunk sizedChunk(ReadingModelFixture &f, int weight, int height)
{
    const QString url = QStringLiteral("image://test/%1.png").arg(height);
    f.resolver.setSize(url, QSizeF(600, height - 16));
    ContentChunk chunk;
    chunk.blocks.append(imageParagraph(url));
    chunk.weight = weight;
    return chunk;
}

QList<ContentChunk> sizedChunks(ReadingModelFixture &f, const QList<int> &weights, int height)
{
    QList<ContentChunk> chunks;
    for (int weight : weights)
        chunks.append(sizedChunk(f, weight, height));
    return chunks;
}

// The real height of a chunk at the default metrics, its images of
// `sizes` (unsized otherwise); the model's resolver reads no size for it.
double realHeight(const ContentChunk &chunk, const QHash<QString, QSizeF> &sizes = {})
{
    LayoutParams params;
    params.contentWidth = 600;
    params.fontSize = 16;
    params.lineSpacing = 1.0;
    FakeImageResolver own;
    for (auto size = sizes.cbegin(); size != sizes.cend(); ++size)
        own.setSize(size.key(), size.value());
    return LayoutPasses::layoutRow(LayoutPasses::prepareRow(chunk, 16, &own), params).height;
}

// The rows the model announced as changed, one at a time, in order.
class ChangedRows : public QObject
{
public:
    explicit ChangedRows(ReadingModel *model)
    {
        connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &first, const QModelIndex &last) {
                for (int row = first.row(); row <= last.row(); ++row)
                    rows.append(row);
            });
    }
    QList<int> rows;
};

// The most units of the shape the model's estimate puts at or under `us`,
// once the GUI thread has met the characters of such rows (the estimate of
// glyphs it never measured comes down as earlier cases lay rows out; this
// keeps each case's verdict its own).
int unitsOfMetShapeAt(RowShapes::Shape shape, double us)
{
    for (int units = 0;;) {
        const int estimated = RowShapes::unitsEstimatedAt(shape, us, &ReadingModel::layoutCostUs);
        if (estimated == units)
            return units;
        units = estimated;
        LayoutCost::markSeen(RowShapes::make(shape, 2 * units + 1, 0));
    }
}

BookPosition position(int chunk, double offset = 0.0, bool pageShift = true, bool rtl = true)
{
    BookPosition p;
    p.chunkIndex = chunk;
    p.intraOffset = offset;
    p.pageShift = pageShift;
    p.mangaRTL = rtl;
    return p;
}

} // namespace

class tst_ReadingModel : public QObject
{
    Q_OBJECT

private slots:
    // Each case starts a turn of the event loop of its own, as a user's step
    // does: the GUI thread's frame budget is whole.
    void init() { QCoreApplication::processEvents(); }
    void initialState();
    void pageFromPosition_data();
    void pageFromPosition();
    void totalPages_data();
    void totalPages();
    void restoresSavedPosition_data();
    void restoresSavedPosition();
    void brokenSavedValuesAreNeutralised();
    void textBookSignalOrder();
    void bookSwitchedFromAHandlerStands();
    void scrollReportsSaveEveryTime();
    void reportsOutsideTheRowsAreIgnored_data();
    void reportsOutsideTheRowsAreIgnored();
    void bookColours();
    void closingTheBookRestoresDefaults();
    void textBookWithoutChunks();
    void textModeFlagsSaveTheTextPosition();

    void imageRestoreIsQueuedAndClamped();
    void staleImageRestoreIsDropped_data();
    void staleImageRestoreIsDropped();
    void imageBookWithoutPages();
    void pageQueries();
    void shiftToggleKeepsTheAnchorInView_data();
    void shiftToggleKeepsTheAnchorInView();
    void directionSavesTheShownSpread();
    void orientationRepairsAtOnce();

    void estimateRanksRowShapesAsTheyCost_data();
    void estimateRanksRowShapesAsTheyCost();
    void estimateStopsLookingOnlyPastTheBudget();
    void rowsThatFitAFrameAreLaidOutAtOnce_data();
    void rowsThatFitAFrameAreLaidOutAtOnce();
    void rowLaidOutMeanwhileKeepsItsLayout();
    void rowAwaitedIsNotTheBooksMeasurement();
    void imageSizesAreReadOnThePool_data();
    void imageSizesAreReadOnThePool();
    void shownRowIsLaidOutBeforeItsFrame_data();
    void shownRowIsLaidOutBeforeItsFrame();
    void rowsAheadOfTheViewAreLaidOutOnThePool();
    void rowsBroughtAheadAreWhatTheViewReads();
    void rowsNearTheReadingPlaceKeepTheirLayout();

    void modelTesterOverBothModes();
};

void tst_ReadingModel::initialState()
{
    ReadingModelFixture f;
    ReadingModel &m = *f.model;
    QVERIFY(!m.isTextMode());
    QVERIFY(m.isMangaMode());
    QVERIFY(!m.measuring());
    QCOMPARE(m.rowCount(), 0);
    QCOMPARE(m.totalPages(), 0);
    QCOMPARE(m.currentPage(), 0);
    QCOMPARE(m.totalPagePairs(), 0);
    QVERIFY(m.pageShift());
    QVERIFY(m.mangaRTL());
    QVERIFY(!m.useBookColours());
    QCOMPARE(m.roleNames(),
        (QHash<int, QByteArray> {{257, "content"}, {258, "layout"}, {259, "pixelHeight"}}));
}

void tst_ReadingModel::pageFromPosition_data()
{
    QTest::addColumn<QList<int>>("weights");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<double>("offset");
    QTest::addColumn<int>("page");

    // Every row is 100 pixels high.
    const QList<int> mixed {1000, 2000, 500};
    QTest::addRow("half of the second chunk: 1.11 pages in") << mixed << 1 << 50.0 << 2;
    QTest::addRow("start of the book") << mixed << 0 << 0.0 << 1;
    QTest::addRow("end of the last chunk") << mixed << 2 << 100.0 << 2;
    QTest::addRow("capped at the total") << QList<int> {1800, 1800} << 1 << 100.0 << 2;
    QTest::addRow("offset beyond the row is the whole row")
        << QList<int> {1800, 1800} << 0 << 500.0 << 2;
    QTest::addRow("negative offset is the row's top") << QList<int> {1800, 1800} << 1 << -50.0 << 2;
    QTest::addRow("NaN offset is the row's top") << QList<int> {1800, 1800} << 0 << kNaN << 1;
    QTest::addRow("no weight at all") << QList<int> {0, 0} << 1 << 100.0 << 1;
}

void tst_ReadingModel::pageFromPosition()
{
    QFETCH(QList<int>, weights);
    QFETCH(int, chunk);
    QFETCH(double, offset);
    QFETCH(int, page);

    ReadingModelFixture f;
    f.open(textBook(sizedChunks(f, weights, 100)));
    QCOMPARE(f.height(chunk), 100.0);
    f.model->setScrollPosition(chunk, offset, 0.5);
    QCOMPARE(f.model->currentPage(), page);
}

void tst_ReadingModel::totalPages_data()
{
    QTest::addColumn<QList<int>>("weights");
    QTest::addColumn<int>("total");

    QTest::addRow("1000, 2000, 500") << QList<int> {1000, 2000, 500} << 2;
    QTest::addRow("exactly two pages") << QList<int> {1800, 1800} << 2;
    QTest::addRow("one unit more") << QList<int> {1800, 1801} << 3;
    QTest::addRow("weightless chunks") << QList<int> {0, 0, 0} << 1;
    QTest::addRow("one small chunk") << QList<int> {1} << 1;
}

void tst_ReadingModel::totalPages()
{
    QFETCH(QList<int>, weights);
    QFETCH(int, total);

    ReadingModelFixture f;
    QList<ContentChunk> chunks;
    for (int w : weights) {
        chunks.append(textChunk(qMax(w, 1)));
        chunks.last().weight = w;
    }
    f.open(textBook(chunks));
    QCOMPARE(f.model->totalPages(), total);
    QCOMPARE(f.model->currentPage(), 1);
}

void tst_ReadingModel::restoresSavedPosition_data()
{
    QTest::addColumn<int>("saved");
    QTest::addColumn<int>("chunk");

    QTest::addRow("inside the book") << 4 << 4;
    QTest::addRow("beyond the last chunk") << 40 << 9;
    QTest::addRow("negative") << -3 << 0;
}

void tst_ReadingModel::restoresSavedPosition()
{
    QFETCH(int, saved);
    QFETCH(int, chunk);

    ReadingModelFixture f;
    BookPosition stored = position(saved, 12.5);
    stored.progress = 0.4;
    f.store.save(hashOf("text"), stored);
    QSignalSpy restore(f.model.get(), &ReadingModel::restoreReady);
    f.open(textBook(textChunks(10)));
    QCOMPARE(f.model->currentChunk(), chunk);
    QCOMPARE(f.model->progress(), 0.4);
    QCOMPARE(restore.size(), 1);
    QCOMPARE(restore.at(0), (QVariantList {chunk, 12.5}));
}

void tst_ReadingModel::brokenSavedValuesAreNeutralised()
{
    // QString::toDouble reads "nan" and "inf": a damaged settings file must
    // not hand them to the page arithmetic or the view.
    ReadingModelFixture f;
    const QString group = BookPositionStore::sectionKey(hashOf("text"));
    f.state().saveSection(group,
        {{QStringLiteral("chunkIndex"), 2}, {QStringLiteral("intraOffset"), QStringLiteral("nan")},
            {QStringLiteral("progress"), QStringLiteral("inf")}});
    QVERIFY(std::isnan(f.store.load(hashOf("text")).intraOffset));

    QSignalSpy restore(f.model.get(), &ReadingModel::restoreReady);
    f.open(textBook(textChunks(10, 1800)));
    QCOMPARE(restore.size(), 1);
    QCOMPARE(restore.at(0), (QVariantList {2, 0.0}));
    QCOMPARE(f.model->progress(), 0.0);
    QCOMPARE(f.model->currentPage(), 3);
}

void tst_ReadingModel::textBookSignalOrder()
{
    ReadingModelFixture f;
    SignalLog log(f.model.get());
    f.open(textBook(textChunks(3)));
    QCOMPARE(log.names,
        (QStringList {"aboutToReset", "reset", "modeChanged", "progressChanged", "pageShiftChanged",
            "mangaRTLChanged", "useBookColoursChanged", "aboutToReset", "reset",
            "totalPagesChanged", "currentPageChanged", "currentChunkChanged", "measuringChanged",
            "dataChanged(0,2)", "restoreReady(0,0)", "measuringChanged"}));
}

void tst_ReadingModel::bookSwitchedFromAHandlerStands()
{
    // A handler of the first book's announcements opens another book: the
    // first one's installation must not go on over it.
    ReadingModelFixture f;
    const std::unique_ptr<FakeReader> first = textBook(textChunks(40), hashOf("first"));
    const std::unique_ptr<FakeReader> second = textBook(textChunks(3), hashOf("second"));
    bool switched = false;
    connect(f.model.get(), &ReadingModel::progressChanged, this, [&] {
        if (!std::exchange(switched, true))
            f.model->setReader(second.get());
    });
    SignalLog log(f.model.get());
    f.model->setReader(first.get());
    QCOMPARE(f.model->rowCount(), 3);
    QCOMPARE(f.model->totalPages(), 1);
    QCOMPARE(log.only({"restoreReady"}), QStringList {"restoreReady(0,0)"});
    f.model->setScrollPosition(2, 0, 1.0);
    QCOMPARE(f.store.load(hashOf("second")).chunkIndex, 2);
    QCOMPARE(f.store.load(hashOf("first")), BookPosition());
    f.model->setReader(nullptr);
}

void tst_ReadingModel::scrollReportsSaveEveryTime()
{
    ReadingModelFixture f;
    f.open(textBook(sizedChunks(f, {1000, 2000, 500}, 100)));
    QSignalSpy progress(f.model.get(), &ReadingModel::progressChanged);
    QSignalSpy saved(f.model.get(), &ReadingModel::positionSaved);
    QSignalSpy chunk(f.model.get(), &ReadingModel::currentChunkChanged);

    f.model->setScrollPosition(1, 50, 1.7);
    f.model->setScrollPosition(1, 60, 1.7);
    QCOMPARE(f.model->progress(), 1.0);
    QCOMPARE(progress.size(), 1);
    QCOMPARE(chunk.size(), 1);
    QCOMPARE(saved.size(), 2);

    BookPosition expected = position(1, 60);
    expected.progress = 1.0;
    QCOMPARE(f.store.load(hashOf("text")), expected);

    f.model->setScrollInfo(2, 0.25);
    expected = position(2);
    expected.progress = 0.25;
    QCOMPARE(f.store.load(hashOf("text")), expected);
}

void tst_ReadingModel::reportsOutsideTheRowsAreIgnored_data()
{
    QTest::addColumn<bool>("imageBook");
    QTest::addColumn<int>("index");

    QTest::addRow("text: one past the rows") << false << 5;
    QTest::addRow("text: negative") << false << -1;
    QTest::addRow("image: one past the pages") << true << 5;
}

void tst_ReadingModel::reportsOutsideTheRowsAreIgnored()
{
    QFETCH(bool, imageBook);
    QFETCH(int, index);

    ReadingModelFixture f;
    f.open(imageBook ? portraitComic(5) : textBook(textChunks(5)));
    QSignalSpy saved(f.model.get(), &ReadingModel::positionSaved);
    QSignalSpy progress(f.model.get(), &ReadingModel::progressChanged);
    f.model->setScrollPosition(index, 10, 0.5);
    QCOMPARE(saved.size(), 0);
    QCOMPARE(progress.size(), 0);
    QCOMPARE(f.model->currentChunk(), 0);
    QCOMPARE(f.store.load(f.reader()->m_hash), BookPosition());
}

void tst_ReadingModel::bookColours()
{
    ReadingModelFixture f;
    QSignalSpy changed(f.model.get(), &ReadingModel::useBookColoursChanged);
    QSignalSpy saved(f.model.get(), &ReadingModel::positionSaved);

    // Without a book the flag changes but nothing is saved.
    f.model->setUseBookColours(true);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(saved.size(), 0);

    f.store.save(hashOf("text"), position(2, 7));
    f.open(textBook(textChunks(5)));
    QVERIFY(!f.model->useBookColours());
    changed.clear();
    f.model->setUseBookColours(true);
    f.model->setUseBookColours(true);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(saved.size(), 1);
    // Only the flag changes in the stored record.
    BookPosition expected = position(2, 7);
    expected.useBookColours = true;
    QCOMPARE(f.store.load(hashOf("text")), expected);
}

void tst_ReadingModel::closingTheBookRestoresDefaults()
{
    ReadingModelFixture f;
    BookPosition stored = position(3, 20, false, false);
    stored.progress = 0.6;
    stored.useBookColours = true;
    f.store.save(hashOf("text"), stored);
    f.open(textBook(textChunks(5)));
    QCOMPARE(f.model->rowCount(), 5);
    QVERIFY(!f.model->pageShift());

    SignalLog log(f.model.get());
    f.close();
    QVERIFY(!f.model->isTextMode());
    QCOMPARE(f.model->rowCount(), 0);
    QCOMPARE(f.model->progress(), 0.0);
    QVERIFY(f.model->pageShift());
    QVERIFY(f.model->mangaRTL());
    QVERIFY(!f.model->useBookColours());
    QCOMPARE(f.model->totalPages(), 0);
    QCOMPARE(f.model->currentPage(), 0);
    QCOMPARE(f.model->currentChunk(), 0);
    QVERIFY(log.names.contains("modeChanged"));
    QCoreApplication::processEvents();
    QCOMPARE(log.only({"restoreReady", "positionSaved"}), QStringList());
}

void tst_ReadingModel::textBookWithoutChunks()
{
    ReadingModelFixture f;
    QSignalSpy restore(f.model.get(), &ReadingModel::restoreReady);
    f.open(textBook({}));
    QVERIFY(f.model->isTextMode());
    QCOMPARE(f.model->rowCount(), 0);
    QCOMPARE(f.model->totalPages(), 0);
    QCOMPARE(f.model->currentPage(), 0);
    QVERIFY(!f.model->measuring());
    f.model->updateLayoutMetrics(500, 20, 1.2);
    QCoreApplication::processEvents();
    QCOMPARE(restore.size(), 0);
}

void tst_ReadingModel::textModeFlagsSaveTheTextPosition()
{
    ReadingModelFixture f;
    f.open(textBook(sizedChunks(f, {1800, 1800, 1800}, 100)));
    f.model->setScrollPosition(2, 40, 0.9);
    const int pages = f.model->totalPages();
    const int page = f.model->currentPage();

    f.model->setMangaLandscape(true);
    f.model->setPageShift(false, 0);
    BookPosition expected = position(2, 40, false);
    expected.progress = 0.9;
    QCOMPARE(f.store.load(hashOf("text")), expected);

    f.model->setMangaRTL(false);
    expected.mangaRTL = false;
    QCOMPARE(f.store.load(hashOf("text")), expected);
    QCOMPARE(f.model->totalPages(), pages);
    QCOMPARE(f.model->currentPage(), page);
    QCOMPARE(f.model->totalPagePairs(), 0);
    QCOMPARE(f.model->pagePair(0), QVariantList());
    QCOMPARE(f.model->imageUrlForChunk(0), QString());
    QCOMPARE(f.model->pairIndexForChunk(2), 0);
}

void tst_ReadingModel::imageRestoreIsQueuedAndClamped()
{
    ReadingModelFixture f;
    f.store.save(hashOf("comic"), position(12));
    SignalLog log(f.model.get());
    f.open(portraitComic(8));
    QCOMPARE(log.only({"restoreReady"}), QStringList());
    QCOMPARE(f.model->totalPagePairs(), 8);
    QCOMPARE(f.model->totalPages(), 8);
    QCOMPARE(f.model->currentPage(), 1);
    QCOMPARE(f.model->rowCount(), 0);
    QCOMPARE(log.names,
        (QStringList {"aboutToReset", "reset", "progressChanged", "pageShiftChanged",
            "mangaRTLChanged", "useBookColoursChanged", "totalPagePairsChanged",
            "totalPagesChanged", "currentPageChanged"}));
    QCoreApplication::processEvents();
    QCOMPARE(log.only({"restoreReady"}), QStringList {"restoreReady(7,0)"});
}

void tst_ReadingModel::staleImageRestoreIsDropped_data()
{
    QTest::addColumn<int>("next"); // 0: another comic, 1: a text book, 2: no book
    QTest::addColumn<QStringList>("restores");

    QTest::addRow("another comic") << 0 << QStringList {"restoreReady(2,0)"};
    QTest::addRow("a text book") << 1 << QStringList {"restoreReady(0,0)"};
    QTest::addRow("closed") << 2 << QStringList();
}

void tst_ReadingModel::staleImageRestoreIsDropped()
{
    QFETCH(int, next);
    QFETCH(QStringList, restores);

    ReadingModelFixture f;
    f.store.save(hashOf("first"), position(5));
    f.store.save(hashOf("second"), position(2));
    SignalLog log(f.model.get());
    f.open(portraitComic(8, hashOf("first")));
    if (next == 0)
        f.open(portraitComic(4, hashOf("second")));
    else if (next == 1)
        f.open(textBook(textChunks(3)));
    else
        f.close();
    QCoreApplication::processEvents();
    QCOMPARE(log.only({"restoreReady"}), restores);
}

void tst_ReadingModel::imageBookWithoutPages()
{
    ReadingModelFixture f;
    QSignalSpy restore(f.model.get(), &ReadingModel::restoreReady);
    f.open(imageBook({}));
    QCOMPARE(f.model->totalPages(), 0);
    QCOMPARE(f.model->totalPagePairs(), 0);
    QCOMPARE(f.model->currentPage(), 0);
    QVERIFY(restore.wait(TestSupport::kPatienceMs));
    QCOMPARE(restore.at(0), (QVariantList {0, 0.0}));
}

void tst_ReadingModel::pageQueries()
{
    ReadingModelFixture f;
    f.store.save(hashOf("comic"), position(0, 0, false));
    f.open(portraitComic(6));
    f.model->setMangaLandscape(true);
    QCOMPARE(f.model->pagePair(1), (QVariantList {1, 2}));
    QCOMPARE(f.model->pagePair(3), (QVariantList {5}));
    QCOMPARE(f.model->pagePair(4), QVariantList());
    QCOMPARE(f.model->pagePair(-1), QVariantList());
    QCOMPARE(f.model->pairIndexForChunk(4), 2);
    QCOMPARE(f.model->pairIndexForChunk(9), 0);
    QCOMPARE(f.model->imageUrlForChunk(5), f.reader()->m_pages.at(5).imageUrl);
    QCOMPARE(f.model->imageUrlForChunk(6), QString());
    QCOMPARE(f.model->imageUrlForChunk(-1), QString());

    // The page counter counts spreads.
    f.model->setScrollInfo(4, 0.66);
    QCOMPARE(f.model->currentPage(), 3);
    QCOMPARE(f.model->currentChunk(), 4);
}

void tst_ReadingModel::shiftToggleKeepsTheAnchorInView_data()
{
    QTest::addColumn<bool>("shiftBefore");
    QTest::addColumn<int>("shownPair");
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("newPair");

    // Six portrait pages in landscape: {0} {1,2} {3,4} {5} without the
    // shift, {0} {1} {2,3} {4,5} with it.
    QTest::addRow("on from {3,4}: keeps page 4") << false << 2 << 4 << 3;
    QTest::addRow("off from {4,5}: keeps page 4") << true << 3 << 4 << 2;
    QTest::addRow("on from the cover") << false << 0 << 0 << 0;
    QTest::addRow("off from {2,3}: keeps page 2") << true << 2 << 2 << 1;
    QTest::addRow("shown spread beyond the book: page 0") << false << 9 << 0 << 0;
}

void tst_ReadingModel::shiftToggleKeepsTheAnchorInView()
{
    QFETCH(bool, shiftBefore);
    QFETCH(int, shownPair);
    QFETCH(int, anchor);
    QFETCH(int, newPair);

    ReadingModelFixture f;
    f.store.save(hashOf("comic"), position(0, 0, shiftBefore));
    f.open(portraitComic(6));
    f.model->setMangaLandscape(true);
    QCoreApplication::processEvents();
    SignalLog log(f.model.get());

    f.model->setPageShift(!shiftBefore, shownPair);
    QCOMPARE(f.model->pageShift(), !shiftBefore);
    QCOMPARE(f.model->currentPage(), newPair + 1);
    QCOMPARE(f.model->pairIndexForChunk(anchor), newPair);
    QCOMPARE(f.store.load(hashOf("comic")), position(anchor, 0, !shiftBefore));
    QCOMPARE(log.only({"positionSaved", "pageShiftChanged", "pagePairsRebuilt"}),
        (QStringList {"positionSaved", "pageShiftChanged",
            QStringLiteral("pagePairsRebuilt(%1)").arg(newPair)}));

    // The same flag again changes nothing.
    log.names.clear();
    f.model->setPageShift(!shiftBefore, newPair);
    QCOMPARE(log.names, QStringList());
}

void tst_ReadingModel::directionSavesTheShownSpread()
{
    ReadingModelFixture f;
    f.open(portraitComic(6));
    f.model->setMangaLandscape(true); // {0} {1} {2,3} {4,5}
    f.model->setScrollInfo(3, 0.5);
    QCOMPARE(f.model->currentPage(), 3);
    QSignalSpy saved(f.model.get(), &ReadingModel::positionSaved);
    f.model->setMangaRTL(false);
    QCOMPARE(saved.size(), 1);
    QCOMPARE(f.store.load(hashOf("comic")).chunkIndex, 2);
    QVERIFY(!f.store.load(hashOf("comic")).mangaRTL);
    // The spreads are not rebuilt by a change of direction.
    QCOMPARE(f.model->pagePair(2), (QVariantList {2, 3}));
}

void tst_ReadingModel::orientationRepairsAtOnce()
{
    ReadingModelFixture f;
    f.open(portraitComic(6));
    f.model->setMangaLandscape(true);
    f.model->setScrollInfo(5, 1.0);
    QCOMPARE(f.model->currentPage(), 4);
    QSignalSpy pairs(f.model.get(), &ReadingModel::totalPagePairsChanged);
    QSignalSpy total(f.model.get(), &ReadingModel::totalPagesChanged);
    f.model->setMangaLandscape(false);
    QCOMPARE(pairs.size(), 1);
    QCOMPARE(total.size(), 1);
    QCOMPARE(f.model->totalPagePairs(), 6);
    QCOMPARE(f.model->totalPages(), 6);
    QCOMPARE(f.model->currentPage(), 4); // until the view reports its spread
    f.model->setMangaLandscape(false);
    QCOMPARE(pairs.size(), 1);
}

void tst_ReadingModel::estimateRanksRowShapesAsTheyCost_data()
{
    using RowShapes::Shape;
    QTest::addColumn<Shape>("dearer");
    QTest::addColumn<Shape>("cheaper");
    // Of the same length, as bench_readerview --only calibrate measures them.
    QTest::addRow("words met once, words a row repeats") << Shape::NewWords << Shape::RepeatedWords;
    QTest::addRow("combining marks, words met once") << Shape::CombiningMarks << Shape::NewWords;
    QTest::addRow("Arabic, Latin words met once") << Shape::Arabic << Shape::NewWords;
    QTest::addRow("Japanese, words met once") << Shape::Japanese << Shape::NewWords;
    QTest::addRow("words of 300 letters, words met once") << Shape::LongWords << Shape::NewWords;
    QTest::addRow("one-letter words, words a row repeats")
        << Shape::OneLetterWords << Shape::RepeatedWords;
    QTest::addRow("a span per word, words a row repeats")
        << Shape::ManySpans << Shape::RepeatedWords;
    QTest::addRow("block images, words a row repeats") << Shape::Images << Shape::RepeatedWords;
}

void tst_ReadingModel::estimateRanksRowShapesAsTheyCost()
{
    QFETCH(RowShapes::Shape, dearer);
    QFETCH(RowShapes::Shape, cheaper);
    const qint64 dear = ReadingModel::layoutCostUs(RowShapes::withCharacters(dearer, 8000));
    const qint64 cheap = ReadingModel::layoutCostUs(RowShapes::withCharacters(cheaper, 8000));
    QVERIFY2(dear > cheap, qPrintable(QStringLiteral("%1 us, %2 us").arg(dear).arg(cheap)));
}

// A row whose characters alone cost more than the budget is estimated
// without reading its text (a paragraph of millions of characters would
// hold up the GUI thread); the verdict is the one the whole estimate gives.
void tst_ReadingModel::estimateStopsLookingOnlyPastTheBudget()
{
    const qint64 budget = ReadingModel::kRowBudgetUs;
    for (const RowShapes::Shape shape : RowShapes::all()) {
        const int units
            = RowShapes::unitsEstimatedAt(shape, double(budget), [](const ContentChunk &chunk) {
                  return LayoutCost::costUs(LayoutCost::profileOf(chunk));
              });
        for (const int size : {units / 2, units, units + units / 8 + 1, units * 40}) {
            const ContentChunk row = RowShapes::make(shape, size, 0);
            const qint64 whole = LayoutCost::costUs(LayoutCost::profileOf(row));
            const qint64 model = ReadingModel::layoutCostUs(row);
            QVERIFY2((model > budget) == (whole > budget),
                qPrintable(QStringLiteral("%1 x %2: %3 us, whole %4 us")
                               .arg(RowShapes::nameOf(shape))
                               .arg(size)
                               .arg(model)
                               .arg(whole)));
            if (whole <= budget)
                QCOMPARE(model, whole);
        }
    }
    const ContentChunk huge = textChunk(2000000);
    QCOMPARE(LayoutCost::profileOf(huge, budget).newWords, 0);
    QVERIFY(LayoutCost::costUs(LayoutCost::profileOf(huge, budget)) > budget);
}

void tst_ReadingModel::rowsThatFitAFrameAreLaidOutAtOnce_data()
{
    QTest::addColumn<ContentChunk>("row");
    QTest::addColumn<bool>("atOnce");
    QTest::addRow("ordinary text, 15 000 characters") << textChunk(15000) << true;
    QTest::addRow("500 000 characters") << textChunk(500000) << false;
    // Each costly shape as big as the row budget allows, and a little bigger.
    // Images whose size is still to be read are read on the pool alone.
    for (const RowShapes::Shape shape : RowShapes::all()) {
        const int units = unitsOfMetShapeAt(shape, double(ReadingModel::kRowBudgetUs));
        QTest::addRow("%s, at the budget", RowShapes::nameOf(shape))
            << RowShapes::make(shape, units, 0) << (shape != RowShapes::Shape::Images);
        QTest::addRow("%s, past it", RowShapes::nameOf(shape))
            << RowShapes::make(shape, units + units / 8 + 1, 0) << false;
    }
}

// A row a view reads outside the window: laid out there and then with its
// real height when it fits a frame, else on the pool with the placeholder's
// height (and `measuring`) until the pool brings it. A row let in that runs
// far past its estimate (a loaded machine) is stopped there and brought by
// the pool in the same way; a row past the budget is never tried here.
void tst_ReadingModel::rowsThatFitAFrameAreLaidOutAtOnce()
{
    QFETCH(ContentChunk, row);
    QFETCH(bool, atOnce);
    QList<ContentChunk> chunks = textChunks(100);
    chunks[80] = row;
    ReadingModelFixture f;
    const double real = realHeight(row);
    QVERIFY(real > ReadingModel::kPlaceholderHeight);

    // The book's pass waits: every row outside the window is a placeholder.
    PoolBlocker blocker;
    f.open(textBook(chunks));
    QVERIFY(f.model->measuring());
    // The next turn of the event loop: the GUI thread's budget is whole.
    QCoreApplication::processEvents();
    const int overruns = FrameBudget::overruns();
    const double height = f.height(80);
    const bool stopped = FrameBudget::overruns() != overruns;
    QVERIFY2(atOnce || !stopped, "a row past the budget is never tried here");
    if (atOnce && !stopped) {
        QCOMPARE(height, real);
        QCOMPARE(f.layout(80).height, real);
        QVERIFY(!f.layout(80).lines.isEmpty());
        return;
    }
    QCOMPARE(height, ReadingModel::kPlaceholderHeight);
    QVERIFY(!f.data(80, ReadingModel::LayoutRole).isValid());
    blocker.release();
    QTRY_COMPARE_WITH_TIMEOUT(f.height(80), real, TestSupport::kPatienceMs);
    QCOMPARE(f.layout(80).height, real);
    QTRY_VERIFY_WITH_TIMEOUT(!f.model->measuring(), TestSupport::kPatienceMs);
}

// A row the step's budget sent to the pool, which the view reads again in a
// later turn, is laid out then on the GUI thread; the pool's copy, when it
// comes, changes nothing the view has (no new layout to shape and paint).
void tst_ReadingModel::rowLaidOutMeanwhileKeepsItsLayout()
{
    // Three small rows, two of them what the step has left of its budget.
    const int units
        = unitsOfMetShapeAt(RowShapes::Shape::RepeatedWords, 0.05 * double(FrameBudget::kBudgetUs));
    QList<ContentChunk> chunks = textChunks(100);
    for (int row = 80; row <= 82; ++row)
        chunks[row] = RowShapes::make(RowShapes::Shape::RepeatedWords, units, quint32(row));
    ReadingModelFixture f;
    f.open(textBook(chunks));
    f.finishPasses(); // the rows have their heights, not their layouts
    PoolBlocker blocker;
    QCoreApplication::processEvents();
    const int overruns = FrameBudget::overruns();
    // Other work of the step.
    QVERIFY(FrameBudget::take(
        FrameBudget::kBudgetUs - qint64(2.5 * double(ReadingModel::layoutCostUs(chunks[80])))));
    const bool twoLaidOut = !f.layout(80).lines.isEmpty() && !f.layout(81).lines.isEmpty();
    // A row stopped far past its estimate (a loaded machine) closes the
    // step's budget instead: the third row waits for the pool either way.
    QVERIFY2(twoLaidOut || FrameBudget::overruns() != overruns, "the step's budget holds two");
    QVERIFY2(f.layout(82).lines.isEmpty(), "the step's budget holds two");

    const int overrunsBefore = FrameBudget::overruns();
    QCoreApplication::processEvents(); // the next turn, a whole budget
    const ChunkLayout laidOut = f.layout(82);
    if (laidOut.lines.isEmpty()) {
        // Only a row stopped far past its estimate sends it to the pool.
        QVERIFY2(FrameBudget::overruns() != overrunsBefore, "the next turn lays the row out");
        blocker.release();
        QTRY_VERIFY_WITH_TIMEOUT(!f.model->measuring(), TestSupport::kPatienceMs);
        f.finishPasses();
        QVERIFY(!f.layout(82).lines.isEmpty());
        return;
    }
    ChangedRows changed(f.model.get());
    blocker.release();
    QTRY_VERIFY_WITH_TIMEOUT(!f.model->measuring(), TestSupport::kPatienceMs);
    f.finishPasses();
    QVERIFY(!changed.rows.contains(82));
    QCOMPARE(f.layout(82).lines.constData(), laidOut.lines.constData());
}

// `measuring` tells of the book's measurement and of a row a view waits
// for; `measuringBook` of the measurement alone, so that a view reading rows
// (which may start a row's job) can bind to it without changing under it.
void tst_ReadingModel::rowAwaitedIsNotTheBooksMeasurement()
{
    QList<ContentChunk> chunks = textChunks(100);
    chunks[80] = textChunk(500000);
    ReadingModelFixture f;
    PoolBlocker blocker;
    f.open(textBook(chunks));
    QVERIFY(f.model->measuring());
    QVERIFY(f.model->measuringBook());
    blocker.release();
    f.finishPasses();
    QVERIFY(!f.model->measuring());
    QVERIFY(!f.model->measuringBook());

    PoolBlocker again;
    QSignalSpy book(f.model.get(), &ReadingModel::measuringBookChanged);
    QSignalSpy any(f.model.get(), &ReadingModel::measuringChanged);
    QVERIFY(!f.data(80, ReadingModel::LayoutRole).isValid());
    QVERIFY(f.model->measuring());
    QVERIFY(!f.model->measuringBook());
    QCOMPARE(any.size(), 1);
    again.release();
    QTRY_VERIFY_WITH_TIMEOUT(!f.model->measuring(), 120000);
    QCOMPARE(any.size(), 2);
    QVERIFY(book.isEmpty());
}

void tst_ReadingModel::imageSizesAreReadOnThePool_data()
{
    QTest::addColumn<bool>("held");
    QTest::addRow("sizes still to read") << false;
    QTest::addRow("sizes held") << true;
}

// A book opened on a row of pictures whose sizes the resolver does not hold
// (a drawing sized only by rendering it whole): the GUI thread asks no size,
// and the row's text and pictures come from the pool, the place announced
// when they are there. Sizes the resolver holds cost nothing: such a row is
// laid out and announced at once.
void tst_ReadingModel::imageSizesAreReadOnThePool()
{
    QFETCH(bool, held);
    const QString drawing = QStringLiteral("image://epub/drawing.svg");
    const QString below = QStringLiteral("image://epub/below.png");
    QList<ContentChunk> chunks = textChunks(100);
    chunks[50] = chunkWithImage(drawing);
    chunks[52] = chunkWithImage(below);
    ReadingModelFixture f;
    if (held) {
        f.resolver.setSize(drawing, QSizeF(300, 200));
        f.resolver.setSize(below, QSizeF(300, 200));
    }
    f.store.save(hashOf("text"), position(50, 10.0));
    f.resolver.closeGate(drawing);
    SignalLog log(f.model.get());
    ChangedRows changed(f.model.get());
    f.open(textBook(chunks));
    QCOMPARE(
        log.only({"restoreReady"}), held ? QStringList {"restoreReady(50,10)"} : QStringList {});
    if (held) {
        f.resolver.openGate();
        QVERIFY(!f.layout(50).lines.isEmpty());
        QCOMPARE(f.layout(50).images.size(), 1);
        QCOMPARE(f.resolver.guiCalls.load(), 2);
        return;
    }
    QCOMPARE(f.resolver.guiCalls.load(), 0);
    QVERIFY(!f.data(50, ReadingModel::LayoutRole).isValid());
    QCOMPARE(f.height(50), ReadingModel::kPlaceholderHeight);
    QVERIFY(f.model->measuring());
    // The drawing is being sized on the pool; it turns out 300 x 200.
    QVERIFY(f.resolver.waitForHeldCall());
    f.resolver.setSize(drawing, QSizeF(300, 200));
    changed.rows.clear();
    f.resolver.openGate();
    QTRY_VERIFY_WITH_TIMEOUT(changed.rows.contains(50), TestSupport::kPatienceMs);
    const ChunkLayout layout = f.layout(50);
    QVERIFY(!layout.lines.isEmpty());
    QCOMPARE(layout.images.size(), 1);
    QCOMPARE(layout.height, realHeight(chunks.at(50), {{drawing, QSizeF(300, 200)}}));
    QCOMPARE(log.only({"restoreReady"}), QStringList {"restoreReady(50,10)"});
    QTRY_VERIFY_WITH_TIMEOUT(!f.model->measuring(), TestSupport::kPatienceMs);
    QVERIFY(!f.layout(52).lines.isEmpty());
    QCOMPARE(f.resolver.guiCalls.load(), 0);
}

void tst_ReadingModel::shownRowIsLaidOutBeforeItsFrame_data()
{
    QTest::addColumn<ContentChunk>("row");
    QTest::addColumn<bool>("atOnce");
    const auto estimatedAt = [](RowShapes::Shape shape, double budgets) {
        return RowShapes::make(
            shape, unitsOfMetShapeAt(shape, budgets * double(ReadingModel::kRowBudgetUs)), 0);
    };
    QTest::addRow("combining marks, 60 %% of the budget")
        << estimatedAt(RowShapes::Shape::CombiningMarks, 0.6) << true;
    // A row that would show nothing may take the turn as far as
    // FrameBudget::kMostTurnUs.
    QTest::addRow("combining marks, twice the budget")
        << estimatedAt(RowShapes::Shape::CombiningMarks, 2.0) << true;
    QTest::addRow("combining marks, seven times the budget")
        << estimatedAt(RowShapes::Shape::CombiningMarks, 7.0) << false;
    QTest::addRow("Japanese, ten times the budget")
        << estimatedAt(RowShapes::Shape::Japanese, 10.0) << false;
    QTest::addRow("2 000 000 characters") << textChunk(2000000) << false;
}

// A view about to draw a row whose job the pool has not run yet (a busy
// machine, a turn whose budget other work took): in a later turn, a row
// that would show nothing and fits what a turn may take is laid out there
// and then, and the view is told before the call returns; its job gives up
// and nothing lays the row out again. A dearer row is never laid out on the
// GUI thread: it stays the pool's, which brings it. So does a row let in
// that runs far past its estimate (a loaded machine): stopped there, it
// goes to the pool.
void tst_ReadingModel::shownRowIsLaidOutBeforeItsFrame()
{
    QFETCH(ContentChunk, row);
    QFETCH(bool, atOnce);
    QList<ContentChunk> chunks = textChunks(100);
    chunks[80] = row;
    ReadingModelFixture f;
    const double real = realHeight(row);
    f.open(textBook(chunks));
    f.finishPasses();

    PoolBlocker blocker;
    QCoreApplication::processEvents();
    // Other work of the turn: 60 % of its budget.
    QVERIFY(FrameBudget::take(qint64(0.6 * double(ReadingModel::kRowBudgetUs))));
    QVERIFY(!f.data(80, ReadingModel::LayoutRole).isValid());
    QVERIFY(f.model->measuring());
    ChangedRows changed(f.model.get());
    QSignalSpy measuring(f.model.get(), &ReadingModel::measuringChanged);
    const qint64 laidOut = LayoutPasses::counts().laidOut;
    QCoreApplication::processEvents(); // the turn of the frame that shows it
    const int overruns = FrameBudget::overruns();
    f.model->layOutShownRow(80);
    const bool stopped = FrameBudget::overruns() != overruns;
    QVERIFY2(atOnce || !stopped, "a dearer row is never tried here");
    if (!atOnce || stopped) {
        QVERIFY(changed.rows.isEmpty());
        QCOMPARE(LayoutPasses::counts().laidOut, laidOut);
        QVERIFY(f.model->measuring());
        blocker.release();
        QTRY_VERIFY_WITH_TIMEOUT(changed.rows.contains(80), 120000);
        QVERIFY(f.data(80, ReadingModel::LayoutRole).isValid());
        QVERIFY(f.height(80) > ReadingModel::kPlaceholderHeight);
        return;
    }
    QCOMPARE(changed.rows, QList<int> {80});
    const ChunkLayout shown = f.layout(80);
    QVERIFY(!shown.lines.isEmpty());
    QCOMPARE(f.height(80), real);
    QVERIFY(!f.model->measuring());
    QCOMPARE(measuring.size(), 1);
    QCOMPARE(LayoutPasses::counts().laidOut, laidOut + 1);

    blocker.release();
    deliverPoolResults();
    QCoreApplication::processEvents();
    QCOMPARE(changed.rows, QList<int> {80});
    QCOMPARE(LayoutPasses::counts().laidOut, laidOut + 1);
    QCOMPARE(f.layout(80).lines.constData(), shown.lines.constData());
}

// What the view shows tells the model where to look ahead: the rows within
// two screens beyond it, in the way it moves, are laid out on the pool and
// come back laid out; only the rows on screen (or about to be) are laid out
// on the GUI thread. `measuring` stays as it was, a heavy row among them too.
void tst_ReadingModel::rowsAheadOfTheViewAreLaidOutOnThePool()
{
    QList<ContentChunk> chunks = textChunks(200, 1000);
    chunks[110] = textChunk(200000);
    ReadingModelFixture f;
    f.open(textBook(chunks));
    f.finishPasses();
    const double rowHeight = f.height(100);
    QVERIFY(rowHeight > ReadingModel::kPlaceholderHeight);
    const double screen = 3.5 * rowHeight;
    const auto sorted = [](QList<int> rows) {
        std::sort(rows.begin(), rows.end());
        return rows;
    };

    PoolBlocker blocker;
    ChangedRows changed(f.model.get());
    const qint64 laidOut = LayoutPasses::counts().laidOut;
    f.model->setViewport(100, 0, screen);
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
    // Rows 100 to 105 are on screen or within half a screen below it; 106 to
    // 110 lie within two screens below and wait for the pool.
    const QList<int> shown {100, 101, 102, 103, 104, 105};
    QCOMPARE(changed.rows, shown);
    QCOMPARE(LayoutPasses::counts().laidOut, laidOut + shown.size());
    QVERIFY(!f.model->measuring());
    blocker.release();
    const QList<int> ahead = shown + QList<int> {106, 107, 108, 109, 110};
    QTRY_COMPARE_WITH_TIMEOUT(sorted(changed.rows), ahead, TestSupport::kPatienceMs);
    QVERIFY(!f.model->measuring());

    // Going back up: the row now on top at once, the rows above from the pool.
    changed.rows.clear();
    f.model->setViewport(99, 0.5 * rowHeight, screen);
    QCOMPARE(changed.rows, QList<int>({99}));
    QTRY_COMPARE_WITH_TIMEOUT(sorted(changed.rows), (QList<int> {92, 93, 94, 95, 96, 97, 98, 99}),
        TestSupport::kPatienceMs);
}

// A row a job ahead of the view brought is what the view then reads, and
// telling the view of the same place again starts nothing.
void tst_ReadingModel::rowsBroughtAheadAreWhatTheViewReads()
{
    ReadingModelFixture f;
    f.open(textBook(textChunks(200, 1000)));
    f.finishPasses();
    const double screen = 2.0 * f.height(100);
    ChangedRows changed(f.model.get());
    f.model->setViewport(100, 0, screen);
    QTRY_VERIFY_WITH_TIMEOUT(changed.rows.contains(105), TestSupport::kPatienceMs);
    const qint64 laidOut = LayoutPasses::counts().laidOut;
    const ChunkLayout ahead = f.layout(105);
    QVERIFY(!ahead.lines.isEmpty());
    QCOMPARE(LayoutPasses::counts().laidOut, laidOut);
    QCOMPARE(f.height(105), ahead.height);

    changed.rows.clear();
    f.model->setViewport(100, 0, screen);
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
    QVERIFY(changed.rows.isEmpty());
    QCOMPARE(f.layout(105).lines.constData(), ahead.lines.constData());
}

// Rows the reader is at, or about to see, keep their layout however many
// other rows are read meanwhile.
void tst_ReadingModel::rowsNearTheReadingPlaceKeepTheirLayout()
{
    ReadingModelFixture f;
    f.open(textBook(textChunks(400, 1000)));
    f.finishPasses();
    const ChunkLayout far = f.layout(60);
    f.model->setScrollPosition(300, 0, 0.5);
    f.model->setViewport(300, 0, 2 * f.height(300));
    // Rows below the screen come from the pool.
    for (int row = 300; row <= 304; ++row)
        QTRY_VERIFY_WITH_TIMEOUT(!f.layout(row).lines.isEmpty(), TestSupport::kPatienceMs);
    QList<ChunkLayout> near;
    for (int row = 300; row <= 304; ++row)
        near.append(f.layout(row));

    // More rows than the model keeps, far from the reading place.
    for (int row = 0; row < 400; ++row) {
        if (std::abs(row - 300) > ReadingModel::kKeepAroundReading)
            f.layout(row);
        QCoreApplication::processEvents();
    }
    for (int row = 300; row <= 304; ++row)
        QCOMPARE(f.layout(row).lines.constData(), near.at(row - 300).lines.constData());
    QVERIFY(f.layout(60).lines.constData() != far.lines.constData());
}

void tst_ReadingModel::modelTesterOverBothModes()
{
    ReadingModelFixture f;
    QAbstractItemModelTester tester(
        f.model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);

    f.open(textBook(textChunks(120)));
    f.model->setScrollPosition(40, 10, 0.3);
    f.model->updateLayoutMetrics(480, 16, 1.0, 40);
    f.model->updateLayoutMetrics(480, 22, 1.0, 40);
    QVERIFY(f.layout(100).height > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!f.model->measuring(), TestSupport::kPatienceMs);
    f.finishPasses();

    f.open(portraitComic(7));
    f.model->setMangaLandscape(true);
    f.model->setPageShift(false, 1);
    QCoreApplication::processEvents();
    QCOMPARE(f.model->rowCount(), 0);
    QCOMPARE(f.data(0, ReadingModel::ContentRole), QVariant());

    f.open(textBook(textChunks(3)));
    QCOMPARE(f.data(2, ReadingModel::ContentRole).toString(), QStringLiteral("c2"));
    QCOMPARE(f.data(3, ReadingModel::ContentRole), QVariant());
    QCOMPARE(f.data(1, Qt::DisplayRole), QVariant());
    f.close();
    QCOMPARE(f.model->rowCount(), 0);
}

QTEST_MAIN(tst_ReadingModel)
#include "tst_readingmodel.moc"
