// What every reader shares: the memory boundary around an open, the
// budget that bounds what one open may read and keep, and the bound on the
// memory an open takes, measured as it goes.

#include "ComicReader.h"
#include "DocumentModel.h"
#include "EpubReader.h"
#include "Fb2ByteSource.h"
#include "Fb2Reader.h"
#include "Heap.h"
#include "OpenBudget.h"
#include "ReaderBase.h"
#include "ReadingTestBooks.h"
#include "TestSupport.h"
#include "TxtReader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>
#include <new>

namespace {

// Entries held in memory, in listing order; reading the starved one runs out
// of memory, reading any calls onRead first.
class MemorySource : public IByteSource
{
public:
    explicit MemorySource(QList<QPair<QString, QByteArray>> entries, QString starved = QString(),
        std::function<void(const QString &)> onRead = {})
        : m_entries(std::move(entries)), m_starved(std::move(starved)), m_onRead(std::move(onRead))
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
        if (m_onRead)
            m_onRead(name);
        if (!m_starved.isNull() && name == m_starved)
            throw std::bad_alloc();
        for (const auto &entry : m_entries) {
            if (entry.first == name)
                return entry.second;
        }
        return {};
    }
    QByteArray contentHash() const override { return QByteArrayLiteral("0123456789abcdef"); }

private:
    QList<QPair<QString, QByteArray>> m_entries;
    QString m_starved;
    std::function<void(const QString &)> m_onRead;
};

// The smallest book each format can open.
QList<QPair<QString, QByteArray>> smallBook(const QString &format)
{
    if (format == QLatin1String("epub")) {
        return {
            {"META-INF/container.xml",
                "<container><rootfiles><rootfile full-path=\"c.opf\"/></rootfiles></container>"},
            {"c.opf",
                "<package><manifest><item id=\"a\" href=\"a.xhtml\" "
                "media-type=\"application/xhtml+xml\"/></manifest>"
                "<spine><itemref idref=\"a\"/></spine></package>"},
            {"a.xhtml", "<html><body><p>Text</p></body></html>"}};
    }
    if (format == QLatin1String("fb2"))
        return {{QString(), "<FictionBook><body><p>Text</p></body></FictionBook>"}};
    return {{"p1.png", TestSupport::pngBytes(QSize(4, 3))},
        {"ComicInfo.xml", "<ComicInfo><Title>T</Title></ComicInfo>"}};
}

// A small book of the format whose source does not open while *closed.
class ClosableSource : public MemorySource
{
public:
    ClosableSource(const QString &format, const bool *closed)
        : MemorySource(smallBook(format)), m_closed(closed)
    { }
    bool open(const QString &path) override { return !*m_closed && MemorySource::open(path); }

private:
    const bool *m_closed;
};

std::unique_ptr<ReaderBase> readerWith(const QString &format, SourceFactory sources)
{
    if (format == QLatin1String("epub"))
        return std::make_unique<EpubReader>(sources, QStringLiteral("epub"));
    if (format == QLatin1String("fb2"))
        return std::make_unique<Fb2Reader>(sources, QStringLiteral("fb2"));
    return std::make_unique<ComicReader>(sources, QStringLiteral("cbz"));
}

// A reader of the format over sources whose entry *starved runs out of
// memory when read (a null name: none does).
std::unique_ptr<ReaderBase> readerOver(
    const QString &format, const QString *starved, std::function<void(const QString &)> onRead = {})
{
    return readerWith(format, [format, starved, onRead]() -> std::unique_ptr<IByteSource> {
        return std::make_unique<MemorySource>(smallBook(format), *starved, onRead);
    });
}

// Any reader whose own work runs out of memory half way.
class StarvedReader : public ReaderBase
{
public:
    explicit StarvedReader(const QString *starved) : m_starved(starved) { }
    int mode() const override { return 1; }
    bool parseOpen(const QString &path, bool) override
    {
        clear();
        m_filePath = path;
        m_title = QStringLiteral("Half read");
        m_chunks.append(emptyBookChunk(path));
        if (!m_starved->isNull())
            throw std::bad_alloc();
        return true;
    }

private:
    const QString *m_starved;
};

using Entries = QList<QPair<QString, QByteArray>>;

// An EPUB of the documents, in spine order, with a sheet that styles class
// "a" and the element of id "x".
Entries epubOf(const QList<QByteArray> &documents)
{
    QByteArray manifest = "<item id=\"s\" href=\"s.css\" media-type=\"text/css\"/>";
    QByteArray spine;
    Entries entries {{"META-INF/container.xml",
                         "<container><rootfiles><rootfile full-path=\"c.opf\"/></rootfiles>"
                         "</container>"},
        {"s.css", ".a { color: red } #x { margin: 1em }"}};
    for (qsizetype i = 0; i < documents.size(); ++i) {
        const QByteArray name = "d" + QByteArray::number(i);
        manifest += "<item id=\"" + name + "\" href=\"" + name
            + ".xhtml\" media-type=\"application/xhtml+xml\"/>";
        spine += "<itemref idref=\"" + name + "\"/>";
        entries.append({QString::fromLatin1(name + ".xhtml"),
            "<html><head><link rel=\"stylesheet\" href=\"s.css\"/></head><body>" + documents.at(i)
                + "</body></html>"});
    }
    entries.insert(1,
        {"c.opf",
            "<package><manifest>" + manifest + "</manifest><spine>" + spine
                + "</spine></package>"});
    return entries;
}

QByteArray repeated(const QByteArray &piece, qsizetype times)
{
    return piece.repeated(times);
}

// A book of a format with a measured bound, as the open leaves it and with
// what the open took of the heap at its peak, past what it held before.
struct BoundedOpen
{
    bool opened = false;
    QList<ContentChunk> chunks;
    qint64 peakBytes = -1;
};

BoundedOpen openBounded(
    const QString &format, const Entries &entries, const QString &path, qint64 maxHeapBytes)
{
    SourceFactory sources = [entries]() -> std::unique_ptr<IByteSource> {
        return std::make_unique<MemorySource>(entries);
    };
    std::unique_ptr<ReaderBase> reader;
    if (format == QLatin1String("epub"))
        reader = std::make_unique<EpubReader>(sources, QStringLiteral("epub"));
    else if (format == QLatin1String("fb2"))
        reader = std::make_unique<Fb2Reader>(
            [] { return std::make_unique<Fb2ByteSource>(); }, QStringLiteral("fb2"));
    else
        reader = std::make_unique<TxtReader>();
    reader->setOpenBudget(OpenBudget(OpenBudget::kMaxInflatedBytes, OpenBudget::kMaxTextCost,
        OpenBudget::kMaxStyleWork, OpenBudget::kMaxSheetText, OpenBudget::kStyleWorkPerCharacter,
        OpenBudget::kMaxKeptBytes, maxHeapBytes));
    BoundedOpen result;
    const qint64 before = Heap::allocatedBytes();
    Heap::PeakWatch watch;
    result.opened = reader->open(path);
    result.peakBytes = watch.stop() - before;
    result.chunks = reader->chunks();
    return result;
}

QString textOf(const ContentChunk &chunk)
{
    QString text;
    for (const BlockItem &block : chunk.blocks) {
        for (const InlineItem &run : block.inlines)
            text += run.text;
    }
    return text;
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
    void keptChunksStayWhole();
    void stoppedMetadataRead_data();
    void stoppedMetadataRead();
    void comicStopsBetweenPages();
    void failedReopenKeepsNothing_data();
    void failedReopenKeepsNothing();
    void memoryBound_data();
    void memoryBound();
};

void TestReaderBase::memoryBoundary_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("starved"); // the entry whose read runs out of memory

    const struct
    {
        const char *tag;
        const char *format;
        QString starved;
        bool readForMetadata; // a metadata open reads it too
    } kRows[] = {
        {"epub, container", "epub", QStringLiteral("META-INF/container.xml"), true},
        {"epub, spine document", "epub", QStringLiteral("a.xhtml"), false},
        {"fb2, document", "fb2", QLatin1String(""), true},
        {"comic, page", "comic", QStringLiteral("p1.png"), false},
        {"comic, metadata after the pages", "comic", QStringLiteral("ComicInfo.xml"), true},
        {"any reader, half way", "any", QStringLiteral("-"), true},
    };
    for (const auto &row : kRows) {
        QTest::addRow("%s, open", row.tag) << QString::fromLatin1(row.format) << row.starved;
        if (row.readForMetadata)
            QTest::addRow("%s, metadata", row.tag)
                << QString::fromLatin1(row.format) << row.starved;
    }
}

// Running out of memory fails the open with an error and keeps nothing of
// it; the reader opens the next book as if nothing had happened.
void TestReaderBase::memoryBoundary()
{
    QFETCH(QString, format);
    QFETCH(QString, starved);
    const bool metadataOnly = QByteArray(QTest::currentDataTag()).endsWith("metadata");
    const std::unique_ptr<ReaderBase> reader = format == QLatin1String("any")
        ? std::make_unique<StarvedReader>(&starved)
        : readerOver(format, &starved);
    const auto openBook = [&](const QString &path) {
        return metadataOnly ? reader->loadMetadata(path) : reader->open(path);
    };

    QVERIFY(!openBook(QStringLiteral("/books/huge")));
    QCOMPARE(
        reader->lastError(), QStringLiteral("Not enough memory to open this book: /books/huge"));
    QVERIFY(reader->title().isEmpty());
    QVERIFY(reader->filePath().isEmpty());
    QVERIFY(reader->contentHash().isEmpty());
    QVERIFY(reader->coverImageUrl().isEmpty());
    QVERIFY(reader->chunks().isEmpty());
    QVERIFY(reader->pages().isEmpty());

    starved = QString();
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
        chunks.append(ReadingTestBooks::textChunk(weight));
    QList<ContentChunk> book;

    QCOMPARE(budget.keep(book, chunks), !spent);
    QCOMPARE(book.size(), kept);
    QCOMPARE(budget.exhausted(), spent);
    QCOMPARE(budget.exhaustedBy(),
        spent ? QStringLiteral("it holds more than 100 characters of text") : QString());
    // Once spent, nothing more is kept, not even what would have fitted.
    if (spent) {
        QVERIFY(!budget.keep(book, {ReadingTestBooks::textChunk(0)}));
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

// However long its paragraphs, a chunk is kept as the reader built it: a
// paragraph is one row, laid out whole.
void TestReaderBase::keptChunksStayWhole()
{
    const ContentChunk huge = ReadingTestBooks::textChunk(100000);
    OpenBudget budget;
    QList<ContentChunk> book;
    QVERIFY(budget.keep(book, {huge, huge}));
    QCOMPARE(book, (QList<ContentChunk> {huge, huge}));
    QCOMPARE(budget.textLeft(), OpenBudget::kMaxTextCost - 2 * OpenBudget::textCost(huge));
}

void TestReaderBase::stoppedMetadataRead_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("stopAt"); // the entry whose read sets the flag; null: set before
    QTest::addColumn<bool>("stops");

    QTest::addRow("epub, stopped before") << "epub" << QString() << true;
    QTest::addRow("epub, stopped while the container is read")
        << "epub" << QStringLiteral("META-INF/container.xml") << true;
    QTest::addRow("epub, never stopped") << "epub" << QStringLiteral("-") << false;
    QTest::addRow("fb2, stopped before") << "fb2" << QString() << true;
    QTest::addRow("comic, stopped before") << "comic" << QString() << true;
    // Its last step: nothing is left to skip.
    QTest::addRow("comic, stopped while its info is read")
        << "comic" << QStringLiteral("ComicInfo.xml") << false;
    QTest::addRow("txt, stopped before") << "txt" << QString() << true;
    QTest::addRow("txt, never stopped") << "txt" << QStringLiteral("-") << false;
}

// A metadata read whose result is no longer wanted ends at its next step
// and fails, keeping nothing; the reader then reads like any other.
void TestReaderBase::stoppedMetadataRead()
{
    QFETCH(QString, format);
    QFETCH(QString, stopAt);
    QFETCH(bool, stops);
    const StopSource stop;
    if (stopAt.isNull())
        stop.requestStop();
    const QString none;
    QTemporaryDir folder;
    QString path = QStringLiteral("/books/small");
    std::unique_ptr<ReaderBase> reader;
    if (format == QLatin1String("txt")) {
        path = folder.filePath(QStringLiteral("small.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Title: Small\n\nText.\n");
        file.close();
        reader = std::make_unique<TxtReader>();
    } else {
        reader = readerOver(format, &none, [stop, stopAt](const QString &name) {
            if (name == stopAt)
                stop.requestStop();
        });
    }
    reader->setStopFlag(stop);

    QCOMPARE(reader->loadMetadata(path), !stops);
    QCOMPARE(reader->title().isEmpty(), stops);
    QCOMPARE(reader->lastError().isEmpty(), !stops);

    reader->setStopFlag(nullptr);
    QVERIFY2(reader->loadMetadata(path), qPrintable(reader->lastError()));
    QVERIFY(!reader->title().isEmpty());
}

// A comic open stopped while it reads its pages' sizes reads no further page
// and fails, keeping no page.
void TestReaderBase::comicStopsBetweenPages()
{
    const StopSource stop;
    QStringList read;
    const QList<QPair<QString, QByteArray>> pages {{"p1.png", TestSupport::pngBytes(QSize(4, 3))},
        {"p2.png", TestSupport::pngBytes(QSize(4, 3))},
        {"p3.png", TestSupport::pngBytes(QSize(4, 3))}};
    ComicReader reader(
        [&] {
            return std::make_unique<MemorySource>(pages, QString(), [&](const QString &name) {
                read.append(name);
                stop.requestStop();
            });
        },
        QStringLiteral("cbz"));
    reader.setStopFlag(stop);

    QVERIFY(!reader.open(QStringLiteral("/books/comic.cbz")));
    QCOMPARE(read, QStringList {"p1.png"});
    QCOMPARE(reader.lastError(), QStringLiteral("The read of this book was stopped"));
    QVERIFY(reader.pages().isEmpty());
}

void TestReaderBase::failedReopenKeepsNothing_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("stopped"); // the source opens, but the open was stopped
    QTest::addColumn<QString>("error");

    const QString stopped = QStringLiteral("The read of this book was stopped");
    QTest::addRow("epub, unopened") << "epub" << false << "Cannot open EPUB file: /books/b";
    QTest::addRow("epub, stopped") << "epub" << true << stopped;
    QTest::addRow("fb2, unopened") << "fb2" << false << "Cannot open FB2 file: /books/b";
    QTest::addRow("fb2, stopped") << "fb2" << true << stopped;
    QTest::addRow("comic, unopened") << "comic" << false << "Cannot open comic source: /books/b";
    QTest::addRow("comic, stopped") << "comic" << true << stopped;
}

// An open starts from the empty state: one that fails at its source, or is
// stopped before it reads a thing, keeps nothing of the book opened before.
void TestReaderBase::failedReopenKeepsNothing()
{
    QFETCH(QString, format);
    QFETCH(bool, stopped);
    QFETCH(QString, error);
    bool closed = false;
    const std::unique_ptr<ReaderBase> reader = readerWith(
        format, [format, &closed] { return std::make_unique<ClosableSource>(format, &closed); });
    QVERIFY2(reader->open(QStringLiteral("/books/a")), qPrintable(reader->lastError()));
    QVERIFY(!reader->title().isEmpty());
    QVERIFY(!reader->contentHash().isEmpty());

    const StopSource stop;
    if (stopped) {
        reader->setStopFlag(stop);
        stop.requestStop();
    } else {
        closed = true;
    }
    QVERIFY(!reader->open(QStringLiteral("/books/b")));
    QCOMPARE(reader->lastError(), error);
    QVERIFY(reader->title().isEmpty());
    QVERIFY(reader->author().isEmpty());
    QVERIFY(reader->coverImageUrl().isEmpty());
    QVERIFY(reader->chunks().isEmpty());
    QVERIFY(reader->pages().isEmpty());
    QVERIFY(reader->filePath() != QStringLiteral("/books/a"));
}

void TestReaderBase::memoryBound_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<qint64>("bound"); // bytes the open may add to the heap
    QTest::addColumn<bool>("cut"); // the book passes the bound before its end

    constexpr qint64 kMiB = 1024 * 1024;
    const QByteArray spaced = "<p>" + repeated("<b>x</b> ", 30000) + "</p>";
    const QByteArray classTokens
        = "<p class=\"" + repeated("a ", 300000) + "\">x</p>" + repeated("<p>Text.</p>", 50);
    const QByteArray longValues = repeated(
        "<p title=\"" + repeated("t", 200000) + "\" id=\"" + repeated("i ", 100000) + "\">x</p>",
        4);
    const QByteArray attributes = "<p>"
        + repeated("<span a=\"1\" b=\"2\" c=\"3\" d=\"4\" "
                   "e=\"5\" f=\"6\" g=\"7\" h=\"8\">w</span>",
            6000)
        + "</p>";
    const QByteArray ordinary = repeated("<p>A paragraph of an ordinary book, with <em>some</em> "
                                         "words to wrap.</p>",
        400);
    const QByteArray section
        = "<section><p>" + repeated("<emphasis>x</emphasis> ", 30000) + "</p></section>";
    const QByteArray runsAndComments = "<p>" + repeated("<b>x</b><!--c-->", 60000) + "</p>";
    const QByteArray declarations = "<p style=\"" + repeated("color: red; ", 150000) + "\">x</p>"
        + repeated("<p>Text.</p>", 50);

    // Walks side by side would each hold a tree of some tens of MiB.
    QTest::addRow("epub, walks in flight")
        << "epub" << epubOf(QList<QByteArray>(8, spaced)) << 48 * kMiB << true;
    QTest::addRow("fb2, sections in flight")
        << "fb2"
        << Entries {{QString(),
               "<FictionBook><body>" + section.repeated(8) + "</body></FictionBook>"}}
        << 64 * kMiB << true;
    // One document walked ahead alone passes the bound: the book ends there,
    // as in its turn.
    QTest::addRow("epub, one document past the bound beside the first")
        << "epub" << epubOf({ordinary, spaced + spaced, spaced + spaced}) << 40 * kMiB << true;
    // Many documents, each of runs and comments in small pieces.
    QTest::addRow("epub, runs and comments")
        << "epub" << epubOf(QList<QByteArray> {ordinary} + QList<QByteArray>(8, runsAndComments))
        << 32 * kMiB << true;
    // Attribute values the walk splits or copies: each document fits alone.
    QTest::addRow("epub, style declarations")
        << "epub" << epubOf(QList<QByteArray>(6, declarations)) << 48 * kMiB << false;
    QTest::addRow("epub, class token lists")
        << "epub" << epubOf(QList<QByteArray>(6, classTokens)) << 48 * kMiB << false;
    QTest::addRow("epub, long titles and ids")
        << "epub" << epubOf(QList<QByteArray>(6, longValues)) << 48 * kMiB << false;
    // Many documents, each far under every limit of its own.
    QTest::addRow("epub, documents of many attributes")
        << "epub" << epubOf(QList<QByteArray>(12, attributes)) << 64 * kMiB << false;
    // Its text, then its lines kept as paragraphs, pass the bound.
    QTest::addRow("txt, lines") << "txt"
                                << Entries {{QString(), repeated("A short line.\n", 1000000)}}
                                << 64 * kMiB << true;
    QTest::addRow("epub, ordinary book within the bound")
        << "epub" << epubOf(QList<QByteArray>(20, ordinary)) << 48 * kMiB << false;
}

// An open takes no more of the heap than its bound, measured, whatever
// the book's shape, and lets only as many walks run side by side as fit.
// A book that passes it ends as far as it got, with the last paragraph
// saying why; one within it opens whole, as without the bound.
void TestReaderBase::memoryBound()
{
    if (Heap::allocatedBytes() < 0)
        QSKIP("the system's malloc does not tell what the heap holds");
    QFETCH(QString, format);
    QFETCH(Entries, entries);
    QFETCH(qint64, bound);
    QFETCH(bool, cut);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = QStringLiteral("/books/book");
    if (format != QLatin1String("epub")) {
        path = dir.filePath(QStringLiteral("book.") + format);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(entries.first().second);
    }

    const BoundedOpen whole = openBounded(format, entries, path, OpenBudget::kMaxHeapBytes);
    QVERIFY(whole.opened);
    const BoundedOpen bounded = openBounded(format, entries, path, bound);
    QVERIFY(bounded.opened);
    // Each thread that allocates sees the heap's count at most a step late.
    const qint64 slack = bound / 4 + Heap::kPolledReadStep * (QThread::idealThreadCount() + 1);
    QVERIFY2(bounded.peakBytes <= bound + slack,
        qPrintable(QStringLiteral("took %1 bytes").arg(bounded.peakBytes)));
    if (!cut) {
        QCOMPARE(bounded.chunks, whole.chunks);
        return;
    }
    QVERIFY2(whole.peakBytes > bound + slack,
        qPrintable(QStringLiteral("the book is no test of the bound: whole it took %1 bytes")
                       .arg(whole.peakBytes)));
    QVERIFY(bounded.chunks.size() >= 2);
    QCOMPARE(textOf(bounded.chunks.last()),
        QStringLiteral("The rest of this book was left out: it takes more than %1 of memory to "
                       "open.")
            .arg(OpenBudget::byteCount(bound)));
    // As far as it got: the whole book's chunks, the last one perhaps cut
    // short where the walk passed the bound.
    QList<ContentChunk> kept = bounded.chunks.first(bounded.chunks.size() - 1);
    QVERIFY(kept.size() <= whole.chunks.size());
    const ContentChunk last = kept.takeLast();
    QCOMPARE(kept, whole.chunks.first(kept.size()));
    const ContentChunk &wholeLast = whole.chunks.at(kept.size());
    QCOMPARE(last.id, wholeLast.id);
    QVERIFY(!last.blocks.isEmpty());
    QVERIFY(last.blocks.size() <= wholeLast.blocks.size());
    QCOMPARE(last.blocks, wholeLast.blocks.first(last.blocks.size()));
    QVERIFY(bounded.chunks.size() - 1 < whole.chunks.size()
        || last.blocks.size() < wholeLast.blocks.size());
}

QTEST_MAIN(TestReaderBase)
#include "tst_readerbase.moc"
