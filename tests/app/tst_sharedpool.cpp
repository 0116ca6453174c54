// The global thread pool shared by jobs of every priority: book loads (1),
// layout passes (0) and history metadata (-1) started over and over while
// the pool's threads go idle between them, as a reader resizing the window
// and switching books while the history fills in. The program's own objects,
// wired as at start-up; whatever the storm did, the last book ends up open
// and laid out at the last metrics.

#include "AppObjects.h"
#include "Book.h"
#include "BookFixtures.h"
#include "ChunkLayoutEngine.h"
#include "HistoryModel.h"
#include "Patience.h"
#include "PoolTestSupport.h"
#include "ReadingModel.h"
#include "SettingsTestFile.h"

#include <QTest>
#include <QTimer>

#include <memory>

namespace {

constexpr int kBooks = 5;
// Steps of the storm: a count, not a time, so that a slow machine makes
// the same storm, only slower.
constexpr int kStormSteps = 80;

double layoutHeight(const ContentChunk &chunk, int width, int fontSize)
{
    LayoutParams params;
    params.contentWidth = width;
    params.fontSize = fontSize;
    params.lineSpacing = 1.0;
    return ChunkLayoutEngine::layoutPreparedChunk(
        ChunkLayoutEngine::prepareChunk(chunk, fontSize, nullptr), params)
        .height;
}

} // namespace

class tst_SharedPool : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void passesAmongLoadsAndMetadata_data();
    void passesAmongLoadsAndMetadata();
};

void tst_SharedPool::cleanup()
{
    deliverPoolResults();
}

void tst_SharedPool::passesAmongLoadsAndMetadata_data()
{
    QTest::addColumn<int>("threads");
    QTest::addRow("one thread") << 1;
    QTest::addRow("two threads") << 2;
}

void tst_SharedPool::passesAmongLoadsAndMetadata()
{
    QFETCH(int, threads);
    deliverPoolResults(); // the pool is idle when its size changes
    PoolThreads pool(threads);

    SettingsTestFile file;
    QStringList books;
    for (int i = 0; i < kBooks; ++i) {
        books.append(file.folder() + QStringLiteral("/book-%1.txt").arg(i));
        // Long enough that every open leaves rows to a background pass.
        QVERIFY(BookFixtures::writeTextBook(books.last(), 300 + 40 * i));
    }

    {
        AppObjects objects(AppObjects::isolated(file.path()));
        Book &book = objects.book();
        ReadingModel &model = objects.readingModel();
        HistoryModel &history = objects.history();

        book.openFromPath(books.first());
        QTRY_VERIFY_WITH_TIMEOUT(book.hasBook(), TestSupport::kPatienceMs);

        int width = 600;
        int fontSize = 16;
        for (int step = 1; step <= kStormSteps; ++step) {
            // One load in flight at most, as a reader picking books.
            if (step % 8 == 0 && !book.loading())
                book.openFromPath(books.at((step / 8) % kBooks));
            // One at a time, so that the queue often holds a single one.
            history.requestMetadata(books.at(step % kBooks));
            // A font change starts a measurement at once, a width change a
            // relayout once the changes stop.
            if (step % 2 == 0)
                fontSize = fontSize == 16 ? 18 : 16;
            else
                width = 560 + (step % 5) * 10;
            model.updateLayoutMetrics(width, fontSize, 1.0);
            // Loads land, passes end and the pool's threads fall idle.
            QCoreApplication::processEvents();
        }

        // The relayout of the last width change starts once its timer has
        // fired; the passes it and the measurements started run to the end.
        QTRY_VERIFY_WITH_TIMEOUT(!book.loading(), TestSupport::kPatienceMs);
        const QTimer *relayout = model.findChild<QTimer *>();
        QVERIFY(relayout);
        QTRY_VERIFY_WITH_TIMEOUT(
            !relayout->isActive() && !model.measuring(), TestSupport::kPatienceMs);
        model.waitForLayoutPasses();
        QCoreApplication::processEvents();

        QVERIFY(book.hasBook());
        const QList<ContentChunk> chunks = book.reader()->chunks();
        QCOMPARE(model.rowCount(), chunks.size());
        QVERIFY(chunks.size() > ReadingModel::kWindowBefore + ReadingModel::kWindowAfter + 1);
        for (int row = 0; row < chunks.size(); ++row) {
            const double height
                = model.data(model.index(row), ReadingModel::PixelHeightRole).toDouble();
            QCOMPARE(height, layoutHeight(chunks.at(row), width, fontSize));
        }
        for (int row = 0; row < history.count(); ++row)
            QTRY_VERIFY_WITH_TIMEOUT(
                !history.data(history.index(row), HistoryModel::TitleRole).toString().isEmpty(),
                TestSupport::kPatienceMs);
    }
}

QTEST_MAIN(tst_SharedPool)
#include "tst_sharedpool.moc"
