/*
 * Tests WebImageProvider with a fake fetch function and an in-memory store that count how often
 * they are used. Lookups go to memory first, then the store, then the fetch; downloads are written
 * to the store as received and decoded bodies are kept in a bounded memory cache. Further tests
 * cover scaling to a requested size, failed URLs resting for a while, concurrent asks sharing one
 * fetch, and asynchronous responses built on the webFetchPool thread pool. Jobs that block inside
 * the fetcher are held with semaphores, so the test controls exactly when they finish.
 */
#include "HttpFetch.h"
#include "HttpTestServer.h"
#include "IWebImageStorage.h"
#include "RefusalLog.h"
#include "TestSupport.h"
#include "WebImageProvider.h"

#include <QAtomicInt>
#include <QFuture>
#include <QGuiApplication>
#include <QHash>
#include <QMutex>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QtConcurrent>

namespace {

// Used both as a fetchable URL and, through cacheKey, as a storage key.
const QString kUrl = QStringLiteral("http://example.org/pics/a.png");

// A store in memory that counts what it is asked.
class CountingStorage : public IWebImageStorage
{
public:
    bool contains(const QString &key) const override
    {
        QMutexLocker locker(&m_mutex);
        // The counters are mutable so that the const methods can count too; they change only while
        // the mutex is held.
        ++containsCalls;
        return m_files.contains(key);
    }
    QByteArray read(const QString &key) const override
    {
        QMutexLocker locker(&m_mutex);
        ++readCalls;
        return m_files.value(key);
    }
    bool write(const QString &key, const QByteArray &data) override
    {
        QMutexLocker locker(&m_mutex);
        ++writeCalls;
        m_files.insert(key, data);
        return true;
    }
    // Takes a URL rather than a key and maps it with the provider's own cacheKey, so the test sees
    // exactly the entry the provider wrote.
    QByteArray file(const QString &url) const
    {
        QMutexLocker locker(&m_mutex);
        return m_files.value(WebImageProvider::cacheKey(url));
    }
    // Seeds the store without counting, so the test's setup does not show up in calls().
    void put(const QString &url, const QByteArray &data)
    {
        QMutexLocker locker(&m_mutex);
        m_files.insert(WebImageProvider::cacheKey(url), data);
    }
    // Sum of all three counters, used to prove that a path touched the store not at all.
    int calls() const { return containsCalls + readCalls + writeCalls; }

    mutable int containsCalls = 0;
    mutable int readCalls = 0;
    int writeCalls = 0;

private:
    mutable QMutex m_mutex;
    QHash<QString, QByteArray> m_files;
};

// A network that answers from a table and counts the requests.
class FakeNetwork
{
public:
    // The returned function captures this by pointer, so the FakeNetwork must outlive every
    // provider that uses it.
    WebImageProvider::FetchFunction function()
    {
        return [this](const QString &url) {
            // Counted before the lock and even for unknown URLs, so failed requests are counted as
            // well.
            requests.ref();
            QMutexLocker locker(&m_mutex);
            // An unknown URL yields an empty body, which the provider treats as a failed download.
            return m_bodies.value(url);
        };
    }
    void serve(const QString &url, const QByteArray &body)
    {
        QMutexLocker locker(&m_mutex);
        m_bodies.insert(url, body);
    }

    // Atomic because the provider may call the fetch from pool threads.
    QAtomicInt requests;

private:
    QMutex m_mutex;
    QHash<QString, QByteArray> m_bodies;
};

} // namespace

class TestWebImageProvider : public QObject
{
    Q_OBJECT

private slots:
    void emptyUrlTouchesNothing();
    void searchOrder();
    void scaling_data();
    void scaling();
    void undecodableBodyNotStored();
    void corruptDiskCopyReplaced();
    void memoryOnlyWithoutStorage();
    void failedUrlRests();
    void concurrentAsksShareOneFetch();
    void memoryBoundedLeastRecentlyUsedFirst();
    void cachedImageNeverFetches();
    void warmup();
    void warmupPrefixIsAnOrdinaryId();
    void requestRunsOnThePool();
    void destructorWaitsForJobs();
    void emptyFetcherIsTheGuardedDefault();
};

void TestWebImageProvider::emptyUrlTouchesNothing()
{
    auto storage = std::make_shared<CountingStorage>();
    FakeNetwork network;
    WebImageProvider provider(storage, network.function());
    // A null QString is rejected before any lookup: neither the store nor the network may be
    // asked.
    QVERIFY(provider.fetchImage(QString(), QSize()).isNull());
    QCOMPARE(storage->calls(), 0);
    QCOMPARE(network.requests.loadRelaxed(), 0);
}

void TestWebImageProvider::searchOrder()
{
    auto storage = std::make_shared<CountingStorage>();
    FakeNetwork network;
    const QByteArray png = TestSupport::pngBytes(QSize(40, 20));
    network.serve(kUrl, png);
    const QString onDisk = QStringLiteral("http://example.org/on-disk.png");
    storage->put(onDisk, TestSupport::pngBytes(QSize(8, 8)));

    {
        WebImageProvider provider(storage, network.function());
        // Network: downloaded once, stored as sent.
        QCOMPARE(provider.fetchImage(kUrl, QSize()).size(), QSize(40, 20));
        QCOMPARE(network.requests.loadRelaxed(), 1);
        QCOMPARE(storage->file(kUrl), png);
        // Memory: whatever size is asked, nothing else is touched.
        const int storageCalls = storage->calls();
        // A memory hit is scaled from the kept 40 x 20 picture: fitting it in a 10 x 10 box keeps
        // the 2:1 aspect ratio, giving 10 x 5.
        QCOMPARE(provider.fetchImage(kUrl, QSize(10, 10)).size(), QSize(10, 5));
        QCOMPARE(provider.fetchImage(kUrl, QSize()).size(), QSize(40, 20));
        QCOMPARE(storage->calls(), storageCalls);
        QCOMPARE(network.requests.loadRelaxed(), 1);
        // Disk: read, not downloaded.
        QCOMPARE(provider.fetchImage(onDisk, QSize()).size(), QSize(8, 8));
        QCOMPARE(network.requests.loadRelaxed(), 1);
    }
    // A new run finds the download on disk.
    WebImageProvider next(storage, network.function());
    // The first provider is gone, so its memory cache is too; the hit must come from the store,
    // leaving the request count at one.
    QCOMPARE(next.fetchImage(kUrl, QSize()).size(), QSize(40, 20));
    QCOMPARE(network.requests.loadRelaxed(), 1);
}

void TestWebImageProvider::scaling_data()
{
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("result");
    // Zero or negative sizes mean no scaling, so the 400 x 200 source comes back unchanged.
    QTest::addRow("0 x 0: natural") << QSize(0, 0) << QSize(400, 200);
    QTest::addRow("-1 x -1: natural") << QSize(-1, -1) << QSize(400, 200);
    // A single given side scales the other by the aspect ratio: width 100 of 400 is a quarter, so
    // the height becomes 200 / 4 = 50.
    QTest::addRow("width only") << QSize(100, 0) << QSize(100, 50);
    QTest::addRow("height only") << QSize(0, 50) << QSize(100, 50);
    // A box is fitted with the aspect ratio kept, so width limits first: 100 x 50, not 100 x 100.
    QTest::addRow("box") << QSize(100, 100) << QSize(100, 50);
    // Fitting also enlarges: 800 / 400 doubles 200 to 400.
    QTest::addRow("larger box") << QSize(800, 800) << QSize(800, 400);
}

void TestWebImageProvider::scaling()
{
    QFETCH(QSize, requested);
    QFETCH(QSize, result);
    FakeNetwork network;
    network.serve(kUrl, TestSupport::pngBytes(QSize(400, 200)));
    // With no store the provider still scales.
    WebImageProvider provider(nullptr, network.function());
    QCOMPARE(provider.fetchImage(kUrl, requested).size(), result);
}

void TestWebImageProvider::undecodableBodyNotStored()
{
    auto storage = std::make_shared<CountingStorage>();
    FakeNetwork network;
    // The body arrives but does not decode as an image, so it must not be stored where a later run
    // would read it as a hit.
    network.serve(kUrl, "<html>not an image</html>");
    WebImageProvider provider(storage, network.function());
    QVERIFY(provider.fetchImage(kUrl, QSize()).isNull());
    QCOMPARE(storage->writeCalls, 0);
}

void TestWebImageProvider::corruptDiskCopyReplaced()
{
    auto storage = std::make_shared<CountingStorage>();
    // A stored copy that does not decode counts as a miss: the URL is downloaded again and the
    // good bytes overwrite the bad ones.
    storage->put(kUrl, "truncated");
    FakeNetwork network;
    const QByteArray png = TestSupport::pngBytes(QSize(5, 5));
    network.serve(kUrl, png);
    WebImageProvider provider(storage, network.function());
    QCOMPARE(provider.fetchImage(kUrl, QSize()).size(), QSize(5, 5));
    QCOMPARE(network.requests.loadRelaxed(), 1);
    QCOMPARE(storage->file(kUrl), png);
}

void TestWebImageProvider::memoryOnlyWithoutStorage()
{
    FakeNetwork network;
    network.serve(kUrl, TestSupport::pngBytes(QSize(5, 5)));
    {
        WebImageProvider provider(nullptr, network.function());
        QVERIFY(!provider.fetchImage(kUrl, QSize()).isNull());
        QVERIFY(!provider.fetchImage(kUrl, QSize()).isNull());
        QCOMPARE(network.requests.loadRelaxed(), 1);
    }
    // With no store, nothing lasts beyond one provider, so a new one has to download again.
    WebImageProvider restarted(nullptr, network.function());
    QVERIFY(!restarted.fetchImage(kUrl, QSize()).isNull());
    QCOMPARE(network.requests.loadRelaxed(), 2);
}

void TestWebImageProvider::failedUrlRests()
{
    FakeNetwork network;
    WebImageProvider::Limits limits;
    // A short rest keeps the polling below quick while still proving that the block lifts on its
    // own.
    limits.retryAfterMs = 300;
    WebImageProvider provider(nullptr, network.function(), limits);

    // The URL is not served, so the fetch returns an empty body and the URL is marked as failed.
    QVERIFY(provider.fetchImage(kUrl, QSize()).isNull());
    QVERIFY(provider.failedRecently(kUrl));
    QVERIFY(provider.fetchImage(kUrl, QSize()).isNull());
    QCOMPARE(network.requests.loadRelaxed(), 1);

    // After the rest the URL is asked again, and a success is kept.
    network.serve(kUrl, TestSupport::pngBytes(QSize(3, 3)));
    // Polls until the 300 ms rest has passed; only then may the URL be fetched again.
    QTRY_VERIFY_WITH_TIMEOUT(!provider.failedRecently(kUrl), TestSupport::kPatienceMs);
    QCOMPARE(provider.fetchImage(kUrl, QSize()).size(), QSize(3, 3));
    QCOMPARE(network.requests.loadRelaxed(), 2);
}

void TestWebImageProvider::concurrentAsksShareOneFetch()
{
    QSemaphore entered;
    QSemaphore gate;
    QAtomicInt requests;
    const QByteArray png = TestSupport::pngBytes(QSize(6, 4));
    // The fetcher signals its entry and then blocks on the gate, so the first ask is held inside
    // the fetch while the others arrive.
    WebImageProvider provider(nullptr, [&](const QString &) {
        requests.ref();
        entered.release();
        // Bounded wait, so a broken provider fails the test instead of hanging it.
        gate.tryAcquire(1, TestSupport::kPatienceMs);
        return png;
    });

    QList<QFuture<QSize>> asks;
    // Fifty asks on the global QtConcurrent pool, racing the first one for the same URL.
    for (int i = 0; i < 50; ++i)
        asks.append(
            QtConcurrent::run([&provider] { return provider.fetchImage(kUrl, QSize()).size(); }));
    QVERIFY(entered.tryAcquire(1, TestSupport::kPatienceMs));
    // Gives the other asks time to arrive and wait; one that comes later
    // finds the picture kept, and the fetch stays one either way.
    QTest::qWait(100);
    gate.release();
    for (QFuture<QSize> &ask : asks)
        QCOMPARE(ask.result(), QSize(6, 4));
    // Every ask got the 6 x 4 picture, yet the fetcher ran only once.
    QCOMPARE(requests.loadRelaxed(), 1);
}

void TestWebImageProvider::memoryBoundedLeastRecentlyUsedFirst()
{
    FakeNetwork network;
    const auto url = [](int i) { return QStringLiteral("http://example.org/%1.png").arg(i); };
    // Each decoded 256 x 256 picture is 256 * 256 pixels at 4 bytes, 256 KiB, so the limit below
    // holds exactly three.
    for (int i = 0; i < 4; ++i)
        network.serve(url(i), TestSupport::pngBytes(QSize(256, 256))); // 256 KiB decoded
    WebImageProvider::Limits limits;
    limits.memoryBytes = 3 * 256 * 1024;
    WebImageProvider provider(nullptr, network.function(), limits);

    for (int i = 0; i < 3; ++i)
        provider.fetchImage(url(i), QSize());
    // Touching 0 moves it ahead of 1 and 2 in recency.
    provider.fetchImage(url(0), QSize()); // 1 is now the least recently used
    // Adding a fourth exceeds the 768 KiB limit, so the least recently used entry, 1, is evicted.
    provider.fetchImage(url(3), QSize());
    QCOMPARE(network.requests.loadRelaxed(), 4);

    for (int i : {0, 2, 3})
        provider.fetchImage(url(i), QSize());
    QCOMPARE(network.requests.loadRelaxed(), 4);
    // Only 1 was evicted, so only it needs a fifth request.
    provider.fetchImage(url(1), QSize());
    QCOMPARE(network.requests.loadRelaxed(), 5);
}

void TestWebImageProvider::cachedImageNeverFetches()
{
    auto storage = std::make_shared<CountingStorage>();
    FakeNetwork network;
    network.serve(kUrl, TestSupport::pngBytes(QSize(9, 7)));
    const QString onDisk = QStringLiteral("http://example.org/on-disk.png");
    storage->put(onDisk, TestSupport::pngBytes(QSize(30, 10)));
    WebImageProvider provider(storage, network.function());

    // cachedImage and cachedImageSize look only in memory and the store; a miss returns null or
    // invalid, never triggers a fetch, and is not recorded as a failure.
    QVERIFY(provider.cachedImage(kUrl).isNull());
    QVERIFY(!provider.cachedImageSize(kUrl).isValid());
    QCOMPARE(network.requests.loadRelaxed(), 0);
    QVERIFY(!provider.failedRecently(kUrl));

    // A picture that is only in the store is read from there by both calls.
    QCOMPARE(provider.cachedImageSize(onDisk), QSize(30, 10));
    QCOMPARE(provider.cachedImage(onDisk).size(), QSize(30, 10));
    provider.fetchImage(kUrl, QSize());
    QCOMPARE(provider.cachedImageSize(kUrl), QSize(9, 7));
    QCOMPARE(network.requests.loadRelaxed(), 1);
}

void TestWebImageProvider::warmup()
{
    FakeNetwork network;
    auto storage = std::make_shared<CountingStorage>();
    WebImageProvider provider(storage, network.function());
    // The exact id "__warmup__" is a special request: no URL is fetched and nothing is looked up.
    std::unique_ptr<QQuickImageResponse> response(
        provider.requestImageResponse(QStringLiteral("__warmup__"), QSize(10, 10)));
    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    QCOMPARE(finished.count(), 0); // only after the caller has the response
    QVERIFY(finished.wait(TestSupport::kPatienceMs));
    QCOMPARE(finished.count(), 1);
    // A warm-up ends with no texture and no error.
    QCOMPARE(response->textureFactory(), nullptr);
    QCOMPARE(response->errorString(), QString());
    QCOMPARE(network.requests.loadRelaxed(), 0);
    QCOMPARE(storage->calls(), 0);
}

void TestWebImageProvider::warmupPrefixIsAnOrdinaryId()
{
    // The job waits for the spy, so that its finished() cannot come first.
    QSemaphore spying;
    QAtomicInt requests;
    // Blocks until the spy is attached, then returns an empty body so the request fails.
    WebImageProvider provider(nullptr, [&](const QString &) {
        spying.tryAcquire(1, TestSupport::kPatienceMs);
        requests.ref();
        return QByteArray();
    });
    // Only the exact id is special; with a suffix it is handled as an ordinary URL, so the fetcher
    // is called once.
    std::unique_ptr<QQuickImageResponse> response(
        provider.requestImageResponse(QStringLiteral("__warmup__x"), QSize()));
    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    spying.release();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, TestSupport::kPatienceMs);
    webFetchPool()->waitForDone(); // the job has let go of the response
    QCOMPARE(requests.loadRelaxed(), 1);
    QCOMPARE(response->textureFactory(), nullptr);
    // A failed request reports a non-empty error string.
    QVERIFY(!response->errorString().isEmpty());
}

void TestWebImageProvider::requestRunsOnThePool()
{
    QSemaphore spying;
    QThread *fetchedOn = nullptr;
    const QByteArray png = TestSupport::pngBytes(QSize(400, 200));
    // Records the thread the fetch runs on, once the spy is attached.
    WebImageProvider provider(nullptr, [&](const QString &) {
        spying.tryAcquire(1, TestSupport::kPatienceMs);
        fetchedOn = QThread::currentThread();
        return png;
    });
    std::unique_ptr<QQuickImageResponse> response(
        provider.requestImageResponse(kUrl, QSize(100, 100)));
    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    spying.release();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, TestSupport::kPatienceMs);
    webFetchPool()->waitForDone(); // the job has let go of the response
    // The fetch ran on a pool thread, not on the test's thread.
    QVERIFY(fetchedOn && fetchedOn != QThread::currentThread());
    std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
    QVERIFY(texture);
    // The 400 x 200 source fitted into a 100 x 100 box gives 100 x 50.
    QCOMPARE(texture->image().size(), QSize(100, 50));
}

void TestWebImageProvider::destructorWaitsForJobs()
{
    QSemaphore entered;
    QSemaphore gate;
    // Allocated on the heap so it can be deleted on another thread while its job is still blocked
    // in the fetcher.
    auto *provider = new WebImageProvider(nullptr, [&](const QString &) {
        entered.release();
        gate.tryAcquire(1, TestSupport::kPatienceMs);
        return TestSupport::pngBytes(QSize(2, 2));
    });
    std::unique_ptr<QQuickImageResponse> response(provider->requestImageResponse(kUrl, QSize()));
    QVERIFY(entered.tryAcquire(1, TestSupport::kPatienceMs));

    // Deleting on a pool thread leaves the test's thread free to observe that the destructor
    // blocks.
    QFuture<void> destroyed = QtConcurrent::run([provider] { delete provider; });
    // A fixed wait, only to show that the destructor does not return early.
    QTest::qWait(200);
    // The job is still held at the gate, so the destructor must still be waiting.
    QVERIFY(!destroyed.isFinished());
    gate.release();
    destroyed.waitForFinished();
    webFetchPool()->waitForDone(); // the job has let go of the response
}

void TestWebImageProvider::emptyFetcherIsTheGuardedDefault()
{
    // The default fetch refuses this machine: nothing reaches the server.
    HttpTestServer server;
    const RefusalLog log;
    // An empty FetchFunction makes the provider use its default fetch.
    WebImageProvider provider(nullptr, {});
    QVERIFY(provider.fetchImage(server.url(QStringLiteral("/png/2x2")), QSize()).isNull());
    QCOMPARE(server.totalRequests(), 0);
    // The refusal of the loopback host is recorded exactly once, while the server saw no request.
    QCOMPARE(RefusalLog::count(QStringLiteral("127.0.0.1")), 1);
}

QTEST_MAIN(TestWebImageProvider)
#include "tst_webimageprovider.moc"
