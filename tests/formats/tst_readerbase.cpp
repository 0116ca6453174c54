// What every reader shares: the memory boundary around an open and the
// budget that bounds what one open may read and keep.

#include "ComicReader.h"
#include "EpubReader.h"
#include "Fb2Reader.h"
#include "OpenBudget.h"
#include "ReaderBase.h"
#include "TestSupport.h"

#include <QTest>

#include <new>

namespace {

// A container that opens, then runs out of memory at the first read.
class StarvedSource : public IByteSource
{
public:
    bool open(const QString &) override { return true; }
    QStringList listEntries() const override { throw std::bad_alloc(); }
    QByteArray readEntry(const QString &) const override { throw std::bad_alloc(); }
    QByteArray contentHash() const override { return QByteArrayLiteral("0123456789abcdef"); }
};

// Entries held in memory, in listing order.
class MemorySource : public IByteSource
{
public:
    explicit MemorySource(QList<QPair<QString, QByteArray>> entries) : m_entries(std::move(entries))
    { }
    bool open(const QString &) override { return true; }
    QStringList listEntries() const override
    {
        QStringList names;
        for (const auto &entry : m_entries)
            names.append(entry.first);
        return names;
    }
    QByteArray readEntry(const QString &name) const override
    {
        for (const auto &entry : m_entries) {
            if (entry.first == name)
                return entry.second;
        }
        return {};
    }
    QByteArray contentHash() const override { return QByteArrayLiteral("0123456789abcdef"); }

private:
    QList<QPair<QString, QByteArray>> m_entries;
};

// The smallest book each format can open.
QList<QPair<QString, QByteArray>> smallBook(const QString &format)
{
    if (format == QLatin1String("epub")) {
        return {{"META-INF/container.xml",
                    "<container><rootfiles><rootfile full-path=\"c.opf\"/></rootfiles></container>"},
            {"c.opf",
                "<package><manifest><item id=\"a\" href=\"a.xhtml\" "
                "media-type=\"application/xhtml+xml\"/></manifest>"
                "<spine><itemref idref=\"a\"/></spine></package>"},
            {"a.xhtml", "<html><body><p>Text</p></body></html>"}};
    }
    if (format == QLatin1String("fb2"))
        return {{QString(), "<FictionBook><body><p>Text</p></body></FictionBook>"}};
    return {{"p1.png", TestSupport::pngBytes(QSize(4, 3))}};
}

// A reader of the format over sources that starve while *starved is set.
std::unique_ptr<ReaderBase> readerOver(const QString &format, const bool *starved)
{
    SourceFactory sources = [format, starved]() -> std::unique_ptr<IByteSource> {
        if (*starved)
            return std::make_unique<StarvedSource>();
        return std::make_unique<MemorySource>(smallBook(format));
    };
    if (format == QLatin1String("epub"))
        return std::make_unique<EpubReader>(sources, QStringLiteral("epub"));
    if (format == QLatin1String("fb2"))
        return std::make_unique<Fb2Reader>(sources, QStringLiteral("fb2"));
    return std::make_unique<ComicReader>(sources, QStringLiteral("cbz"));
}

// Any reader whose own work runs out of memory.
class StarvedReader : public ReaderBase
{
public:
    explicit StarvedReader(const bool *starved) : m_starved(starved) { }
    int mode() const override { return 1; }
    bool parseOpen(const QString &path, bool) override
    {
        clearBook();
        m_filePath = path;
        m_title = QStringLiteral("Half read");
        if (*m_starved)
            throw std::bad_alloc();
        m_chunks.append(emptyBookChunk(path));
        return true;
    }

private:
    const bool *m_starved;
};

ContentChunk chunkOfWeight(int weight)
{
    ContentChunk chunk;
    BlockItem block;
    InlineItem text;
    text.text = QString(weight, QLatin1Char('x'));
    block.inlines.append(text);
    chunk.blocks.append(block);
    chunk.weight = weight;
    return chunk;
}

} // namespace

class TestReaderBase : public QObject
{
    Q_OBJECT

private slots:
    void memoryBoundary_data();
    void memoryBoundary();
    void textBudget_data();
    void textBudget();
    void byteBudget();
};

void TestReaderBase::memoryBoundary_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("metadataOnly");
    for (const char *format : {"epub", "fb2", "comic", "any"}) {
        QTest::addRow("%s, open", format) << QString::fromLatin1(format) << false;
        QTest::addRow("%s, metadata", format) << QString::fromLatin1(format) << true;
    }
}

// Running out of memory fails the open with an error and keeps nothing of
// it; the reader opens the next book as if nothing had happened.
void TestReaderBase::memoryBoundary()
{
    QFETCH(QString, format);
    QFETCH(bool, metadataOnly);
    bool starved = true;
    const std::unique_ptr<ReaderBase> reader = format == QLatin1String("any")
        ? std::make_unique<StarvedReader>(&starved)
        : readerOver(format, &starved);
    const auto openBook = [&](const QString &path) {
        return metadataOnly ? reader->loadMetadata(path) : reader->open(path);
    };

    QVERIFY(!openBook(QStringLiteral("/books/huge")));
    QCOMPARE(reader->lastError(), QStringLiteral("Not enough memory to open this book: /books/huge"));
    QVERIFY(reader->title().isEmpty());
    QVERIFY(reader->filePath().isEmpty());
    QVERIFY(reader->contentHash().isEmpty());
    QVERIFY(reader->chunks().isEmpty());
    QVERIFY(reader->pages().isEmpty());

    starved = false;
    QVERIFY2(openBook(QStringLiteral("/books/small")), qPrintable(reader->lastError()));
    QVERIFY(reader->lastError().isEmpty());
    QCOMPARE(reader->filePath(), QStringLiteral("/books/small"));
}

void TestReaderBase::textBudget_data()
{
    QTest::addColumn<QList<int>>("weights");
    QTest::addColumn<int>("kept");
    QTest::addColumn<bool>("spent");

    // A chunk costs its weight and one per block.
    QTest::addRow("all fit") << QList<int> {40, 40} << 2 << false;
    QTest::addRow("exactly fits") << QList<int> {49, 49} << 2 << false;
    QTest::addRow("the chunk that passes is left out") << QList<int> {49, 49, 1} << 2 << true;
    QTest::addRow("too large alone") << QList<int> {200, 1} << 0 << true;
}

void TestReaderBase::textBudget()
{
    QFETCH(QList<int>, weights);
    QFETCH(int, kept);
    QFETCH(bool, spent);
    OpenBudget budget(1000, 100);
    QList<ContentChunk> chunks;
    for (int weight : weights)
        chunks.append(chunkOfWeight(weight));
    QList<ContentChunk> book;

    QCOMPARE(budget.keep(book, chunks), !spent);
    QCOMPARE(book.size(), kept);
    QCOMPARE(budget.exhausted(), spent);
    QCOMPARE(budget.exhaustedBy(),
        spent ? QStringLiteral("it holds more than 100 characters of text") : QString());
    // Once spent, nothing more is kept, not even what would have fitted.
    if (spent) {
        QVERIFY(!budget.keep(book, {chunkOfWeight(0)}));
        QCOMPARE(book.size(), kept);
    }
}

// Bytes count over every read of one open; the read that passes the book's
// budget keeps nothing, while one past the per-read cap is only cut.
void TestReaderBase::byteBudget()
{
    const MemorySource source({{"a", QByteArray(60, 'a')}, {"b", QByteArray(60, 'b')}});
    OpenBudget budget(100, 1000);
    EntryRead first = budget.read(source, "a");
    QCOMPARE(first.status, EntryRead::Complete);
    QCOMPARE(first.bytes.size(), 60);
    QVERIFY(!budget.exhausted());
    QCOMPARE(budget.read(source, "b").status, EntryRead::Missing);
    QVERIFY(budget.exhausted());
    QCOMPARE(budget.exhaustedBy(), QStringLiteral("its files unpack to more than 100 bytes"));

    EntryRead cut {QByteArray("start"), EntryRead::Truncated};
    QCOMPARE(OpenBudget::readProblem("big.xhtml", cut),
        QStringLiteral("big.xhtml unpacks to more than 256 MiB"));
    QCOMPARE(OpenBudget::readProblem("bad.xhtml", {QByteArray(), EntryRead::Damaged}),
        QStringLiteral("bad.xhtml is damaged"));
    QVERIFY(OpenBudget::readProblem("gone.xhtml", {}).isEmpty());
}

QTEST_MAIN(TestReaderBase)
#include "tst_readerbase.moc"
