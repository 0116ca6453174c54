/*
 * Exercises Fb2ByteSource, which opens an FB2 book from a plain file or a zip archive, keeps the
 * raw document bytes and an MD5 hash of the stored file, and exposes the book's <binary> elements
 * as base64-decoded resources keyed by id. Each test writes its fixture into the shared temporary
 * directory through write() or ZipFixture and opens a fresh source. It then compares resources(),
 * listEntries(), readEntry(), documentBytes(), contentHash() and errorText() against a QTest data
 * row. describe() flattens a listing to strings so it compares at once, and loadEntryImage and the
 * per-book bound on binaries are covered as well.
 */
#include "EntryImage.h"
#include "Fb2ByteSource.h"
#include "FileFixture.h"
#include "TestSupport.h"
#include "XmlLimits.h"
#include "ZipFixture.h"

#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

using Entries = QList<QPair<QString, QByteArray>>;
// Registers the list of (entry name, bytes) pairs as a metatype so containers_data can hold it in
// a column and containers can QFETCH it for ZipFixture::write.
Q_DECLARE_METATYPE(Entries)

namespace {

// Puts the given markup after a one-paragraph body, just before the closing root, under a UTF-8
// declaration; an empty argument gives a book with no binaries at all.
QByteArray book(const QByteArray &binaries)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook><body><p>x</p></body>"
        + binaries + "</FictionBook>";
}

// "id|content type or -|bytes" per resource, in listing order.
QStringList describe(const Fb2ByteSource &source)
{
    QStringList out;
    for (const BinaryResource &resource : source.resources()) {
        // Bytes are widened with fromLatin1, one character per byte, so the ASCII payloads here
        // read back as typed; e.g. id a, type image/png and bytes hello give "a|image/png|hello".
        out << resource.id + '|' + resource.contentType.value_or(QStringLiteral("-")) + '|'
                + QString::fromLatin1(resource.bytes);
    }
    return out;
}

// Base64 text of a 3 by 2 PNG; undecodableImage expects exactly that size back, and its truncated
// row cuts this text in half.
QByteArray pngBase64()
{
    return TestSupport::pngBytes(QSize(3, 2)).toBase64();
}

} // namespace

class TestFb2ByteSource : public QObject
{
    Q_OBJECT

private slots:
    void resources_data();
    void resources();
    void readEntryIgnoresHash();
    void containers_data();
    void containers();
    void undecodableImage_data();
    void undecodableImage();
    void binariesBoundedPerBook_data();
    void binariesBoundedPerBook();

private:
    QString write(const QString &name, const QByteArray &data);
    QTemporaryDir m_tmp;
};

QString TestFb2ByteSource::write(const QString &name, const QByteArray &data)
{
    return FileFixture::writeAt(m_tmp.filePath(name), data);
}

void TestFb2ByteSource::resources_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QStringList>("expected");

    QTest::addRow("id and content type")
        << book("<binary id=\"a\" content-type=\"image/png\">aGVsbG8=</binary>")
        << QStringList {"a|image/png|hello"};
    QTest::addRow("no binary") << book("") << QStringList {};
    // Tag and attribute names match regardless of letter case: <BINARY>, <Binary> and ID all
    // count, and each ends at its own end marker.
    QTest::addRow("tag and end marker in any case")
        << book("<BINARY id='u'>aGk=</BINARY><Binary ID=\"m\">aGk=</Binary>")
        << QStringList {"u|-|hi", "m|-|hi"};
    // Only the prefix "<binary" is matched, so <binaryx is read as a binary and the ordinary
    // </binary> ends it.
    QTest::addRow("name that merely begins with binary")
        << book("<binaryx id=\"b\" content-type=\"image/gif\">aGk=</binary>")
        << QStringList {"b|image/gif|hi"};
    QTest::addRow("leading hash dropped from id")
        << book("<binary id=\"#cover.jpg\">aGk=</binary>") << QStringList {"cover.jpg|-|hi"};
    // The l: prefix is not declared, so a namespace-aware read of the tag would fail; id and type
    // are still found by a text pattern, with spaces around '=' and single quotes allowed.
    QTest::addRow("undeclared prefix: attributes by pattern")
        << book("<binary l:x=\"1\" id = 'p' content-type=\"image/jpeg\">aGk=</binary>")
        << QStringList {"p|image/jpeg|hi"};
    QByteArray wide;
    // Counts from 0 up to the limit inclusive, so the tag carries one attribute more than
    // XmlLimits::kMaxElementAttributes allows; the row checks that the pattern still finds id and
    // type after all of them.
    for (qsizetype i = 0; i <= XmlLimits::kMaxElementAttributes; ++i)
        wide += " a" + QByteArray::number(i) + "=\"1\"";
    QTest::addRow("tag too wide to read: attributes by pattern")
        << book("<binary" + wide + " id=\"v\" content-type=\"image/png\">aGk=</binary>")
        << QStringList {"v|image/png|hi"};
    // Indentation, CR LF and LF inside the payload are dropped before decoding, so the four pieces
    // join into hello world.
    QTest::addRow("base64 over lines with white space")
        << book("<binary id=\"w\">\n  aGVs\r\n  bG8g\n  d29y\n  bGQ=  \n</binary>")
        << QStringList {"w|-|hello world"};
    QTest::addRow("same id twice: the later one")
        << book("<binary id=\"d\">Zmlyc3Q=</binary><binary id=\"d\">c2Vjb25k</binary>")
        << QStringList {"d|-|second"};
    QTest::addRow("empty content type is absent")
        << book("<binary id=\"e\" content-type=\"\">aGk=</binary>") << QStringList {"e|-|hi"};
    QTest::addRow("no id: dropped")
        << book("<binary content-type=\"image/png\">aGk=</binary><binary id=\"k\">aGk=</binary>")
        << QStringList {"k|-|hi"};
    // A self-closing tag does not end the resource: the text up to the next </binary> becomes its
    // payload.
    QTest::addRow("self-closing tag takes the text up to the end marker")
        << book("<binary id=\"s\"/>aGk=</binary>") << QStringList {"s|-|hi"};
    // Without an end marker the binary is dropped, yet open() still succeeds, as resources()
    // verifies for every row.
    QTest::addRow("no end marker") << book("<binary id=\"t\">aGk=") << QStringList {};
    // Not wrapped by book(): the document is cut off inside the start tag and still opens, with no
    // resources.
    QTest::addRow("tag never closed")
        << QByteArray("<FictionBook><binary id=\"t\"") << QStringList {};
    // Characters outside the base64 alphabet are not an error: the resource stays listed with
    // whatever the decoder returns, here no bytes.
    QTest::addRow("not base64: whatever the lenient decoder gives")
        << book("<binary id=\"g\">!!!</binary>") << QStringList {"g|-|"};

    // UTF-16LE with a byte order mark puts a zero byte after every ASCII character, so single-byte
    // markers such as "<binary" never match; the file still opens and documentBytes() returns it
    // unchanged.
    QStringEncoder utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    QTest::addRow("UTF-16 document: markers are single bytes")
        << QByteArray(utf16(QString::fromUtf8(book("<binary id=\"a\">aGk=</binary>"))))
        << QStringList {};
}

// Beyond the listing, the raw document must come back byte for byte, errorText() must stay empty
// on success, and listEntries() must give the same ids in the same order as resources().
void TestFb2ByteSource::resources()
{
    QFETCH(QByteArray, document);
    QFETCH(QStringList, expected);

    const QString path = write(QStringLiteral("book.fb2"), document);
    Fb2ByteSource source;
    QVERIFY(source.open(path));
    QCOMPARE(describe(source), expected);
    QCOMPARE(source.documentBytes(), document);
    QVERIFY(source.errorText().isEmpty());
    QStringList ids;
    for (const QString &line : expected)
        ids << line.section('|', 0, 0);
    QCOMPARE(source.listEntries(), ids);
}

// The stored id has no '#', yet readEntry reaches the same bytes with or without a leading '#'; an
// unknown or empty name gives an empty array rather than a failure.
void TestFb2ByteSource::readEntryIgnoresHash()
{
    const QString path
        = write(QStringLiteral("hash.fb2"), book("<binary id=\"#cover.jpg\">aGk=</binary>"));
    Fb2ByteSource source;
    QVERIFY(source.open(path));
    QCOMPARE(source.readEntry(QStringLiteral("cover.jpg")), QByteArray("hi"));
    QCOMPARE(source.readEntry(QStringLiteral("#cover.jpg")), QByteArray("hi"));
    QVERIFY(source.readEntry(QStringLiteral("other")).isEmpty());
    QVERIFY(source.readEntry(QString()).isEmpty());
}

void TestFb2ByteSource::containers_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind"); // plain, zip, folder or missing
    QTest::addColumn<Entries>("zipEntries");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QString>("error"); // %1: the path; empty: opens
    QTest::addColumn<QByteArray>("document");

    const QByteArray doc = book("<binary id=\"a\">aGk=</binary>");
    const QString noEntry = QStringLiteral("Archive contains no readable FB2 entry");
    const QString noFile = QStringLiteral("Cannot open FB2 file: %1");
    const QString noZip = QStringLiteral("Cannot open zip archive: %1");

    QTest::addRow("plain") << "b.fb2"
                           << "plain" << Entries {} << doc << QString() << doc;
    // A zero-length file opens without an error at this level; it just lists nothing.
    QTest::addRow("empty plain file")
        << "n.fb2"
        << "plain" << Entries {} << QByteArray("") << QString() << QByteArray();
    QTest::addRow("fbz") << "b.fbz"
                         << "zip" << Entries {{"b.fb2", doc}} << QByteArray() << QString() << doc;
    QTest::addRow("upper-case FB2.ZIP")
        << "b.FB2.ZIP"
        << "zip" << Entries {{"b.fb2", doc}} << QByteArray() << QString() << doc;
    QTest::addRow("zip signature under .fb2")
        << "z.fb2"
        << "zip" << Entries {{"b.fb2", doc}} << QByteArray() << QString() << doc;
    // The first entry whose name ends in .fb2, in any case and inside a folder, is the document;
    // a.txt before it is passed over and c.fb2 after it is never used.
    QTest::addRow("first .fb2 entry, any case")
        << "c.fbz"
        << "zip" << Entries {{"a.txt", "no"}, {"dir/B.FB2", doc}, {"c.fb2", "late"}} << QByteArray()
        << QString() << doc;
    QTest::addRow("no .fb2 entry: the first entry")
        << "f.fbz"
        << "zip" << Entries {{"a.xml", doc}, {"b.txt", "x"}} << QByteArray() << QString() << doc;
    // When the first entry is a folder the open fails instead of moving on to a.xml.
    QTest::addRow("first entry a folder") << "d.fbz"
                                          << "zip" << Entries {{"dir/", ""}, {"a.xml", doc}}
                                          << QByteArray() << noEntry << QByteArray();
    // minizip refuses an archive without entries.
    QTest::addRow("empty archive") << "e.fbz"
                                   << "zip" << Entries {} << QByteArray() << noZip << QByteArray();
    // The end-of-archive signature alone still marks the file as zip, so the failure is the zip
    // error, not a plain-file one.
    QTest::addRow("empty archive under .fb2: signature PK 5 6")
        << "e.fb2"
        << "zip" << Entries {} << QByteArray() << noZip << QByteArray();
    // A .zip suffix sends the file to the zip reader even though the bytes are a plain book; it is
    // not retried as plain text.
    QTest::addRow("plain book named .zip") << "p.zip"
                                           << "plain" << Entries {} << doc << noZip << QByteArray();
    QTest::addRow("missing plain file")
        << "m.fb2"
        << "missing" << Entries {} << QByteArray() << noFile << QByteArray();
    QTest::addRow("missing zipped file")
        << "m.fbz"
        << "missing" << Entries {} << QByteArray() << noZip << QByteArray();
    QTest::addRow("a folder") << "dir.fb2"
                              << "folder" << Entries {} << QByteArray() << noFile << QByteArray();
    QTest::addRow("zipped document damaged")
        << "d.fbz"
        << "damaged" << Entries {{"book.fb2", doc}} << QByteArray()
        << "Cannot read this book: book.fb2 is damaged" << QByteArray();
}

void TestFb2ByteSource::containers()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(Entries, zipEntries);
    QFETCH(QByteArray, plain);
    QFETCH(QString, error);
    QFETCH(QByteArray, document);

    const QString path = m_tmp.filePath(name);
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    else if (kind == QLatin1String("zip") || kind == QLatin1String("damaged"))
        QVERIFY(ZipFixture::write(path, zipEntries));
    if (kind == QLatin1String("damaged")) {
        // One byte of the stored document changed behind its checksum.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        // Relies on the document appearing verbatim in the archive; at > 0 also shows that archive
        // header bytes come before it.
        const qsizetype at = bytes.indexOf(zipEntries.constFirst().second);
        QVERIFY(at > 0);
        // Flips bit 0x20 of the document's second byte: with the document starting "<?xml", '?'
        // (0x3F) becomes 0x1F, which the stored checksum no longer matches.
        bytes[at + 1] = char(bytes[at + 1] ^ 0x20);
        QVERIFY(file.seek(0) && file.write(bytes) == bytes.size());
    } else if (kind == QLatin1String("plain"))
        QCOMPARE(write(name, plain), path);

    // Opening a good book first means stale hash, entries or bytes would show on a failed second
    // open.
    Fb2ByteSource source;
    // A second open starts over.
    QVERIFY(
        source.open(write(QStringLiteral("other.fb2"), book("<binary id=\"o\">aGk=</binary>"))));

    QCOMPARE(source.open(path), error.isEmpty());
    QCOMPARE(source.errorText(), error.contains("%1") ? error.arg(path) : error);
    QCOMPARE(source.documentBytes(), document);
    if (!error.isEmpty()) {
        QVERIFY(source.contentHash().isEmpty());
        QVERIFY(source.listEntries().isEmpty());
        return;
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The hash covers the file as stored on disk, so for zip rows it is the MD5 of the archive
    // bytes, not of the extracted document.
    QCOMPARE(
        source.contentHash(), QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5));
    QCOMPARE(source.listEntries(), document.isEmpty() ? QStringList() : QStringList {"a"});
}

void TestFb2ByteSource::undecodableImage_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("decodes");

    const QByteArray png = pngBase64();
    QTest::addRow("png") << png << true;
    QTest::addRow("truncated png") << png.left(png.size() / 2) << false;
    QTest::addRow("not base64") << QByteArray("%%%% ???? ****") << false;
    QTest::addRow("empty") << QByteArray() << false;
    QTest::addRow("base64 of text") << QByteArray("bm90IGFuIGltYWdl") << false;
}

void TestFb2ByteSource::undecodableImage()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, decodes);

    const QString path = write(QStringLiteral("image.fb2"),
        book("<binary id=\"pic\" content-type=\"image/png\">" + payload + "</binary>"));
    Fb2ByteSource source;
    QVERIFY(source.open(path));
    QString error;
    const QImage image = loadEntryImage(source, QStringLiteral("pic"), QSize(), &error);
    // A null image and an empty error never go together: each failure reports a reason, and a
    // decoded image leaves the error empty.
    QCOMPARE(!image.isNull(), decodes);
    QCOMPARE(error.isEmpty(), decodes);
    if (decodes)
        QCOMPARE(image.size(), QSize(3, 2));
}

void TestFb2ByteSource::binariesBoundedPerBook_data()
{
    QTest::addColumn<QByteArray>("payload"); // base64 of each binary
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("kept");

    // Each counts at least the least a binary costs, however small.
    const int most = int(Fb2ByteSource::kMaxBinaryBytes / Fb2ByteSource::kMinBinaryCost);
    // Integer division: each binary is charged at least kMinBinaryCost, however few bytes it
    // decodes to, so at most this many tiny ones fit under kMaxBinaryBytes; this row fills the
    // bound exactly.
    QTest::addRow("small ones, as many as fit") << QByteArray("aGk=") << most << most;
    QTest::addRow("small ones, two too many") << QByteArray("aGk=") << most + 2 << most;
}

// The binaries a book keeps count against a bound: those past it are left
// out, the earlier ones kept whole.
void TestFb2ByteSource::binariesBoundedPerBook()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, count);
    QFETCH(int, kept);

    QByteArray binaries;
    for (int i = 0; i < count; ++i)
        binaries += "<binary id=\"b" + QByteArray::number(i) + "\">" + payload + "</binary>\n";
    const QString path = write(QStringLiteral("binaries.fb2"), book(binaries));
    Fb2ByteSource source;
    QVERIFY(source.open(path));
    const QStringList ids = source.listEntries();
    // The last listed id being b(kept-1) shows that the kept binaries are the first ones in
    // document order.
    QCOMPARE(ids.size(), kept);
    QCOMPARE(ids.last(), QStringLiteral("b%1").arg(kept - 1));
    QCOMPARE(source.readEntry(ids.last()), QByteArray::fromBase64(payload));
    // The first id past the bound reads as empty; in the fitting row that id was never written at
    // all.
    QVERIFY(source.readEntry(QStringLiteral("b%1").arg(kept)).isEmpty());
}

QTEST_GUILESS_MAIN(TestFb2ByteSource)
#include "tst_fb2bytesource.moc"
