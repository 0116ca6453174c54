#include "AppObjects.h"
#include "BookFixtures.h"
#include "HttpFetch.h"
#include "ImageUrl.h"
#include "PaintImageCache.h"
#include "PoolTestSupport.h"
#include "SettingsTestFile.h"
#include "TestSupport.h"
#include "WebImageProvider.h"

#include <QDir>
#include <QFile>
#include <QQmlEngine>
#include <QQuickAsyncImageProvider>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <memory>

class tst_AppObjects : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void shutdownDropsQueuedImageReads_data();
    void shutdownDropsQueuedImageReads();
    void shutdownDropsQueuedPaintFetches_data();
    void shutdownDropsQueuedPaintFetches();
    void poolWaitCoversEveryPool_data();
    void poolWaitCoversEveryPool();
};

void tst_AppObjects::cleanup()
{
    deliverPoolResults();
}

void tst_AppObjects::shutdownDropsQueuedImageReads_data()
{
    QTest::addColumn<QString>("providerId");
    QTest::addColumn<bool>("shutDown");
    // A cover on the history page comes from the book's own provider (here
    // a folder of images); a web image from the disk cache, so no network is
    // needed to see it arrive.
    QTest::addRow("book cover, running") << "dir" << false;
    QTest::addRow("book cover, shut down") << "dir" << true;
    QTest::addRow("web image, running") << "web" << false;
    QTest::addRow("web image, shut down") << "web" << true;
}

// An image asked for while the pool is busy waits in its queue; once
// shutdown has begun nobody will see it, so it is never read.
void tst_AppObjects::shutdownDropsQueuedImageReads()
{
    QFETCH(QString, providerId);
    QFETCH(bool, shutDown);

    SettingsTestFile file;
    const AppObjects::Options options = AppObjects::isolated(file.path());
    QString id;
    if (providerId == QLatin1String("web")) {
        const QByteArray png = TestSupport::pngBytes(QSize(12, 8));
        id = QStringLiteral("https://example.invalid/cover.png");
        QVERIFY(QDir().mkpath(options.webCacheFolder));
        QFile cached(options.webCacheFolder + u'/' + WebImageProvider::cacheKey(id));
        QVERIFY(cached.open(QIODevice::WriteOnly));
        QCOMPARE(cached.write(png), png.size());
    } else {
        const QString book = file.folder() + QStringLiteral("/book-folder");
        QVERIFY(BookFixtures::writeImageFolder(book, {QSize(12, 8)}));
        id = QStringLiteral("page-001.png") + ImageUrl::querySuffix(book);
    }

    AppObjects objects(AppObjects::isolated(file.path()));
    QQmlEngine engine;
    objects.installInto(engine);
    auto *provider = static_cast<QQuickAsyncImageProvider *>(engine.imageProvider(providerId));
    QVERIFY(provider);

    std::unique_ptr<QQuickImageResponse> response;
    auto finished = std::make_shared<std::atomic_int>(0);
    {
        // Web images have a pool of their own.
        PoolBlocker blocker(
            providerId == QLatin1String("web") ? webFetchPool() : QThreadPool::globalInstance());
        response.reset(provider->requestImageResponse(id, QSize()));
        QObject::connect(
            response.get(), &QQuickImageResponse::finished, response.get(),
            [finished] { ++*finished; }, Qt::DirectConnection);
        if (shutDown)
            objects.beginShutdown();
    }
    AppObjects::waitForPoolJobs();
    // A response's finished() comes through the event loop of its thread.
    QCoreApplication::sendPostedEvents();

    QCOMPARE(finished->load(), 1);
    const std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
    QCOMPARE(texture ? texture->image().size() : QSize(), shutDown ? QSize() : QSize(12, 8));
    QCOMPARE(response->errorString().isEmpty(), !shutDown);
}

void tst_AppObjects::shutdownDropsQueuedPaintFetches_data()
{
    QTest::addColumn<bool>("shutDown");
    QTest::addRow("running") << false;
    QTest::addRow("shut down") << true;
}

// A picture in the reading view, asked for by a paint while the pool is
// busy: after shutdown has begun its fetch never reads the book.
void tst_AppObjects::shutdownDropsQueuedPaintFetches()
{
    QFETCH(bool, shutDown);

    SettingsTestFile file;
    const QString book = file.folder() + QStringLiteral("/book-folder");
    QVERIFY(BookFixtures::writeImageFolder(book, {QSize(12, 8)}));
    const QString url
        = ImageUrl::build(QStringLiteral("dir"), QStringLiteral("page-001.png"), book);

    AppObjects objects(AppObjects::isolated(file.path()));
    PaintImageCache &cache = PaintImageCache::instance();
    QSignalSpy ready(&cache, &PaintImageCache::imageReady);
    {
        // Pictures are fetched on a pool of their own.
        PoolBlocker blocker(cache.fetchPool());
        QVERIFY(cache.image(url).isNull()); // its fetch waits in the queue
        if (shutDown)
            objects.beginShutdown();
    }
    AppObjects::waitForPoolJobs();

    QCOMPARE(ready.count(), shutDown ? 0 : 1);
    if (!shutDown)
        QCOMPARE(cache.image(url).size(), QSize(12, 8));
}

namespace {

enum class Pool { None, Global, WebFetch, PaintFetch };

QThreadPool *poolOf(Pool pool)
{
    switch (pool) {
    case Pool::Global:
        return QThreadPool::globalInstance();
    case Pool::WebFetch:
        return webFetchPool();
    case Pool::PaintFetch:
        return PaintImageCache::instance().fetchPool();
    case Pool::None:
        break;
    }
    return nullptr;
}

} // namespace

void tst_AppObjects::poolWaitCoversEveryPool_data()
{
    QTest::addColumn<Pool>("first"); // where the held job runs
    QTest::addColumn<Pool>("then"); // where it starts another, once let go
    QTest::addRow("global") << Pool::Global << Pool::None;
    QTest::addRow("web fetch") << Pool::WebFetch << Pool::None;
    QTest::addRow("paint fetch") << Pool::PaintFetch << Pool::None;
    // A layout pass may start a web fetch, a paint fetch Qt's own work on
    // the global pool: a pool already waited for gets a job again.
    QTest::addRow("global, then paint fetch") << Pool::Global << Pool::PaintFetch;
    QTest::addRow("paint fetch, then global") << Pool::PaintFetch << Pool::Global;
    QTest::addRow("web fetch, then global") << Pool::WebFetch << Pool::Global;
}

// The wait that comes before objects are destroyed, in the program's
// shutdown and in tests, waits for a job on any pool, and for the jobs that
// job starts; given a deadline, it tells a job still running instead.
void tst_AppObjects::poolWaitCoversEveryPool()
{
    QFETCH(Pool, first);
    QFETCH(Pool, then);

    auto gate = std::make_shared<QSemaphore>();
    auto ended = std::make_shared<std::atomic_bool>(false);
    QThreadPool *next = poolOf(then);
    poolOf(first)->start([gate, ended, next] {
        gate->acquire();
        if (next)
            next->start([ended] { *ended = true; });
        else
            *ended = true;
    });

    QVERIFY(!AppObjects::waitForPoolJobs(QDeadlineTimer(0)));
    QCOMPARE(AppObjects::runningPoolJobs(), 1);
    gate->release();
    QVERIFY(AppObjects::waitForPoolJobs());
    QVERIFY(ended->load());
    QCOMPARE(AppObjects::runningPoolJobs(), 0);
}

QTEST_MAIN(tst_AppObjects)
#include "tst_appobjects.moc"
