/*
 * Tests how WebImageProvider turns web addresses into cache keys and how DiskWebImageStorage keeps
 * bytes under those keys in a folder. Each slot builds its own storage on a QTemporaryDir, so no
 * state passes between slots except QStandardPaths test mode, which initTestCase turns on before
 * any other slot runs. The storage is checked through write, read, contains and filePathForKey,
 * and its folder through QDir listings. The slots cover key shape, whole-file replacement, refused
 * keys and data, a folder removed under the storage, the default folder, and trimming once a size
 * limit is passed.
 */
#include "DiskWebImageStorage.h"
#include "WebImageProvider.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Backdates the file's modification time by secondsAgo seconds; the file must be opened first for
// setFileTime, and ReadWrite leaves its bytes as they are. Returns false if either step fails.
bool setAge(const QString &path, int secondsAgo)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
        && file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-secondsAgo),
            QFileDevice::FileModificationTime);
}

} // namespace

class TestWebImageStorage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void cacheKey_data();
    void cacheKey();

    void roundTrip();
    void refusals_data();
    void refusals();
    void folderDeletedWhileRunning();
    void defaultFolder();
    void trimsOldestFirst();
};

void TestWebImageStorage::initTestCase()
{
    // Must come before defaultFolder, so that the cache location it reads is the test one and not
    // the user's real cache.
    QStandardPaths::setTestModeEnabled(true);
}

void TestWebImageStorage::cacheKey_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("key");

    // Each key is a hex digest followed by the path's last suffix, lower-cased, kept only for some
    // image types; the query, fragment and dots in folder names play no part.
    QTest::addRow("upper-case suffix with query and fragment")
        << "https://example.com/pics/Cover.PNG?size=large#top"
        << "b984ebf34969a0508a046750e5100284b3402bb066e5e218160d9a2e85069e54.png";
    QTest::addRow("no suffix")
        << "https://example.com/images/photo"
        << "8ff9afccc2f2eec9171b08528883daabb996329c8509ad33f6f6bd28ac105f56";
    QTest::addRow("jpeg stays jpeg")
        << "http://example.org/a/b.jpeg"
        << "c5a6a2da5ae3a7df8733fb3e3df0a38728ff0d3d31ef167bdf8eb388273d5f98.jpeg";
    QTest::addRow("tar.gz is no image")
        << "http://example.org/archive.tar.gz"
        << "17c02eb87bbb7201f392d9e709943334d344e0f69a85a20f1d89f825d099dfab";
    QTest::addRow("bmp is not kept")
        << "http://example.org/scan.bmp"
        << "9f3559e7efea791d4178b79af1a8a28b61ddbf9138ebb4b03c6074074e4ae59d";
    QTest::addRow("dot in a folder name does not count")
        << "http://example.org/set.png/readme"
        << "fc0b859eb0461072d272fd4fabc7fdc357d3554dc836e5a9e895f3e58b0d55be";
    QTest::addRow("percent-encoded name")
        << "https://example.com/%E6%97%A5%E6%9C%AC.webp"
        << "f2b938c04e065d1a4ba5f10aca27a8dab2f11f20f2820d8830d41a9add276de3.webp";
    QTest::addRow("svg") << "http://example.org/Logo.SVG"
                         << "f5521148c8209fdbf4784c796cfe092c78ef3e0d12311e8ffcfab3db4f7ed24a.svg";
    QTest::addRow("suffix in the query does not count")
        << "http://example.org/anim.gif?x=1.png"
        << "56f27abdf5d5d3ce35013ce27b8893555a39320c38ea2b77c005f198ef157fa0.gif";
}

void TestWebImageStorage::cacheKey()
{
    QFETCH(QString, url);
    QFETCH(QString, key);
    QCOMPARE(WebImageProvider::cacheKey(url), key);
}

void TestWebImageStorage::roundTrip()
{
    QTemporaryDir dir;
    // Two levels of parent folders that do not exist yet, so the check below shows the constructor
    // creates the whole path.
    const QString folder = dir.filePath(QStringLiteral("a/b/web-images"));
    DiskWebImageStorage storage(folder);
    QVERIFY(QDir(folder).exists());
    const QString key = WebImageProvider::cacheKey(QStringLiteral("http://example.org/x.png"));

    QVERIFY(!storage.contains(key));
    QCOMPARE(storage.read(key), QByteArray());
    QVERIFY(storage.write(key, "first"));
    QVERIFY(storage.contains(key));
    QCOMPARE(storage.read(key), QByteArray("first"));
    QCOMPARE(storage.filePathForKey(key), folder + QLatin1Char('/') + key);

    // Replaced whole, and no temporary file stays behind.
    QVERIFY(storage.write(key, "second, longer"));
    QCOMPARE(storage.read(key), QByteArray("second, longer"));
    // QDir::Hidden is included so that a leftover dot-named temporary file would also show up
    // here.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList {key});
}

void TestWebImageStorage::refusals_data()
{
    QTest::addColumn<bool>("storeOn");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("data");

    QTest::addRow("empty data") << true << "k.png" << QByteArray();
    QTest::addRow("store off") << false << "k.png" << QByteArray("bytes");
    QTest::addRow("empty key") << true << "" << QByteArray("bytes");
    QTest::addRow("parent folder") << true << ".." << QByteArray("bytes");
    QTest::addRow("path out of the folder") << true << "../escaped.png" << QByteArray("bytes");
    QTest::addRow("path into a subfolder") << true << "sub/k.png" << QByteArray("bytes");
    QTest::addRow("backslash") << true << "..\\escaped.png" << QByteArray("bytes");
}

void TestWebImageStorage::refusals()
{
    QFETCH(bool, storeOn);
    QFETCH(QString, key);
    QFETCH(QByteArray, data);

    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("web-images"));
    // An empty folder string turns the store off, which the "store off" row relies on.
    DiskWebImageStorage storage(storeOn ? folder : QString());
    // Listing taken before the write, so the comparison below catches any file or folder made
    // outside web-images.
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    QVERIFY(!storage.write(key, data));
    QVERIFY(!storage.contains(key));
    QCOMPARE(storage.read(key), QByteArray());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    if (storeOn)
        QVERIFY(QDir(folder).isEmpty());
}

void TestWebImageStorage::folderDeletedWhileRunning()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("web-images"));
    DiskWebImageStorage storage(folder);
    QVERIFY(storage.write(QStringLiteral("a.png"), "a"));
    // The storage object still holds the path of the removed folder.
    QVERIFY(QDir(folder).removeRecursively());

    QVERIFY(!storage.contains(QStringLiteral("a.png")));
    // Succeeds only if write makes the folder again rather than assuming it still exists.
    QVERIFY(storage.write(QStringLiteral("b.png"), "b"));
    QCOMPARE(storage.read(QStringLiteral("b.png")), QByteArray("b"));
}

void TestWebImageStorage::defaultFolder()
{
    DiskWebImageStorage storage;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QVERIFY(!cache.isEmpty());
    // The default folder is web-images under the application cache location.
    QCOMPARE(storage.folder(), cache + QStringLiteral("/web-images"));
}

void TestWebImageStorage::trimsOldestFirst()
{
    QTemporaryDir dir;
    // Limit of 1000 bytes, and each file below is 400.
    DiskWebImageStorage storage(dir.path(), 1000);
    const QByteArray bytes(400, 'x');
    QVERIFY(storage.write(QStringLiteral("oldest.png"), bytes));
    QVERIFY(storage.write(QStringLiteral("older.png"), bytes));
    QVERIFY(setAge(dir.filePath(QStringLiteral("oldest.png")), 300));
    QVERIFY(setAge(dir.filePath(QStringLiteral("older.png")), 200));
    // Rewriting a file counts its new size, not both.
    QVERIFY(storage.write(QStringLiteral("older.png"), bytes));
    // The rewrite set the file's time to now, so it is backdated again to stay between the oldest
    // file and the new one.
    QVERIFY(setAge(dir.filePath(QStringLiteral("older.png")), 200));
    // Still there: the store counts 800 bytes, not 1200, so nothing was over the limit.
    QVERIFY(storage.contains(QStringLiteral("oldest.png")));

    // 400 more makes 1200 bytes, over 1000, so the file with the oldest modification time, 300
    // seconds back, goes, leaving 800.
    QVERIFY(storage.write(QStringLiteral("new.png"), bytes));
    QVERIFY(!storage.contains(QStringLiteral("oldest.png")));
    QVERIFY(storage.contains(QStringLiteral("older.png")));
    QVERIFY(storage.contains(QStringLiteral("new.png")));
}

// The storage needs no window, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestWebImageStorage)
#include "tst_webimagestorage.moc"
