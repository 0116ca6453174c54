/*
 * Tests the book image resolver against two zip books written into a temporary folder and one
 * local HTTP test server shared by every test function. Each test builds its own resolver: either
 * over counting zip sources, which record how often sources are made, opened and read, or through
 * WebSetup, which chains an HttpFetcher into a WebImageProvider and then into the resolver. Tests
 * compare reported sizes, decoded images and the server's request counts against those tallies.
 * Because the server lives for the whole test case, its request counts add up across tests. That
 * is why each web test uses its own held key or path, or reads a baseline first. cleanup() runs
 * after each test and drains both thread pools and the paint cache, so no fetch from one test
 * reaches into the next.
 */
#include "BookImageResolver.h"
#include "ChunkLayoutEngine.h"
#include "DiskWebImageStorage.h"
#include "HttpFetch.h"
#include "HttpTestServer.h"
#include "ImageUrl.h"
#include "KnuthPlassItem.h"
#include "PaintImageCache.h"
#include "PoolTestSupport.h"
#include "ReadingTestBooks.h"
#include "TestSupport.h"
#include "WebImageProvider.h"
#include "ZipByteSource.h"
#include "ZipFixture.h"

#include <QAtomicInt>
#include <QFile>
#include <QFuture>
#include <QPainter>
#include <QQuickImageResponse>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent>

namespace {

// The size the resolver reports when it cannot tell one. The layout's placeholder size for such
// images is checked separately.
const QSizeF kUnknown(-1, -1);

// What the resolver did with its byte sources.
struct SourceLog
{
    // Atomic counters, because the resolver is driven from several pool threads at once in some
    // tests. made counts every factory call, including calls that return no source.
    QAtomicInt made;
    QAtomicInt opened;
    QAtomicInt reads;
};

// Forwards every call to a real ZipByteSource and counts opens and entry reads in a shared log.
// The log is held by reference, so it must outlive every source made from it.
class CountingSource : public IByteSource
{
public:
    explicit CountingSource(SourceLog &log) : m_log(log) { }
    bool open(const QString &path) override
    {
        m_log.opened.ref();
        return m_zip.open(path);
    }
    QStringList listEntries() const override { return m_zip.listEntries(); }
    QByteArray readEntry(const QString &name) const override
    {
        m_log.reads.ref();
        return m_zip.readEntry(name);
    }
    QByteArray contentHash() const override { return m_zip.contentHash(); }

private:
    SourceLog &m_log;
    ZipByteSource m_zip;
};

// Zip sources for any provider id but "none", as the format table would.
SchemeSourceFactory countingSources(SourceLog &log)
{
    // The lambda captures the log by reference, so the factory must not outlive the SourceLog.
    return [&log](const QString &providerId) -> std::unique_ptr<IByteSource> {
        log.made.ref();
        if (providerId == QLatin1String("none"))
            return nullptr;
        return std::make_unique<CountingSource>(log);
    };
}

// The URLs that arrived, received on the test's thread.
class ArrivalLog : public QObject
{
public:
    // Using this as the connection context delivers each arrival on the log's thread, which is the
    // test thread. The urls list fills only while that thread runs its event loop, as the QTRY
    // macros do.
    explicit ArrivalLog(IBookImageResolver &resolver)
    {
        connect(resolver.arrivalNotifier(), &ImageArrivalNotifier::imageArrived, this,
            [this](const QString &url) { urls.append(url); });
    }
    QStringList urls;
};

// A resolver whose web images come from the test server.
struct WebSetup
{
    // Members are built in declaration order: sources, fetcher, provider, resolver. The provider's
    // lambda calls fetcher, and the resolver's factory counts into sources, so both must exist
    // first.
    explicit WebSetup(std::shared_ptr<IWebImageStorage> storage = nullptr)
        : fetcher(localOptions()),
          provider(std::move(storage), [this](const QString &url) { return fetcher.fetch(url); }),
          resolver(countingSources(sources), &provider)
    { }
    // Runs before any member is destroyed. It aborts network fetches and then waits for the
    // resolver's fetches, so none is still using the provider or fetcher when they go.
    ~WebSetup()
    {
        fetcher.abortAll();
        resolver.waitForWebFetches();
    }

    static HttpFetcher::Options localOptions()
    {
        HttpFetcher::Options options;
        options.silenceTimeoutMs = 60000;
        options.totalTimeoutMs = 60000;
        options.trustedHosts = {QStringLiteral("127.0.0.1")};
        return options;
    }

    SourceLog sources;
    HttpFetcher fetcher;
    WebImageProvider provider;
    BookImageResolver resolver;
};

// Prepares and lays out the chunk at a content width of 600 with the given resolver. It returns
// the rect size of the first placed image, or an invalid QSizeF when none was placed.
QSizeF laidOutImageSize(const ContentChunk &chunk, IBookImageResolver &resolver)
{
    LayoutParams params;
    params.contentWidth = 600;
    const ChunkLayout layout = ChunkLayoutEngine::layoutPreparedChunk(
        ChunkLayoutEngine::prepareChunk(chunk, 16, &resolver), params);
    return layout.images.isEmpty() ? QSizeF() : layout.images.first().rect.size();
}

// Starts fully transparent, so a pixel with nonzero alpha after painting shows that the item drew
// something there.
QImage render(KnuthPlassItem &item)
{
    QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    item.paint(&painter);
    return image;
}

} // namespace

class TestBookImageResolver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void unresolvable_data();
    void unresolvable();
    void entrySizeFromHeaderThenDecode();
    void containerReuse();
    void failedOpenForgetsTheBook();
    void undecodableEntry();

    void layoutDoesNotWaitForTheNetwork();
    void paintDoesNotWaitForTheNetwork();
    void pictureArrivesInPaint();
    void fiftyAsksOneRequest();
    void failedWebImageNotAskedAgain();
    void diskCopyAnswersAtOnce();
    void defaultProviderAfterShutdown();
    void concurrencySmoke();
    void networkWaitsStayOffTheGlobalPool_data();
    void networkWaitsStayOffTheGlobalPool();
    void stoppedWebFetchesNeverRun();

private:
    QString entryUrl(const QString &provider, const QString &entry, const QString &book) const
    {
        return ImageUrl::build(provider, entry, book);
    }

    QTemporaryDir m_dir;
    QString m_bookA;
    QString m_bookB;
    // A single server for all test functions, started before initTestCase and stopped with the
    // test object.
    HttpTestServer m_server;
};

void TestBookImageResolver::initTestCase()
{
    // Test mode points QStandardPaths at Qt's test locations, so storage that uses standard
    // folders stays out of the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    m_bookA = m_dir.filePath(QStringLiteral("comic one.cbz"));
    m_bookB = m_dir.filePath(QStringLiteral("book.epub"));
    // bad.png holds bytes that are not an image, for the undecodable cases.
    QVERIFY(ZipFixture::write(m_bookA,
        {{QStringLiteral("a.png"), TestSupport::pngBytes(QSize(30, 20))},
            {QStringLiteral("b.png"), TestSupport::pngBytes(QSize(40, 10))},
            {QStringLiteral("bad.png"), QByteArray("not a picture")}}));
    QVERIFY(ZipFixture::write(
        m_bookB, {{QStringLiteral("img/c.png"), TestSupport::pngBytes(QSize(12, 34))}}));
}

void TestBookImageResolver::cleanup()
{
    // Waits for both pools and for the paint cache's fetches, then clears the item's resolver, so
    // no work or pointer from a finished test outlives its resolver.
    QThreadPool::globalInstance()->waitForDone();
    webFetchPool()->waitForDone();
    KnuthPlassItem::setImageResolver(nullptr);
    PaintImageCache::instance().waitForFetches();
}

// sourcesMade is how many sources one ask makes. The test asks twice, so it expects double. URLs
// that never reach the factory expect 0.
void TestBookImageResolver::unresolvable_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("sourcesMade");

    QTest::addRow("empty") << QString() << 0;
    QTest::addRow("file icon") << QStringLiteral("image://fileicon/book.epub") << 0;
    QTest::addRow("web without a slash") << QStringLiteral("image://web") << 0;
    QTest::addRow("web of no web URL")
        << QStringLiteral("image://web/ftp://example.org/a.png") << 0;
    QTest::addRow("file path") << QStringLiteral("/home/reader/a.png") << 0;
    QTest::addRow("file URL") << QStringLiteral("file:///home/reader/a.png") << 0;
    QTest::addRow("data URL") << QStringLiteral("data:image/png;base64,iVBORw0KGgo=") << 0;
    // No book has been opened yet, so a book-less entry has no container to come from.
    QTest::addRow("entry before any book") << QStringLiteral("image://cbz/a.png") << 0;
    // The factory is called for "none" but returns null, so one source is counted per ask and
    // nothing is opened.
    QTest::addRow("unknown provider id") << ImageUrl::build(
        QStringLiteral("none"), QStringLiteral("a.png"), QStringLiteral("/x.cbz"))
                                         << 1;
    QTest::addRow("missing book") << ImageUrl::build(
        QStringLiteral("cbz"), QStringLiteral("a.png"), QStringLiteral("/no/such.cbz"))
                                  << 1;
}

void TestBookImageResolver::unresolvable()
{
    QFETCH(QString, url);
    QFETCH(int, sourcesMade);
    SourceLog log;
    BookImageResolver resolver(countingSources(log), nullptr);
    QVERIFY(resolver.resolveImage(url).isNull());
    QCOMPARE(resolver.imageSize(url), kUnknown);
    // Two asks giving twice the single count shows that nothing of a failed lookup is cached; the
    // second ask starts from the factory again.
    QCOMPARE(log.made.loadRelaxed(), 2 * sourcesMade);
    QCOMPARE(log.reads.loadRelaxed(), 0);
}

void TestBookImageResolver::entrySizeFromHeaderThenDecode()
{
    SourceLog log;
    BookImageResolver resolver(countingSources(log), nullptr);
    const QString a = entryUrl(QStringLiteral("cbz"), QStringLiteral("a.png"), m_bookA);

    QCOMPARE(resolver.imageSize(a), QSizeF(30, 20));
    QCOMPARE(resolver.imageSize(a), QSizeF(30, 20));
    // The second size ask is answered from memory: only one entry read so far.
    QCOMPARE(log.reads.loadRelaxed(), 1);
    // Only the size was kept: the pixels are read and decoded when asked for.
    QCOMPARE(resolver.resolveImage(a).size(), QSize(30, 20));
    QCOMPARE(log.reads.loadRelaxed(), 2);
    QCOMPARE(resolver.resolveImage(a).size(), QSize(30, 20));
    // After the first decode the image itself is kept, so a third read never happens.
    QCOMPARE(log.reads.loadRelaxed(), 2);
}

void TestBookImageResolver::containerReuse()
{
    SourceLog log;
    BookImageResolver resolver(countingSources(log), nullptr);
    const QString cbz = QStringLiteral("cbz");
    const QString epub = QStringLiteral("epub");
    struct Step
    {
        QString url;
        QSizeF size;
        int opened;
    };
    // opened is the running total after each step. b.png reuses bookA's container (still 1). bookB
    // under epub (2) and again under cbz (3) are separate containers. The book-less cbz URL reuses
    // the open cbz one (3), but the book-less epub URL opens again (4). Going back to bookA costs
    // another open (5), and only the repeat reuses it.
    const QList<Step> steps = {
        {entryUrl(cbz, QStringLiteral("a.png"), m_bookA), QSizeF(30, 20), 1},
        {entryUrl(cbz, QStringLiteral("b.png"), m_bookA), QSizeF(40, 10), 1},
        {entryUrl(epub, QStringLiteral("img/c.png"), m_bookB), QSizeF(12, 34), 2},
        // The same book under another provider id is another container.
        {entryUrl(cbz, QStringLiteral("img/c.png"), m_bookB), QSizeF(12, 34), 3},
        // Without its book, an entry comes from the book open now.
        {QStringLiteral("image://cbz/img/c.png"), QSizeF(12, 34), 3},
        {QStringLiteral("image://epub/img/c.png"), QSizeF(12, 34), 4},
        {entryUrl(cbz, QStringLiteral("bad.png"), m_bookA), kUnknown, 5},
        {entryUrl(cbz, QStringLiteral("bad.png"), m_bookA), kUnknown, 5},
    };
    for (const Step &step : steps) {
        QCOMPARE(resolver.imageSize(step.url), step.size);
        QCOMPARE(log.opened.loadRelaxed(), step.opened);
    }
}

// The failed open of gone.cbz is counted (2 opens in all), and a book-less URL afterwards finds no
// book. The failure takes bookA's place rather than falling back to it.
void TestBookImageResolver::failedOpenForgetsTheBook()
{
    SourceLog log;
    BookImageResolver resolver(countingSources(log), nullptr);
    QCOMPARE(resolver.imageSize(entryUrl(QStringLiteral("cbz"), QStringLiteral("a.png"), m_bookA)),
        QSizeF(30, 20));
    QCOMPARE(resolver.imageSize(entryUrl(
                 QStringLiteral("cbz"), QStringLiteral("a.png"), m_dir.filePath("gone.cbz"))),
        kUnknown);
    QCOMPARE(resolver.imageSize(QStringLiteral("image://cbz/b.png")), kUnknown);
    QCOMPARE(log.opened.loadRelaxed(), 2);
}

void TestBookImageResolver::undecodableEntry()
{
    SourceLog log;
    BookImageResolver resolver(countingSources(log), nullptr);
    const QString bad = entryUrl(QStringLiteral("cbz"), QStringLiteral("bad.png"), m_bookA);
    QCOMPARE(resolver.imageSize(bad), kUnknown);
    QVERIFY(resolver.resolveImage(bad).isNull());
    // Each failing call reads the entry again, since neither a size nor an error is remembered.
    QVERIFY(log.reads.loadRelaxed() >= 2); // nothing cached of a failure
}

// The server holds the picture until the layout has answered: a layout
// that waited for it would never answer, and its fetch would end unserved.
void TestBookImageResolver::layoutDoesNotWaitForTheNetwork()
{
    // The held key "layout" belongs to this test alone. Until release() the server keeps the
    // connection open without answering.
    WebSetup web;
    ArrivalLog arrivals(web.resolver);
    const QString path = QStringLiteral("/held/layout/png/300x150");
    const QString url = QStringLiteral("image://web/") + m_server.url(path);
    ContentChunk chunk;
    chunk.blocks = {ReadingTestBooks::imageParagraph(url)};

    // 100 x 100 is the layout's placeholder for an image of unknown size. Getting it here proves
    // layout returned without waiting for the held fetch.
    QCOMPARE(laidOutImageSize(chunk, web.resolver), QSizeF(100, 100)); // the unknown size
    QVERIFY(arrivals.urls.isEmpty());
    m_server.release(QStringLiteral("layout"));

    QTRY_COMPARE_WITH_TIMEOUT(arrivals.urls, QStringList {url}, TestSupport::kPatienceMs);
    QCOMPARE(laidOutImageSize(chunk, web.resolver), QSizeF(300, 150));
    QCOMPARE(web.resolver.resolveImage(url).size(), QSize(300, 150));
    // The second layout and the resolveImage call are served from memory: the server saw one
    // request.
    QCOMPARE(m_server.requests(path), 1);
}

void TestBookImageResolver::paintDoesNotWaitForTheNetwork()
{
    WebSetup web;
    KnuthPlassItem::setImageResolver(&web.resolver);
    QSignalSpy ready(&PaintImageCache::instance(), &PaintImageCache::imageReady);
    const QString path = QStringLiteral("/held/paint/png/10x10");
    ChunkLayout layout;
    layout.images = {PositionedImage {
        QStringLiteral("image://web/") + m_server.url(path), QRectF(40, 20, 100, 50)}};
    KnuthPlassItem item;
    item.setSize(QSizeF(200, 100));
    item.setLayout(QVariant::fromValue(layout));

    // Painted again and again while the server holds the picture.
    for (int i = 0; i < 3; ++i) {
        const QImage image = render(item);
        // x = 40 is the left edge of the image rect (40 to 140), where the missing-image outline
        // is drawn.
        QVERIFY(qAlpha(image.pixel(40, 45)) > 0); // the outline of a missing image
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requests(path), 1, TestSupport::kPatienceMs);
    // No imageReady is emitted while the answer is held.
    QVERIFY(ready.isEmpty());
    m_server.release(QStringLiteral("paint"));
    QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty(), TestSupport::kPatienceMs);
    QCOMPARE(m_server.requests(path), 1);
    // The resolver goes with the test: no fetch may still be inside it.
    KnuthPlassItem::setImageResolver(nullptr);
    PaintImageCache::instance().waitForFetches();
}

// Unlike the previous test, a pixel inside the rect stays transparent while the picture is on its
// way, and turns to the picture once it arrives.
void TestBookImageResolver::pictureArrivesInPaint()
{
    WebSetup web;
    KnuthPlassItem::setImageResolver(&web.resolver);
    QSignalSpy ready(&PaintImageCache::instance(), &PaintImageCache::imageReady);
    const QString url
        = QStringLiteral("image://web/") + m_server.url(QStringLiteral("/held/arrives/png/10x10"));
    ChunkLayout layout;
    layout.images = {PositionedImage {url, QRectF(40, 20, 100, 50)}};
    KnuthPlassItem item;
    item.setSize(QSizeF(200, 100));
    item.setLayout(QVariant::fromValue(layout));

    // (90, 45) is the middle of the rect at (40, 20) with size 100 x 50.
    QCOMPARE(qAlpha(render(item).pixel(90, 45)), 0); // still on its way
    m_server.release(QStringLiteral("arrives"));
    // Missing now, yet not given up: the arrival brings it to the items.
    QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty(), TestSupport::kPatienceMs);
    QCOMPARE(ready.first().first().toString(), url);
    // Compared against red, the colour the test PNG is expected to paint.
    QCOMPARE(render(item).pixelColor(90, 45), QColor(Qt::red));
    // The resolver goes with the test: no fetch may still be inside it.
    KnuthPlassItem::setImageResolver(nullptr);
    PaintImageCache::instance().waitForFetches();
}

// Fifty asks on the global pool alternate between size and image for the same bare URL, which the
// resolver also takes as a web image. Any ask that waited for the held server would block
// ask.result() forever, since release() comes only after all of them.
void TestBookImageResolver::fiftyAsksOneRequest()
{
    WebSetup web;
    const QString path = QStringLiteral("/held/fifty/png/7x5");
    const QString url = m_server.url(path);
    QList<QFuture<bool>> asks;
    for (int i = 0; i < 50; ++i) {
        asks.append(QtConcurrent::run([&web, url, i] {
            return i % 2 ? web.resolver.imageSize(url) == kUnknown
                         : web.resolver.resolveImage(url).isNull();
        }));
    }
    for (QFuture<bool> &ask : asks)
        QVERIFY(ask.result()); // each answered while the server holds the picture
    m_server.release(QStringLiteral("fifty"));
    web.resolver.waitForWebFetches();
    QCOMPARE(web.resolver.imageSize(url), QSizeF(7, 5));
    // All fifty asks shared one fetch.
    QCOMPARE(m_server.requests(path), 1);
}

void TestBookImageResolver::failedWebImageNotAskedAgain()
{
    WebSetup web;
    const QString url = m_server.url(QStringLiteral("/missing"));
    // The shared server may already have counted /missing in an earlier test, so only the increase
    // is compared.
    const int before = m_server.requests(QStringLiteral("/missing"));
    QCOMPARE(web.resolver.imageSize(url), kUnknown);
    web.resolver.waitForWebFetches();
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(web.resolver.imageSize(url), kUnknown);
        QVERIFY(web.resolver.resolveImage(url).isNull());
    }
    web.resolver.waitForWebFetches();
    // Three more rounds of size and image asks after the failure start no new request: the failure
    // is remembered.
    QCOMPARE(m_server.requests(QStringLiteral("/missing")), before + 1);
}

void TestBookImageResolver::diskCopyAnswersAtOnce()
{
    QTemporaryDir folder;
    auto storage = std::make_shared<DiskWebImageStorage>(folder.path());
    const QString url = m_server.url(QStringLiteral("/png/64x48"));
    // The picture is stored under the provider's cache key before the resolver exists, so it is
    // already on disk at the first ask.
    QVERIFY(storage->write(WebImageProvider::cacheKey(url), TestSupport::pngBytes(QSize(64, 48))));
    WebSetup web(storage);

    QCOMPARE(web.resolver.imageSize(url), QSizeF(64, 48));
    QCOMPARE(web.resolver.resolveImage(QStringLiteral("image://web/") + url).size(), QSize(64, 48));
    QCOMPARE(m_server.requests(QStringLiteral("/png/64x48")), 0);
}

void TestBookImageResolver::defaultProviderAfterShutdown()
{
    // The default provider has its own memory but the same disk folder.
    const QString url = QStringLiteral("https://example.org/after-shutdown.png");
    // The storage built without a folder uses its default folder, which the default provider reads
    // as well.
    DiskWebImageStorage storage;
    const QString key = WebImageProvider::cacheKey(url);
    QVERIFY(storage.write(key, TestSupport::pngBytes(QSize(21, 22))));

    WebSetup web;
    // With its provider cleared, the resolver falls back to a default provider, which still
    // answers at once from the shared disk folder.
    web.resolver.setWebProvider(nullptr);
    QCOMPARE(web.resolver.resolveImage(url).size(), QSize(21, 22));
    // Removes the stored copy so it does not linger in the default folder for later runs.
    QVERIFY(QFile::remove(storage.filePathForKey(key)));
}

// Eight tasks of 300 random asks each mix book entries, web URLs in both forms and a delayed
// answer.
void TestBookImageResolver::concurrencySmoke()
{
    WebSetup web;
    const QString cbz = QStringLiteral("cbz");
    const QList<QPair<QString, QSizeF>> urls = {
        {entryUrl(cbz, QStringLiteral("a.png"), m_bookA), QSizeF(30, 20)},
        {entryUrl(cbz, QStringLiteral("b.png"), m_bookA), QSizeF(40, 10)},
        {entryUrl(QStringLiteral("epub"), QStringLiteral("img/c.png"), m_bookB), QSizeF(12, 34)},
        {m_server.url(QStringLiteral("/png/11x13")), QSizeF(11, 13)},
        {QStringLiteral("image://web/") + m_server.url(QStringLiteral("/png/11x13")),
            QSizeF(11, 13)},
        {m_server.url(QStringLiteral("/delay/50/png/17x19")), QSizeF(17, 19)},
    };
    QAtomicInt wrong;
    QList<QFuture<void>> threads;
    for (int t = 0; t < 8; ++t) {
        threads.append(QtConcurrent::run([&, t] {
            // Seeded by the task number, so every run makes the same sequence of choices.
            QRandomGenerator random(t);
            for (int i = 0; i < 300; ++i) {
                const auto &[url, size] = urls.at(random.bounded(int(urls.size())));
                const QSizeF answer = random.bounded(2)
                    ? web.resolver.imageSize(url)
                    : QSizeF(web.resolver.resolveImage(url).size());
                // A web picture may still be on its way; nothing is ever wrong.
                if (answer != size && answer != kUnknown && !answer.isEmpty())
                    wrong.ref();
            }
        }));
    }
    for (QFuture<void> &thread : threads)
        thread.waitForFinished();
    web.resolver.waitForWebFetches();
    QCOMPARE(wrong.loadRelaxed(), 0);
    // After the fetches finish, every URL, the delayed one too, reports its exact size.
    for (const auto &[url, size] : urls)
        QCOMPARE(web.resolver.imageSize(url), size);
}

void TestBookImageResolver::networkWaitsStayOffTheGlobalPool_data()
{
    // Runs once with asks going through the resolver and once with asks going straight to the
    // provider's image responses.
    QTest::addColumn<bool>("throughProvider");
    QTest::addRow("the resolver's fetches") << false;
    QTest::addRow("the web provider's answers") << true;
}

void TestBookImageResolver::networkWaitsStayOffTheGlobalPool()
{
    QFETCH(bool, throughProvider);

    // Slow images on a one-core machine: the global pool's only thread stays
    // free for layout, and no more than the fetch pool's threads wait at once.
    QThreadPool::globalInstance()->waitForDone(); // idle when its size changes
    PoolThreads oneCore(1);
    // Two more images than fetch threads, so exactly two must wait for a free thread.
    constexpr int kImages = kWebFetchThreads + 2;
    QSemaphore entered;
    QSemaphore gate;
    QAtomicInt inside;
    QAtomicInt most;
    const QByteArray png = TestSupport::pngBytes(QSize(5, 4));
    // The fake fetch records how many run at once, signals that it has entered, then parks at the
    // gate, which opens only once the test has checked the pools.
    WebImageProvider provider(nullptr, [&](const QString &) {
        const int now = inside.fetchAndAddOrdered(1) + 1;
        // Compare-and-swap raise of the maximum: if another thread changed most in between, the
        // swap fails and the new value is read again. The loop ends once now is no larger or the
        // swap succeeded.
        for (int seen = most.loadAcquire(); now > seen && !most.testAndSetOrdered(seen, now);)
            seen = most.loadAcquire();
        entered.release();
        // The timed wait keeps a failing test from hanging forever at a gate that is never opened.
        gate.tryAcquire(1, TestSupport::kPatienceMs);
        inside.deref();
        return png;
    });
    BookImageResolver resolver(SchemeSourceFactory(), &provider);

    // The responses stay alive until the end of the test. The fetch pool is drained before the
    // vector destroys them.
    std::vector<std::unique_ptr<QQuickImageResponse>> responses;
    for (int i = 0; i < kImages; ++i) {
        const QString url = QStringLiteral("https://example.org/slow-%1.png").arg(i);
        if (throughProvider)
            responses.emplace_back(provider.requestImageResponse(url, QSize()));
        else
            QCOMPARE(resolver.imageSize(url), kUnknown);
    }
    QVERIFY(entered.tryAcquire(kWebFetchThreads, TestSupport::kPatienceMs));
    // With every fetch thread parked, a further fetch does not enter within 100 ms.
    QVERIFY(!entered.tryAcquire(1, 100)); // the others wait their turn
    // No network wait runs on the global pool, so a trivial task there finishes while all the
    // fetches are parked.
    QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
    QFuture<int> layout = QtConcurrent::run([] { return 7; });
    QTRY_VERIFY_WITH_TIMEOUT(layout.isFinished(), TestSupport::kPatienceMs);

    gate.release(kImages);
    resolver.waitForWebFetches();
    webFetchPool()->waitForDone(); // the answers have let go of their responses
    // The highest number of fetches running at once equals the fetch pool's thread count.
    QCOMPARE(most.loadAcquire(), kWebFetchThreads);
    // Only asks through the resolver leave the size in the resolver's memory.
    if (!throughProvider)
        QCOMPARE(
            resolver.imageSize(QStringLiteral("https://example.org/slow-0.png")), QSizeF(5, 4));
}

QTEST_MAIN(TestBookImageResolver)
// At quit: the fetches still queued never reach the network, and no later
// ask starts one.
void TestBookImageResolver::stoppedWebFetchesNeverRun()
{
    QAtomicInt fetches;
    WebImageProvider provider(nullptr, [&](const QString &) {
        fetches.ref();
        return TestSupport::pngBytes(QSize(5, 4));
    });
    BookImageResolver resolver(SchemeSourceFactory(), &provider);
    const QString url = QStringLiteral("https://example.org/queued.png");
    {
        PoolBlocker blocker(webFetchPool());
        QCOMPARE(resolver.imageSize(url), kUnknown);
        resolver.stopWebFetches();
    }
    resolver.waitForWebFetches();
    // Once stopped, asks for both the queued URL and a new one still answer unknown or null, and
    // the fetch function is never called.
    QCOMPARE(resolver.imageSize(url), kUnknown);
    QVERIFY(resolver.resolveImage(QStringLiteral("https://example.org/later.png")).isNull());
    resolver.waitForWebFetches();
    webFetchPool()->waitForDone();
    QCOMPARE(fetches.loadRelaxed(), 0);
}

#include "tst_bookimageresolver.moc"
