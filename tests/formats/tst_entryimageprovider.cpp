/*
 * Tests EntryImageProvider and AsyncImageResponse: how scaleToFit sizes an image, and what
 * responses give for good, broken, costly and missing entries of a zip built in initTestCase. It
 * also covers real corpus pages, cancelling before and during a job, finished() reaching late
 * connections, the QML Image element, and FormatRegistry giving each format id its own provider.
 * Jobs run on the global QThreadPool and finished() arrives through the event loop, so most tests
 * wait for the pool and then deliver posted events before they check.
 */
#include "../images/HostileImages.h"
#include "DirByteSource.h"
#include "EntryImageProvider.h"
#include "FormatRegistry.h"
#include "ImageUrl.h"
#include "PoolTestSupport.h"
#include "RarByteSource.h"
#include "TestSupport.h"
#include "ZipByteSource.h"
#include "ZipFixture.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextureFactory>
#include <QQuickView>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <memory>

namespace {

// Top half red, bottom half blue: a scaled copy shows both where expected.
QImage twoColourImage(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    for (int y = size.height() / 2; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(0, 0, 255));
    }
    return image;
}

// Counts the sources a provider makes, so a test can see which jobs ran.
struct CountingZipFactory
{
    // A shared counter, so every copy of the returned factory lambda adds to the one count that
    // the test reads.
    std::shared_ptr<std::atomic_int> made = std::make_shared<std::atomic_int>(0);

    SourceFactory factory() const
    {
        return [made = made] {
            ++*made;
            return std::make_unique<ZipByteSource>();
        };
    }
};

// Finished() of responses made on this thread comes through its event loop.
void deliverFinished()
{
    // Waiting for the pool first means every job has posted its event before sendPostedEvents
    // delivers them on this thread.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
}

// Asks for a response, waits for it and sets how often it finished. The
// response is then the caller's to delete, as Qt Quick would.
std::unique_ptr<QQuickImageResponse> respond(
    EntryImageProvider &provider, const QString &id, const QSize &size, int *finished)
{
    // The provider returns a raw pointer, which is adopted here.
    std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, size));
    auto count = std::make_shared<std::atomic_int>(0);
    // A direct connection and an atomic counter count each emission even if it happens on a pool
    // thread.
    QObject::connect(
        response.get(), &QQuickImageResponse::finished, response.get(), [count] { ++*count; },
        Qt::DirectConnection);
    deliverFinished();
    *finished = count->load();
    return response;
}

QSize textureSize(const QQuickImageResponse &response)
{
    // The caller owns the factory it gets back; no texture gives an invalid QSize, which rows use
    // to mean failure.
    std::unique_ptr<QQuickTextureFactory> texture(response.textureFactory());
    return texture ? texture->image().size() : QSize();
}

} // namespace

class TestEntryImageProvider : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void scaleToFit_data();
    void scaleToFit();
    void responses_data();
    void responses();
    void realComicPages_data();
    void realComicPages();
    void twoRequestsTwoSources();
    void cancelBeforeStartSkipsTheJob();
    void cancelWhileRunningStillFinishesOnce();
    void finishedComesAfterTheCallerConnects();
    void imageElementShowsPage();
    void imageElementReportsFailure_data();
    void imageElementReportsFailure();
    void registryRegistersOneProviderPerId();

private:
    // Holds the built book for the whole test case; the files go when the object is destroyed.
    QTemporaryDir m_dir;
    QString m_book;
};

void TestEntryImageProvider::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The space in the name makes every URL and id for this book need encoding.
    m_book = m_dir.filePath(QStringLiteral("my book.cbz"));
    const QByteArray png = TestSupport::encodedImage(twoColourImage(QSize(200, 400)), "PNG");
    // The entries cover a page inside a folder with a space in its name, a JPEG, an empty entry, a
    // text file, half a PNG, repeated bytes, a small SVG, costly SVGs under a .jpg name, and a PNG
    // header claiming 40000 by 40000.
    QVERIFY(ZipFixture::write(m_book,
        {{"pages/p 1.png", png},
            {"p2.jpg", TestSupport::encodedImage(twoColourImage(QSize(30, 20)), "JPG")},
            {"empty.png", QByteArray()}, {"notes.txt", "hello"},
            {"truncated.png", png.left(png.size() / 2)}, {"garbage.jpg", QByteArray(4096, '\x7f')},
            {"cover.svg", HostileImages::svgRoot({}, "<rect width=\"9\" height=\"9\"/>")},
            {"wide-root.jpg", HostileImages::svgOfRootAttributes(300000)},
            {"uses.jpg", HostileImages::svgOfNestedUses(7)},
            {"huge.png", HostileImages::pngClaiming(QSize(40000, 40000))}}));
}

void TestEntryImageProvider::scaleToFit_data()
{
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("expected");

    // The image is 200 x 400.
    QTest::addRow("no size") << QSize(0, 0) << QSize(200, 400);
    QTest::addRow("invalid size") << QSize(-1, -1) << QSize(200, 400);
    // A width alone keeps the aspect ratio: 100 of 200 halves the image, giving a height of 200.
    QTest::addRow("width only") << QSize(100, 0) << QSize(100, 200);
    QTest::addRow("height only") << QSize(-1, 100) << QSize(50, 100);
    // The tighter side decides: height 400 to 100 is a factor of 0.25, so 200 by 400 becomes 50 by
    // 100.
    QTest::addRow("reduced to fit") << QSize(100, 100) << QSize(50, 100);
    // Images are enlarged too: 800 over 400 doubles to 400 by 800.
    QTest::addRow("enlarged to fit") << QSize(800, 800) << QSize(400, 800);
    QTest::addRow("wide box") << QSize(1000, 100) << QSize(50, 100);
}

void TestEntryImageProvider::scaleToFit()
{
    QFETCH(QSize, requested);
    QFETCH(QSize, expected);
    QCOMPARE(::scaleToFit(twoColourImage(QSize(200, 400)), requested).size(), expected);
    // A null image stays null at any requested size.
    QVERIFY(::scaleToFit(QImage(), requested).isNull());
}

void TestEntryImageProvider::responses_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("expected"); // invalid: no image, an error text

    const QString src = ImageUrl::querySuffix(m_book);
    // "%20" in the id stands for the space in the entry name "pages/p 1.png".
    QTest::addRow("page at its own size") << "pages/p%201.png" + src << QSize() << QSize(200, 400);
    QTest::addRow("page scaled") << "pages/p%201.png" + src << QSize(100, 100) << QSize(50, 100);
    QTest::addRow("jpeg by width") << "p2.jpg" + src << QSize(60, 0) << QSize(60, 40);
    // Without the query suffix there is no book to open, so the response carries an error and no
    // texture.
    QTest::addRow("no book path") << "p2.jpg" << QSize() << QSize();
    // Only the suffix from querySuffix names the book; any other query is treated as none.
    QTest::addRow("other query") << "p2.jpg?x=1" << QSize() << QSize();
    QTest::addRow("no entry") << src << QSize() << QSize();
    QTest::addRow("missing entry") << "p3.jpg" + src << QSize() << QSize();
    QTest::addRow("empty entry") << "empty.png" + src << QSize() << QSize();
    QTest::addRow("not an image") << "notes.txt" + src << QSize() << QSize();
    QTest::addRow("truncated page") << "truncated.png" + src << QSize(10, 10) << QSize();
    QTest::addRow("corrupt page") << "garbage.jpg" + src << QSize(10, 10) << QSize();
    QTest::addRow("SVG cover") << "cover.svg" + src << QSize() << QSize(200, 100);
    QTest::addRow("SVG root of 300 000 attributes") << "wide-root.jpg" + src << QSize() << QSize();
    QTest::addRow("SVG of ten million uses") << "uses.jpg" + src << QSize() << QSize();
    // The costly PNG is refused even when only 10 by 10 is asked for.
    QTest::addRow("PNG of 40 000 by 40 000") << "huge.png" + src << QSize(10, 10) << QSize();
    QTest::addRow("book missing") << "p2.jpg" + ImageUrl::querySuffix(m_dir.filePath("none.cbz"))
                                  << QSize() << QSize();
    // The test directory exists but is not a zip, so the source cannot open it.
    QTest::addRow("book not a zip")
        << "p2.jpg" + ImageUrl::querySuffix(m_dir.path()) << QSize() << QSize();
}

void TestEntryImageProvider::responses()
{
    QFETCH(QString, id);
    QFETCH(QSize, requested);
    QFETCH(QSize, expected);
    EntryImageProvider provider([] { return std::make_unique<ZipByteSource>(); }, "cbz");
    int finished = 0;
    const auto response = respond(provider, id, requested, &finished);
    QCOMPARE(finished, 1);
    QCOMPARE(textureSize(*response), expected);
    // An error text is present exactly when there is no texture.
    QCOMPARE(response->errorString().isEmpty(), expected.isValid());
}

void TestEntryImageProvider::realComicPages_data()
{
    QTest::addColumn<QString>("book");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<SourceFactory>("factory");

    QTest::addRow("cbz") << "comics/bobby-make-believe-1915_subdir.cbz"
                         << "Bobby/page2.jpg"
                         << SourceFactory([] { return std::make_unique<ZipByteSource>(); });
    QTest::addRow("rar5") << "comics/bobby-make-believe-1915.rar5.cbr"
                          << "page2.jpg"
                          << SourceFactory([] { return std::make_unique<RarByteSource>(); });
    QTest::addRow("folder") << "comics/haruko-folder"
                            << "07.jpg"
                            << SourceFactory([] { return std::make_unique<DirByteSource>(); });
}

void TestEntryImageProvider::realComicPages()
{
    VELORAN_REQUIRE_CORPUS();
    QFETCH(QString, book);
    QFETCH(QString, entry);
    QFETCH(SourceFactory, factory);
    const QString path = TestSupport::corpusPath(book);
    // The provider id "any" is arbitrary; it only has to match the prefix that section 3 removes.
    const QString url = ImageUrl::build("any", entry, path);
    EntryImageProvider provider(factory, "any");
    int finished = 0;
    // Asking for height 300 alone scales each page to that height, whatever its width.
    const auto response = respond(provider, url.section('/', 3), QSize(0, 300), &finished);
    QCOMPARE(finished, 1);
    QCOMPARE(textureSize(*response).height(), 300);
    QVERIFY(response->errorString().isEmpty());
}

void TestEntryImageProvider::twoRequestsTwoSources()
{
    CountingZipFactory counting;
    EntryImageProvider provider(counting.factory(), "cbz");
    const QString id = "p2.jpg" + ImageUrl::querySuffix(m_book);
    // Two requests for the same page each build their own source, so the count reaches 2.
    std::unique_ptr<QQuickImageResponse> first(provider.requestImageResponse(id, QSize()));
    std::unique_ptr<QQuickImageResponse> second(provider.requestImageResponse(id, QSize()));
    // No events are delivered, so the textures are read from responses whose finished() may still
    // be pending.
    QThreadPool::globalInstance()->waitForDone();
    QCOMPARE(counting.made->load(), 2);
    QCOMPARE(textureSize(*first), QSize(30, 20));
    QCOMPARE(textureSize(*second), QSize(30, 20));
}

void TestEntryImageProvider::cancelBeforeStartSkipsTheJob()
{
    // Occupy every pool thread so the request waits in the queue.
    QThreadPool *pool = QThreadPool::globalInstance();
    QSemaphore release;
    QSemaphore started;
    const int threads = pool->maxThreadCount();
    for (int i = 0; i < threads; ++i) {
        // Each task blocks on release, and started counts them in, so every pool thread is taken
        // before the request is made.
        pool->start([&] {
            started.release();
            release.acquire();
        });
    }
    started.acquire(threads);

    CountingZipFactory counting;
    EntryImageProvider provider(counting.factory(), "cbz");
    std::unique_ptr<QQuickImageResponse> response(
        provider.requestImageResponse("p2.jpg" + ImageUrl::querySuffix(m_book), QSize()));
    auto finished = std::make_shared<std::atomic_int>(0);
    connect(
        response.get(), &QQuickImageResponse::finished, this, [finished] { ++*finished; },
        Qt::DirectConnection);
    // Cancelled while still queued: the job never makes a source, yet finished() comes exactly
    // once with an error and no texture.
    response->cancel();
    // Freeing the threads lets the queued job run and find that it was cancelled.
    release.release(threads);
    deliverFinished();

    QCOMPARE(finished->load(), 1);
    QCOMPARE(counting.made->load(), 0);
    QVERIFY(!response->textureFactory());
    QVERIFY(!response->errorString().isEmpty());
}

void TestEntryImageProvider::cancelWhileRunningStillFinishesOnce()
{
    QSemaphore inJob;
    QSemaphore cancelled;
    // The job signals that it is running and then blocks, so cancel() lands while it runs.
    auto *response = new AsyncImageResponse([&] {
        inJob.release();
        cancelled.acquire();
        return twoColourImage(QSize(4, 4));
    });
    std::unique_ptr<QQuickImageResponse> owner(response);
    auto finished = std::make_shared<std::atomic_int>(0);
    connect(
        response, &QQuickImageResponse::finished, this, [finished] { ++*finished; },
        Qt::DirectConnection);
    QThreadPool::globalInstance()->start(response);
    inJob.acquire();
    // A cancel during the run still lets the job's image through, and finished() comes once.
    response->cancel();
    cancelled.release();
    deliverFinished();
    QCOMPARE(finished->load(), 1);
    QCOMPARE(textureSize(*response), QSize(4, 4));
}

// A job done before the caller connects to the response (Qt Quick connects
// only once the provider has returned it): finished() still reaches it.
void TestEntryImageProvider::finishedComesAfterTheCallerConnects()
{
    CountingZipFactory counting;
    EntryImageProvider provider(counting.factory(), "cbz");
    std::unique_ptr<QQuickImageResponse> response(
        provider.requestImageResponse("p2.jpg" + ImageUrl::querySuffix(m_book), QSize()));
    // Only the pool is waited on, so finished() stays queued until the spy below runs the event
    // loop.
    QThreadPool::globalInstance()->waitForDone();
    QCOMPARE(counting.made->load(), 1);
    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    QVERIFY(finished.wait(TestSupport::kPatienceMs));
    QCOMPARE(textureSize(*response), QSize(30, 20));
    // Flushing any later events shows that finished() was not emitted a second time.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(finished.size(), 1);
}

void TestEntryImageProvider::imageElementShowsPage()
{
    QQuickView view;
    view.engine()->addImageProvider(
        "cbz", new EntryImageProvider([] { return std::make_unique<ZipByteSource>(); }, "cbz"));
    // sourceSize of 100 by 100 fits the 200 by 400 page to 50 by 100, the implicit size checked
    // below.
    view.setInitialProperties({{"url", ImageUrl::build("cbz", "pages/p 1.png", m_book)}});
    view.setSource(QUrl("data:text/plain,"
                        "import QtQuick\n"
                        "Image { required property string url; source: url;"
                        " sourceSize.width: 100; sourceSize.height: 100 }"));
    QCOMPARE(view.status(), QQuickView::Ready);
    QQuickItem *image = view.rootObject();
    QVERIFY(image);
    QTRY_COMPARE(image->property("status").toInt(), 1); // Image.Ready
    QCOMPARE(image->property("implicitWidth").toReal(), 50.0);
    QCOMPARE(image->property("implicitHeight").toReal(), 100.0);

    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QImage shot = view.grabWindow(); // the view takes the page's size
    QCOMPARE(shot.size(), QSize(50, 100));
    // Row 20 of 100 lies in the red top half and row 80 in the blue bottom half, so the scaled
    // copy keeps both halves in place.
    QCOMPARE(shot.pixelColor(25, 20), QColor(Qt::red));
    QCOMPARE(shot.pixelColor(25, 80), QColor(Qt::blue));
}

void TestEntryImageProvider::imageElementReportsFailure_data()
{
    QTest::addColumn<QString>("url");

    QTest::addRow("truncated page") << ImageUrl::build("cbz", "truncated.png", m_book);
    QTest::addRow("corrupt page") << ImageUrl::build("cbz", "garbage.jpg", m_book);
    // An empty book path gives a URL that names no book.
    QTest::addRow("no book path") << ImageUrl::build("cbz", "p2.jpg", QString());
}

// A failed page ends in the Error status rather than a blank "Ready" image
// or an endless "Loading".
void TestEntryImageProvider::imageElementReportsFailure()
{
    QFETCH(QString, url);
    QQmlEngine engine;
    engine.addImageProvider(
        "cbz", new EntryImageProvider([] { return std::make_unique<ZipByteSource>(); }, "cbz"));
    QQmlComponent component(&engine);
    // asynchronous: true makes the element load through the provider response, whose failure must
    // reach the element's status.
    component.setData("import QtQuick\nImage { asynchronous: true }", QUrl());
    std::unique_ptr<QObject> image(component.create());
    QVERIFY2(image, qPrintable(component.errorString()));
    image->setProperty("source", url);
    QTRY_COMPARE(image->property("status").toInt(), 3); // Image.Error
}

void TestEntryImageProvider::registryRegistersOneProviderPerId()
{
    QQmlEngine engine;
    FormatRegistry(FormatRegistry::standardSpecs()).registerImageProviders(engine);
    // Each of the five ids gets an EntryImageProvider, while an unregistered id and the empty id
    // get nothing.
    for (const char *id : {"cbz", "cbr", "dir", "epub", "fb2"})
        QVERIFY2(dynamic_cast<EntryImageProvider *>(engine.imageProvider(id)), id);
    QVERIFY(!engine.imageProvider(QStringLiteral("web")));
    QVERIFY(!engine.imageProvider(QStringLiteral("fbz")));
    QVERIFY(!engine.imageProvider(QString()));
}

QTEST_MAIN(TestEntryImageProvider)
#include "tst_entryimageprovider.moc"
