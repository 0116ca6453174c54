/*
 * Checks FileIconProvider, which turns a path id into an icon image for QML. For an existing file,
 * an existing folder and a path that does not exist it must give a non-null image and report that
 * image's size through the optional out-parameter. The image must fit the requested size or, when
 * the request is not a valid size, 60 by 80. initTestCase builds the shared fixture once: a
 * temporary directory holding a small file and a folder, whose paths every later test reads from
 * m_file and m_folder. Further tests check that an id with no leading slash, or one carrying
 * percent escapes, names the same path.
 */
#include "FileIconProvider.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestFileIconProvider : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void iconForPath_data();
    void iconForPath();
    void idWithoutLeadingSlashGetsOne();
    void folderAndFileDiffer();
    void percentEscapesAreDecoded();

private:
    // Removes its directory, and the fixture in it, when the test object is destroyed.
    QTemporaryDir m_dir;
    // Empty until initTestCase sets it, as is m_folder.
    QString m_file;
    QString m_folder;
};

void TestFileIconProvider::initTestCase()
{
    // A failure here ends initTestCase, and QtTest then runs none of the other tests.
    QVERIFY(m_dir.isValid());
    m_file = m_dir.filePath(QStringLiteral("book.epub"));
    QFile file(m_file);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Two bytes are enough for the path to exist as a regular file with content.
    file.write("PK");
    file.close();
    m_folder = m_dir.filePath(QStringLiteral("comics"));
    QVERIFY(QDir().mkpath(m_folder));
}

void TestFileIconProvider::iconForPath_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("bound");

    // QSize() is (-1, -1), and a zero or negative side also makes a size invalid; every such row
    // is held to this bound.
    const QSize fallback(60, 80);
    QTest::addRow("file, default size") << "file" << QSize() << fallback;
    QTest::addRow("folder, default size") << "folder" << QSize() << fallback;
    QTest::addRow("missing path, default size") << "missing" << QSize() << fallback;
    QTest::addRow("file, zero width") << "file" << QSize(0, 40) << fallback;
    QTest::addRow("folder, negative height") << "folder" << QSize(40, -1) << fallback;
    // Rows bounded by 32 by 32 are also held to that exact size further down.
    QTest::addRow("file, 32 by 32") << "file" << QSize(32, 32) << QSize(32, 32);
    QTest::addRow("folder, 32 by 32") << "folder" << QSize(32, 32) << QSize(32, 32);
}

void TestFileIconProvider::iconForPath()
{
    QFETCH(QString, which);
    QFETCH(QSize, requested);
    QFETCH(QSize, bound);

    // Any which other than "file" or "folder" names a path that is never created.
    const QString path = which == QLatin1String("file") ? m_file
        : which == QLatin1String("folder")              ? m_folder
                                           : m_dir.filePath(QStringLiteral("gone.cbz"));
    FileIconProvider provider;
    // Image as the type makes QML call requestImage rather than a pixmap or texture request.
    QCOMPARE(provider.imageType(), QQmlImageProviderBase::Image);
    // Starts at a size no call would report, so the comparison below proves requestImage wrote it.
    QSize reported(-5, -5);
    const QImage image = provider.requestImage(path, &reported, requested);
    QVERIFY(!image.isNull());
    QCOMPARE(reported, image.size());
    QVERIFY2(image.width() <= bound.width() && image.height() <= bound.height(),
        qPrintable(QStringLiteral("%1x%2").arg(image.width()).arg(image.height())));
    // A square icon asked for at its own size comes back at that size.
    if (bound == QSize(32, 32))
        QCOMPARE(image.size(), bound);

    // The out-parameter is optional.
    QCOMPARE(provider.requestImage(path, nullptr, requested), image);
}

void TestFileIconProvider::idWithoutLeadingSlashGetsOne()
{
    FileIconProvider provider;
    const QSize size(32, 32);
    const QImage withSlash = provider.requestImage(m_folder, nullptr, size);
    // mid(1) drops the first character, so an id like "/tmp/x/comics" arrives as "tmp/x/comics".
    const QImage withoutSlash = provider.requestImage(m_folder.mid(1), nullptr, size);
    QCOMPARE(withoutSlash, withSlash);
}

void TestFileIconProvider::folderAndFileDiffer()
{
    FileIconProvider provider;
    const QSize size(32, 32);
    // Unequal means the two icons differ in size or in some pixel.
    QVERIFY(provider.requestImage(m_folder, nullptr, size)
        != provider.requestImage(m_file, nullptr, size));
}

// The id is URL text: a "%" of the path itself arrives as "%25".
void TestFileIconProvider::percentEscapesAreDecoded()
{
    // The folder's real name holds a literal percent sign.
    const QString folder = m_dir.filePath(QStringLiteral("50% off"));
    QVERIFY(QDir().mkpath(folder));
    FileIconProvider provider;
    const QSize size(32, 32);
    // Compared with another folder's icon: the decoded id has to be seen as an existing folder.
    QCOMPARE(provider.requestImage(m_dir.filePath(QStringLiteral("50%25 off")), nullptr, size),
        provider.requestImage(m_folder, nullptr, size));
}

// QTEST_MAIN creates the application object before the tests run.
QTEST_MAIN(TestFileIconProvider)
#include "tst_fileiconprovider.moc"
