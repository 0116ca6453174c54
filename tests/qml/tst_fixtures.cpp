/*
 * Checks the QML fixtures from C++. Files the fixtures write are opened with the program's own
 * readers from the format registry, and history rows are read back through the app state. init
 * builds fresh core objects over a settings file in a temporary folder shared by all tests, then
 * points the fixtures at that folder. cleanup detaches the fixtures before destroying the objects.
 */
#include "AppObjects.h"
#include "AppState.h"
#include "FormatRegistry.h"
#include "QmlFixtures.h"

#include <QDateTime>
#include <QFile>
#include <QSize>
#include <QTemporaryDir>
#include <QTest>

// The files the QML tests ask for must be books the readers open as such.
class TestFixtures : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void textBookHasTheParagraphsAskedFor_data();
    void textBookHasTheParagraphsAskedFor();
    void imageFolderHasPagesOfTheSizesAskedFor();
    void historyRowsAreStoredAsTheHistoryReadsThem();
    void textFileMakesItsFolderAndHoldsTheText();

private:
    // Shared by all tests. Since setWorkspace resets the counter, each test's first text book is
    // again "text-book-1.txt" and overwrites the last one.
    QTemporaryDir m_dir;
    std::unique_ptr<AppObjects> m_objects;
    QmlFixtures m_fixtures;
};

void TestFixtures::init()
{
    m_objects = std::make_unique<AppObjects>(
        AppObjects::isolated(m_dir.filePath(QStringLiteral("Veloran.ini"))));
    m_fixtures.setWorkspace(m_dir.path(), m_objects.get());
}

void TestFixtures::cleanup()
{
    // Detaching first means the fixtures never hold a pointer to destroyed objects.
    m_fixtures.setWorkspace(QString(), nullptr);
    m_objects.reset();
}

void TestFixtures::textBookHasTheParagraphsAskedFor_data()
{
    QTest::addColumn<int>("paragraphs");
    QTest::newRow("one") << 1;
    QTest::newRow("several chunks") << 40;
}

void TestFixtures::textBookHasTheParagraphsAskedFor()
{
    QFETCH(int, paragraphs);
    const QString path = m_fixtures.textBook(paragraphs);
    auto reader = m_objects->formats().createReader(path);
    QVERIFY(reader);
    // The reader's last error becomes the failure message.
    QVERIFY2(reader->open(path), qPrintable(reader->lastError()));
    QStringList texts;
    // Collects the first inline text of each non-empty paragraph block across all chunks, in
    // reading order.
    for (const ContentChunk &chunk : reader->chunks())
        for (const BlockItem &block : chunk.blocks)
            if (block.type == BlockItem::Paragraph && !block.inlines.isEmpty())
                texts.append(block.inlines.first().text);
    QCOMPARE(texts.size(), paragraphs);
    // For the 40-paragraph row the last text must start with "Paragraph 40.", which shows no
    // paragraph was lost or merged.
    QVERIFY(texts.last().startsWith(QStringLiteral("Paragraph %1.").arg(paragraphs)));
}

void TestFixtures::imageFolderHasPagesOfTheSizesAskedFor()
{
    // Different sizes in an order that is not sorted, so the comparison also checks page order.
    const QList<QSize> sizes {{600, 800}, {1200, 800}, {300, 400}};
    QVariantList sizeValues;
    for (const QSize &size : sizes)
        sizeValues.append(size);
    const QString path = m_fixtures.imageFolder(sizeValues);
    auto reader = m_objects->formats().createReader(path);
    QVERIFY(reader);
    QVERIFY2(reader->open(path), qPrintable(reader->lastError()));
    QList<QSize> pageSizes;
    for (const PageInfo &page : reader->pages())
        pageSizes.append(page.size);
    QCOMPARE(pageSizes, sizes);
}

void TestFixtures::historyRowsAreStoredAsTheHistoryReadsThem()
{
    const QDateTime given(QDate(2024, 3, 1), QTime(12, 30), Qt::UTC);
    // The first row gives a QDateTime and a progress. The second gives ISO text and no progress.
    // The third gives only a path.
    m_fixtures.writeHistory({
        QVariantMap {{QStringLiteral("filePath"), QStringLiteral("/books/a.epub")},
            {QStringLiteral("progress"), 0.25}, {QStringLiteral("lastOpened"), given}},
        QVariantMap {{QStringLiteral("filePath"), QStringLiteral("/books/b.cbz")},
            {QStringLiteral("lastOpened"), QStringLiteral("2024-02-01T08:00:00Z")}},
        QVariantMap {{QStringLiteral("filePath"), QStringLiteral("/books/c.txt")}},
    });
    const QList<QVariantMap> items = m_objects->appState().loadArray(QStringLiteral("history"));
    QCOMPARE(items.size(), 3);
    QCOMPARE(
        items[0].value(QStringLiteral("filePath")).toString(), QStringLiteral("/books/a.epub"));
    QCOMPARE(items[0].value(QStringLiteral("progress")).toDouble(), 0.25);
    // A QDateTime row is stored as UTC ISO text.
    QCOMPARE(items[0].value(QStringLiteral("lastOpened")).toString(),
        QStringLiteral("2024-03-01T12:30:00Z"));
    QCOMPARE(items[1].value(QStringLiteral("lastOpened")).toString(),
        QStringLiteral("2024-02-01T08:00:00Z"));
    // A missing progress reads back as 0.
    QCOMPARE(items[1].value(QStringLiteral("progress")).toDouble(), 0.0);
    // Without a time, rows are a minute apart, newest first.
    const QDateTime third = QDateTime::fromString(
        items[2].value(QStringLiteral("lastOpened")).toString(), Qt::ISODate);
    QVERIFY(third.isValid());
    // The third row is 120 seconds before now, with 30 seconds allowed for the run.
    QVERIFY(qAbs(third.secsTo(QDateTime::currentDateTimeUtc()) - 120) < 30);
}

void TestFixtures::textFileMakesItsFolderAndHoldsTheText()
{
    // Header lines for title and author, then a body with non-ASCII letters to check the UTF-8
    // round trip.
    const QString text = QStringLiteral(
        "Title: The Quiet River\nAuthor: Ann Example\n\nIt ran slow, \u00e9t\u00e9.\n");
    const QString path = m_fixtures.textFile(QStringLiteral("shelf/river.txt"), text);
    // A named file has no counter in its path: it is exactly the workspace joined with the name.
    QCOMPARE(path, m_dir.filePath(QStringLiteral("shelf/river.txt")));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), text);
    auto reader = m_objects->formats().createReader(path);
    QVERIFY(reader);
    // Only metadata is loaded. The header lines must give the title and the author.
    QVERIFY2(reader->loadMetadata(path), qPrintable(reader->lastError()));
    QCOMPARE(reader->title(), QStringLiteral("The Quiet River"));
    QCOMPARE(reader->author(), QStringLiteral("Ann Example"));
}

QTEST_MAIN(TestFixtures)
#include "tst_fixtures.moc"
