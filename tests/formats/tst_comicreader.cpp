/*
 * Tests ComicReader against in-memory containers and real archives. It checks which entries become
 * pages and in what order, what open and loadMetadata report on failure, and how each page's size
 * is read from its header with partial reads that grow. It also checks how ComicInfo.xml sets the
 * title, author and cover. MemorySource serves a fixed list of named entries, and RecordingSource
 * also records the limit of each read. Both reach the reader through a factory lambda, so every
 * open builds a fresh source. Corpus rows repeat the checks over zip, rar and folder sources and
 * compare against each source's own hash and decoded sizes.
 */
#include "../images/HostileImages.h"
#include "ComicReader.h"
#include "DirByteSource.h"
#include "ImageFiles.h"
#include "ImageUrl.h"
#include "RarByteSource.h"
#include "TestSupport.h"
#include "XmlLimits.h"
#include "ZipByteSource.h"
#include "ZipFixture.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray pngBytes(const QSize &size)
{
    return TestSupport::pngBytes(size, Qt::darkCyan);
}

// An in-memory container: entries in listing order with their bytes.
class MemorySource : public IByteSource
{
public:
    // One scripted container: opens decides what open() returns, and entries keeps the order
    // listEntries() reports.
    struct Book
    {
        bool opens = true;
        QList<QPair<QString, QByteArray>> entries;
    };

    explicit MemorySource(Book book) : m_book(std::move(book)) { }

    // The path is ignored, so whether an open fails is set per book rather than per path.
    bool open(const QString &) override { return m_book.opens; }
    QStringList listEntries() const override
    {
        QStringList names;
        for (const auto &entry : m_book.entries)
            names.append(entry.first);
        return names;
    }
    // Linear search where the first entry of a name wins; an unknown name gives an empty array,
    // which a reader cannot tell from an empty entry.
    QByteArray readEntry(const QString &name) const override
    {
        for (const auto &entry : m_book.entries) {
            if (entry.first == name)
                return entry.second;
        }
        return QByteArray();
    }
    // A fixed 16-byte value, so tests can see that the reader takes its hash from the source.
    QByteArray contentHash() const override { return QByteArrayLiteral("0123456789abcdef"); }

private:
    Book m_book;
};

// Records the reads: the limit of each partial one, -1 for a whole one.
class RecordingSource : public MemorySource
{
public:
    // The hash is not owned and must outlive every source the factory makes, since reads append to
    // it through the pointer.
    RecordingSource(Book book, QHash<QString, QList<qint64>> *reads)
        : MemorySource(std::move(book)), m_reads(reads)
    { }
    QByteArray readEntry(const QString &name) const override
    {
        (*m_reads)[name].append(-1);
        return MemorySource::readEntry(name);
    }
    // An entry no longer than the limit comes back whole and Complete. A longer one is cut to the
    // limit and marked Truncated; for example, 300000 bytes read with limit 16384 give 16384
    // bytes, Truncated.
    EntryRead readEntryPart(const QString &name, qint64 limit) const override
    {
        (*m_reads)[name].append(limit);
        EntryRead read {MemorySource::readEntry(name), EntryRead::Complete};
        if (read.bytes.size() > limit) {
            read.bytes.truncate(limit);
            read.status = EntryRead::Truncated;
        }
        return read;
    }

private:
    QHash<QString, QList<qint64>> *m_reads;
};

// A JPEG whose frame header comes after comment segments of these sizes.
QByteArray jpegAfterComments(const QSize &size, const QList<int> &comments)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray jpeg = TestSupport::encodedImage(image, "JPEG");
    // Each segment is the FF FE comment marker, then a big-endian length that counts its own two
    // bytes, then the payload. Length 40000 writes 40002, which needs 16 bits, so one payload can
    // be at most 65533 bytes.
    QByteArray segments;
    for (const int length : comments) {
        segments += "\xFF\xFE";
        segments += char((length + 2) >> 8);
        segments += char((length + 2) & 0xFF);
        segments += QByteArray(length, 'c');
    }
    // Offset 2 is just past the start-of-image marker, so every segment sits ahead of the
    // encoder's own frame header and pushes it further in.
    return jpeg.insert(2, segments);
}

ComicReader memoryReader(const MemorySource::Book &book, const QString &providerId = "cbz")
{
    // The lambda holds its own copy of the book, so each source the reader asks for starts from
    // the same entries.
    return ComicReader([book] { return std::make_unique<MemorySource>(book); }, providerId);
}

// Every name an image of its own index + 1 pixels wide.
MemorySource::Book bookOf(const QStringList &names)
{
    MemorySource::Book book;
    for (const QString &name : names)
        book.entries.append(qMakePair(name, pngBytes(QSize(int(book.entries.size()) + 1, 7))));
    return book;
}

QStringList entryNames(const ComicReader &reader)
{
    QStringList names;
    for (const PageInfo &page : reader.pages())
        names.append(ImageUrl::parseProviderId(page.imageUrl.section('/', 3)).entry);
    return names;
}

// Each factory builds a fresh, unopened source of its kind on every call.
SourceFactory zipFactory()
{
    return [] { return std::make_unique<ZipByteSource>(); };
}
SourceFactory rarFactory()
{
    return [] { return std::make_unique<RarByteSource>(); };
}
SourceFactory dirFactory()
{
    return [] { return std::make_unique<DirByteSource>(); };
}

} // namespace

class TestComicReader : public QObject
{
    Q_OBJECT

private slots:
    void extensions();
    void pageFilterAndOrder_data();
    void pageFilterAndOrder();
    void failures_data();
    void failures();
    void sizesComeFromHeaders();
    void sizesFromTheStartOfEachPage();
    void pageSizesOfEachKind_data();
    void pageSizesOfEachKind();
    void costlySvgPageLeftUnsized();
    void metadataOnlyReadsNoPage();
    void reopenStartsOver();
    void comicInfo_data();
    void comicInfo();
    void corpusBooks_data();
    void corpusBooks();
};

void TestComicReader::extensions()
{
    const QSet<QString> expected {"jpg", "jpeg", "png", "gif", "webp"};
    // Compared as sets, so only membership matters, not order.
    QCOMPARE(imageFileExtensions(), expected);
}

void TestComicReader::pageFilterAndOrder_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("pages");

    // Digit runs sort by value, so page2 comes before Page10 whatever the case. img7 and img007
    // have equal values but still get a fixed order.
    QTest::addRow("natural order") << QStringList {"Page10.jpg", "page2.jpg", "img007.png",
        "img7.png"} << QStringList {"img7.png", "img007.png", "page2.jpg", "Page10.jpg"};
    // A shorter name that is a prefix comes first, and an uppercase name precedes the same name in
    // lowercase.
    QTest::addRow("prefix and case")
        << QStringList {"a1.png", "a.jpg", "A.jpg"} << QStringList {"A.jpg", "a.jpg", "a1.png"};
    // The whole path is compared, so pages group by folder and numbers inside a folder compare by
    // value.
    QTest::addRow("whole paths") << QStringList {"ch2/p1.jpg", "ch1/p10.jpg", "ch1/p2.jpg"}
                                 << QStringList {"ch1/p2.jpg", "ch1/p10.jpg", "ch2/p1.jpg"};
    // Only the last suffix counts, in any case: "picture.jpeg.txt" is dropped, and so is bmp,
    // which is not in the image list.
    QTest::addRow("extensions any case")
        << QStringList {"picture.JPG", "picture.jpeg.txt", "b.WebP", "c.gif", "d.jpeg", "e.bmp"}
        << QStringList {"b.WebP", "c.gif", "d.jpeg", "picture.JPG"};
    // Only a "__MACOSX" folder in that exact case is skipped, and a leading dot hides a name at
    // any depth. A dot inside a folder name hides nothing.
    QTest::addRow("hidden and mac metadata") << QStringList {"__MACOSX/p1.jpg", "__MACOSX/x/p2.jpg",
        ".p3.jpg", "sub/.p4.jpg", "__macosx/p5.jpg", "sub.d/p6.jpg",
        "p7.jpg"} << QStringList {"__macosx/p5.jpg", "p7.jpg", "sub.d/p6.jpg"};
    // Folder entries, non-image files and a bare name equal to an extension all stay out of the
    // pages.
    QTest::addRow("folders and other files") << QStringList {"pages/", "ComicInfo.xml",
        "pages/001.png", "notes.txt", "jpg"} << QStringList {"pages/001.png"};
}

void TestComicReader::pageFilterAndOrder()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, pages);
    ComicReader reader = memoryReader(bookOf(entries));
    QVERIFY2(reader.open("/books/x.cbz"), qPrintable(reader.lastError()));
    QCOMPARE(entryNames(reader), pages);
    // A comic is a single page-image stream: mode 0, no chunks, and by default the cover is the
    // first sorted page.
    QCOMPARE(reader.mode(), 0);
    QVERIFY(reader.chunks().isEmpty());
    QCOMPARE(reader.coverImageUrl(), ImageUrl::build("cbz", pages.first(), "/books/x.cbz"));
    QCOMPARE(reader.pages().first().imageUrl, reader.coverImageUrl());
}

void TestComicReader::failures_data()
{
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("error");

    // open() fails here before any entry is listed, so the message names the open rather than the
    // images.
    QTest::addRow("source does not open")
        << false << QStringList {"a.jpg"} << "Cannot open comic source: /b/x.cbz";
    QTest::addRow("empty container") << true << QStringList {} << "No images found: /b/x.cbz";
    QTest::addRow("only hidden images")
        << true << QStringList {"__MACOSX/a.jpg", ".b.png", "c/.d.gif", "e.txt"}
        << "No images found: /b/x.cbz";
}

void TestComicReader::failures()
{
    QFETCH(bool, opens);
    QFETCH(QStringList, entries);
    QFETCH(QString, error);
    MemorySource::Book book = bookOf(entries);
    book.opens = opens;
    ComicReader reader = memoryReader(book);
    // Both entry points run on the same reader, so the second pass also checks that a failed call
    // leaves nothing from the one before.
    for (bool metadataOnly : {false, true}) {
        QVERIFY(!(metadataOnly ? reader.loadMetadata("/b/x.cbz") : reader.open("/b/x.cbz")));
        QCOMPARE(reader.lastError(), error);
        QVERIFY(reader.pages().isEmpty());
        QVERIFY(reader.coverImageUrl().isEmpty());
        // The identity is taken as soon as a full open has a source.
        QCOMPARE(reader.contentHash().isEmpty(), !opens || metadataOnly);
    }
}

void TestComicReader::sizesComeFromHeaders()
{
    // The second page stops where its pixel data begins: its size is known
    // without the pixels, which could not be decoded.
    const QByteArray whole = pngBytes(QSize(640, 480));
    // The cut ends just after the "IDAT" chunk type, so the header chunk with width and height is
    // whole but no pixel data follows.
    const QByteArray headerOnly = whole.left(whole.indexOf("IDAT") + 4);
    QVERIFY(QImage::fromData(headerOnly).isNull());
    MemorySource::Book book;
    // Empty and non-image entries still count as pages because of their names, and stay unsized.
    // 5.jpg holds PNG bytes and is still sized, so the bytes, not the extension, decide the
    // format.
    book.entries = {{"1.png", whole}, {"2.png", headerOnly}, {"3.png", QByteArray()},
        {"4.jpg", QByteArray("not an image at all")}, {"5.jpg", pngBytes(QSize(3, 5))}};
    // The "dir" provider treats the path as a folder, so the title is its last component, "pics".
    ComicReader reader = memoryReader(book, "dir");
    QVERIFY(reader.open("/b/pics"));
    const QList<QSize> sizes {{640, 480}, {640, 480}, {-1, -1}, {-1, -1}, {3, 5}};
    QCOMPARE(reader.pages().size(), sizes.size());
    for (qsizetype i = 0; i < sizes.size(); ++i)
        QCOMPARE(reader.pages().at(i).size, sizes.at(i));
    QCOMPARE(reader.contentHash(), QByteArrayLiteral("0123456789abcdef"));
    QCOMPARE(reader.filePath(), QStringLiteral("/b/pics"));
    QCOMPARE(reader.title(), QStringLiteral("pics"));
}

// A page's size comes from the first bytes of the entry; more is read only
// when its header lies further in, and the whole page only as a last resort.
void TestComicReader::sizesFromTheStartOfEachPage()
{
    MemorySource::Book book;
    // 1.png has its header within the first read. 2.jpg has its header past 40000 bytes of
    // comments. 3.jpg has it past five segments of 65002 bytes, more than 262144 in all. 4.jpg is
    // 300000 bytes of one repeated byte with no known format.
    book.entries = {{"1.png", pngBytes(QSize(640, 480))},
        {"2.jpg", jpegAfterComments(QSize(30, 20), {40000})},
        {"3.jpg", jpegAfterComments(QSize(50, 10), {65000, 65000, 65000, 65000, 65000})},
        {"4.jpg", QByteArray(300000, 'x')}};
    QHash<QString, QList<qint64>> reads;
    // Captured by reference, so book and reads must outlive every open the reader makes.
    ComicReader reader(
        [&] { return std::make_unique<RecordingSource>(book, &reads); }, QStringLiteral("cbz"));
    QVERIFY(reader.open("/b/c.cbz"));

    const QList<QSize> sizes {{640, 480}, {30, 20}, {50, 10}, {-1, -1}};
    for (qsizetype i = 0; i < sizes.size(); ++i)
        QCOMPARE(reader.pages().at(i).size, sizes.at(i));
    // A single limit and no -1 mean the page was sized without reading the whole entry.
    QCOMPARE(reads.value("1.png"), QList<qint64>({16384}));
    QCOMPARE(reads.value("2.jpg"), QList<qint64>({16384, 262144}));
    // Each step is needed here: 16384 bytes stop inside the comments, 262144 stop inside the fifth
    // segment, and 4 MiB reach the frame header.
    QCOMPARE(reads.value("3.jpg"), QList<qint64>({16384, 262144, 4 * 1024 * 1024}));
    // No format known here: nothing more is read.
    QCOMPARE(reads.value("4.jpg"), QList<qint64>({16384}));
}

void TestComicReader::pageSizesOfEachKind_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<bool>("refused");
    using namespace HostileImages;
    // A 37 by 23 picture, so the sized rows are not square and a swapped width and height would
    // show.
    QImage picture(QSize(37, 23), QImage::Format_RGB32);
    picture.fill(Qt::darkMagenta);
    QTest::addRow("PNG") << TestSupport::encodedImage(picture) << false;
    QTest::addRow("JPEG") << TestSupport::encodedImage(picture, "JPEG") << false;
    QTest::addRow("GIF") << gifClaiming(QSize(1, 1)) << false;
    QTest::addRow("BMP") << TestSupport::encodedImage(picture, "BMP") << false;
    QTest::addRow("SVG, sized by its root") << svgRoot({}, {}) << false;
    QTest::addRow("SVG, sized by its drawing") << QByteArray(
        "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect x=\"3\" width=\"40\" "
        "height=\"50\"/></svg>") << false;
    // Twenty bytes end inside the PNG header chunk, after the width but before the height.
    QTest::addRow("PNG, cut in its header") << TestSupport::encodedImage(picture).left(20) << true;
    // Headers that are well formed but claim sizes too costly to decode are refused, not sized.
    QTest::addRow("PNG, 40 000 by 40 000") << pngClaiming(QSize(40000, 40000)) << true;
    QTest::addRow("JPEG, 65 000 by 65 000") << jpegClaiming(QSize(65000, 65000)) << true;
    QTest::addRow("SVG, a root of 300 000 attributes") << svgOfRootAttributes(300000) << true;
    QTest::addRow("SVG sized by its drawing, 300 levels deep")
        << svgOfDepth(300).replace(" width=\"200\" height=\"100\"", "") << true;
    QTest::addRow("SVG sized by its drawing, uses of uses")
        << svgOfNestedUses(7).replace(" width=\"200\" height=\"100\"", "") << true;
    // Qt may read TIFF, but no check here covers it, so it stays unsized.
    QTest::addRow("TIFF") << TestSupport::encodedImage(picture, "TIFF") << true;
}

// Each page is sized as Qt's reader sizes it, from its header; one that
// would cost a reader too much, or that no check here knows, is left
// unsized, as an unreadable page is.
void TestComicReader::pageSizesOfEachKind()
{
    QFETCH(QByteArray, page);
    QFETCH(bool, refused);
    MemorySource::Book book;
    book.entries = {{"1.jpg", page}};
    ComicReader reader = memoryReader(book, "cbz");
    QVERIFY(reader.open("/b/c.cbz"));
    QCOMPARE(reader.pages().size(), 1);
    if (refused) {
        QCOMPARE(reader.pages().at(0).size, QSize(-1, -1));
        return;
    }
    // The expected size comes from QImageReader on the same bytes, so the test follows Qt's own
    // answer, including any default size of an SVG.
    QBuffer buffer(&page);
    buffer.open(QIODevice::ReadOnly);
    QCOMPARE(reader.pages().at(0).size, QImageReader(&buffer).size());
}

// A page whose root Qt's reader would read for minutes: the comic opens
// with that page unsized and the others sized.
void TestComicReader::costlySvgPageLeftUnsized()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.cbz"));
    // A real deflated zip runs the same sizing through ZipByteSource, showing that one refused
    // page does not stop its neighbours from being sized.
    QVERIFY(ZipFixture::write(path,
        {{QStringLiteral("1.png"), pngBytes(QSize(30, 40))},
            {QStringLiteral("2.jpg"), HostileImages::svgOfRootAttributes(300000)},
            {QStringLiteral("3.png"), pngBytes(QSize(50, 60))}},
        ZipFixture::Method::Deflated));
    ComicReader reader(zipFactory(), QStringLiteral("cbz"));
    QVERIFY(reader.open(path));
    const QList<QSize> sizes {{30, 40}, {-1, -1}, {50, 60}};
    QCOMPARE(reader.pages().size(), sizes.size());
    for (qsizetype i = 0; i < sizes.size(); ++i)
        QCOMPARE(reader.pages().at(i).size, sizes.at(i));
}

void TestComicReader::metadataOnlyReadsNoPage()
{
    ComicReader reader = memoryReader(bookOf({"b.png", "a.png"}));
    // Only the last suffix is taken off, so the title keeps ".v2".
    QVERIFY(reader.loadMetadata("/b/My Comic.v2.cbz"));
    // Pages are listed and sorted (a.png first, as the cover URL shows), but none is read: all are
    // unsized and there is no hash.
    QCOMPARE(reader.pages().size(), 2);
    for (const PageInfo &page : reader.pages())
        QCOMPARE(page.size, QSize(-1, -1));
    QVERIFY(reader.contentHash().isEmpty());
    QCOMPARE(reader.title(), QStringLiteral("My Comic.v2"));
    QCOMPARE(reader.coverImageUrl(), ImageUrl::build("cbz", "a.png", "/b/My Comic.v2.cbz"));
}

void TestComicReader::reopenStartsOver()
{
    MemorySource::Book book = bookOf({"a.png"});
    book.entries.append(qMakePair(QStringLiteral("ComicInfo.xml"),
        QByteArray("<ComicInfo><Title>T</Title><Writer>W</Writer></ComicInfo>")));
    bool opens = true;
    // The factory reads opens on every call, so clearing it makes only the next open fail.
    ComicReader reader(
        [&] {
            MemorySource::Book current = book;
            current.opens = opens;
            return std::make_unique<MemorySource>(current);
        },
        "cbz");
    QVERIFY(reader.open("/b/x.cbz"));
    QCOMPARE(reader.title(), QStringLiteral("T"));
    opens = false;
    // A failed open drops everything the earlier good open set, including the title read from
    // ComicInfo.xml.
    QVERIFY(!reader.open("/b/y.cbz"));
    QVERIFY(reader.title().isEmpty());
    QVERIFY(reader.author().isEmpty());
    QVERIFY(reader.filePath().isEmpty());
    QVERIFY(reader.pages().isEmpty());
    QVERIFY(reader.contentHash().isEmpty());
}

void TestComicReader::comicInfo_data()
{
    QTest::addColumn<QString>("infoName");
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("author");
    QTest::addColumn<int>("coverPage");

    // Three pages: p1, p2, p3. Without a title the book's base name "x" stands.
    QTest::addRow("title and writer")
        << "ComicInfo.xml"
        << QByteArray("<ComicInfo><Title> Night </Title><Writer>Ann Bee</Writer></ComicInfo>")
        << "Night"
        << "Ann Bee" << 0;
    // With no Title, Series and Number are joined as "Saga #5"; Series alone stands as the title.
    QTest::addRow("series and number")
        << "ComicInfo.xml"
        << QByteArray("<ComicInfo><Series>Saga</Series><Number>5</Number></ComicInfo>") << "Saga #5"
        << "" << 0;
    QTest::addRow("series alone") << "ComicInfo.xml"
                                  << QByteArray("<ComicInfo><Series>Saga</Series></ComicInfo>")
                                  << "Saga"
                                  << "" << 0;
    // Elements are matched at any depth and a later one replaces an earlier one. An empty Writer
    // leaves the author empty.
    QTest::addRow("later value wins, any depth")
        << "ComicInfo.xml"
        << QByteArray("<ComicInfo><Title>A</Title><x><Title>B</Title></x><Writer/></ComicInfo>")
        << "B"
        << "" << 0;
    // The file name is matched in any case, but only at the container root.
    QTest::addRow("name in capitals")
        << "COMICINFO.XML" << QByteArray("<ComicInfo><Title>Caps</Title></ComicInfo>") << "Caps"
        << "" << 0;
    QTest::addRow("inside a folder is ignored")
        << "sub/ComicInfo.xml" << QByteArray("<ComicInfo><Title>No</Title></ComicInfo>") << "x"
        << "" << 0;
    QTest::addRow("element names are case-sensitive")
        << "ComicInfo.xml" << QByteArray("<ComicInfo><title>No</title></ComicInfo>") << "x"
        << "" << 0;
    // The first Page whose Type is FrontCover and whose Image is a valid index picks the cover:
    // here index 2, before the later index 1.
    QTest::addRow("front cover")
        << "ComicInfo.xml"
        << QByteArray("<ComicInfo><Pages><Page Image=\"0\"/><Page Image=\"2\" Type=\"FrontCover\"/>"
                      "<Page Image=\"1\" Type=\"FrontCover\"/></Pages></ComicInfo>")
        << "x"
        << "" << 2;
    // Index 3 is past the three pages, so the cover falls back to the first page.
    QTest::addRow("front cover past the end")
        << "ComicInfo.xml"
        << QByteArray("<ComicInfo><Page Type=\"FrontCover\" Image=\"3\"/></ComicInfo>") << "x"
        << "" << 0;
    // "one" does not parse and "frontcover" differs in case, so both are skipped and index 1 is
    // used.
    QTest::addRow("first readable front cover")
        << "ComicInfo.xml"
        << QByteArray(
               "<ComicInfo><Page Type=\"FrontCover\" Image=\"one\"/>"
               "<Page Type=\"frontcover\" Image=\"2\"/><Page Type=\"FrontCover\" Image=\"1\"/>"
               "</ComicInfo>")
        << "x"
        << "" << 1;
    // Values read before the XML turns ill-formed are kept (Writer), and the Title after the error
    // is not.
    QTest::addRow("ill-formed keeps what came first")
        << "ComicInfo.xml"
        << QByteArray("<ComicInfo><Writer>W</Writer><a></ComicInfo><Title>U</Title>") << "x"
        << "W" << 0;
    QByteArray wide;
    // The loop runs to kMaxElementAttributes inclusive, one attribute past the limit.
    for (qsizetype i = 0; i <= XmlLimits::kMaxElementAttributes; ++i)
        wide += " a" + QByteArray::number(i) + "=\"1\"";
    // An element over the attribute limit leaves the whole file unread, so even the Title that
    // came before it is lost.
    QTest::addRow("an element too wide to read: left unread")
        << "ComicInfo.xml"
        << "<ComicInfo><Title>T</Title><Writer" + wide + ">W</Writer></ComicInfo>"
        << "x"
        << "" << 0;
    // kMaxXmlDepth nested elements inside ComicInfo go one level past the limit, with the same
    // effect of leaving the file unread.
    QTest::addRow("too deep to read: left unread")
        << "ComicInfo.xml"
        << "<ComicInfo><Title>T</Title>" + QByteArray("<a>").repeated(XmlLimits::kMaxXmlDepth)
            + QByteArray("</a>").repeated(XmlLimits::kMaxXmlDepth) + "</ComicInfo>"
        << "x"
        << "" << 0;
    QByteArray defaults;
    for (int i = 0; i < 300; ++i)
        defaults += " d" + QByteArray::number(i) + " CDATA 'v'";
    // Attribute defaults declared for an element that never appears do not count against the
    // limit, so the file is read.
    QTest::addRow("300 defaults for an element not there: read")
        << "ComicInfo.xml"
        << "<!DOCTYPE ComicInfo [<!ATTLIST Page" + defaults
            + ">]><ComicInfo><Title>T</Title></ComicInfo>"
        << "T"
        << "" << 0;
    QTest::addRow("empty file") << "ComicInfo.xml" << QByteArray() << "x"
                                << "" << 0;
    QTest::addRow("not xml") << "ComicInfo.xml" << QByteArray("\xff\xfe garbage") << "x"
                             << "" << 0;
}

void TestComicReader::comicInfo()
{
    QFETCH(QString, infoName);
    QFETCH(QByteArray, xml);
    QFETCH(QString, title);
    QFETCH(QString, author);
    QFETCH(int, coverPage);
    // The entries are listed out of order, so coverPage indexes the sorted pages p1, p2, p3, and
    // ComicInfo.xml never becomes a page.
    MemorySource::Book book = bookOf({"p3.png", "p1.png", "p2.png"});
    book.entries.append(qMakePair(infoName, xml));
    ComicReader reader = memoryReader(book);
    for (bool metadataOnly : {false, true}) {
        QVERIFY(metadataOnly ? reader.loadMetadata("/b/x.cbz") : reader.open("/b/x.cbz"));
        QCOMPARE(reader.title(), title);
        QCOMPARE(reader.author(), author);
        // Both a full open and a metadata-only load give the same title, author and cover.
        QCOMPARE(reader.coverImageUrl(), reader.pages().at(coverPage).imageUrl);
    }
}

void TestComicReader::corpusBooks_data()
{
    QTest::addColumn<QString>("book");
    QTest::addColumn<QString>("providerId");
    QTest::addColumn<SourceFactory>("factory");
    QTest::addColumn<QStringList>("pages");

    const QStringList flat {"page0.jpg", "page1.jpg", "page2.jpg", "page3.jpg"};
    QTest::addRow("cbz") << "comics/bobby-make-believe-1915.cbz"
                         << "cbz" << zipFactory() << flat;
    QTest::addRow("cbz with a folder")
        << "comics/bobby-make-believe-1915_subdir.cbz"
        << "cbz" << zipFactory()
        << QStringList {"Bobby/page0.jpg", "Bobby/page1.jpg", "Bobby/page2.jpg", "Bobby/page3.jpg"};
    // The zip row reads a zip, whatever the name says.
    QTest::addRow("zip named cbr") << "comics/bobby-make-believe-1915.actually-zip.cbr"
                                   << "cbz" << zipFactory() << flat;
    // The cbr provider reads rar5 through RarByteSource with the same flat page names.
    QTest::addRow("rar5 cbr") << "comics/bobby-make-believe-1915.rar5.cbr"
                              << "cbr" << rarFactory() << flat;
    QStringList haruko;
    // Names 01.jpg to 12.jpg, padded to two digits.
    for (int i = 1; i <= 12; ++i)
        haruko.append(QStringLiteral("%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
    QTest::addRow("image folder") << "comics/haruko-folder"
                                  << "dir" << dirFactory() << haruko;
}

void TestComicReader::corpusBooks()
{
    // Rows are skipped when the test corpus is not available.
    VELORAN_REQUIRE_CORPUS();
    QFETCH(QString, book);
    QFETCH(QString, providerId);
    QFETCH(SourceFactory, factory);
    QFETCH(QStringList, pages);
    const QString path = TestSupport::corpusPath(book);

    ComicReader reader(factory, providerId);
    QVERIFY2(reader.open(path), qPrintable(reader.lastError()));
    QCOMPARE(entryNames(reader), pages);
    QCOMPARE(reader.title(), QFileInfo(path).completeBaseName());

    // A second source opened on the same path gives the reference hash and page bytes.
    auto source = factory();
    QVERIFY(source->open(path));
    QCOMPARE(reader.contentHash(), source->contentHash());
    QCOMPARE(reader.contentHash().size(), 16);
    for (const PageInfo &page : reader.pages()) {
        const QString entry = ImageUrl::parseProviderId(page.imageUrl.section('/', 3)).entry;
        QVERIFY(page.imageUrl.startsWith("image://" + providerId + "/"));
        QCOMPARE(ImageUrl::parseProviderId(page.imageUrl.section('/', 3)).src, path);
        // The header size is the decoded size.
        QCOMPARE(page.size, QImage::fromData(source->readEntry(entry)).size());
        // Every corpus page is wider than 100 pixels, which rules out a size of zero or -1
        // matching a failed decode.
        QVERIFY(page.size.width() > 100);
    }
}

QTEST_GUILESS_MAIN(TestComicReader)
#include "tst_comicreader.moc"
