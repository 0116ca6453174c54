/*
 * Checks the byte sources that serve entries from zip archives, RAR archives, plain folders and
 * FictionBook files, along with IByteSource's MD5 and partial-read helpers. Fixtures are written
 * into the object's QTemporaryDir. Zips are built with minizip and then patched in place to claim
 * other methods, flags or sizes. RAR fixtures are patched copies of corpus archives with their
 * header checksum recomputed. Each source is driven through open, listEntries, readEntry,
 * readEntryPart and contentHash. The tests pin what a failed open leaves, which names may be read,
 * and the EntryRead status each outcome reports.
 */
#include "DirByteSource.h"
#include "Fb2ByteSource.h"
#include "FileFixture.h"
#include "RarByteSource.h"
#include "TestSupport.h"
#include "ZipByteSource.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>
#include <memory>
#include <sys/stat.h>
#include <thread>

#include <zip.h>
#include <zlib.h>

namespace {

// One entry for writeZip. method 0 stores the data and any other value goes to minizip as the
// method. utf8Flag sets general purpose bit 11 (0x800), the zip flag that marks the name as UTF-8.
struct ZipItem
{
    QByteArray name;
    QByteArray data;
    int method = Z_DEFLATED;
    bool utf8Flag = false;
};

bool writeZip(const QString &path, const QList<ZipItem> &items)
{
    // APPEND_STATUS_CREATE makes a new archive at the path, which minizip takes as UTF-8 bytes.
    zipFile zip = zipOpen64(path.toUtf8().constData(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool ok = true;
    for (const ZipItem &item : items) {
        zip_fileinfo info {};
        // Stored entries get level 0 and all others zlib's default. -MAX_WBITS asks for raw
        // deflate without a zlib header, the form zip entries hold.
        const int level = item.method == 0 ? 0 : Z_DEFAULT_COMPRESSION;
        // Chained with && so that after the first failure no later entry is opened or written.
        // zipClose still runs, and the result still reports the failure.
        ok = ok
            && zipOpenNewFileInZip4_64(zip, item.name.constData(), &info, nullptr, 0, nullptr, 0,
                   nullptr, item.method, level, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                   nullptr, 0, 0, item.utf8Flag ? 0x800 : 0, 0)
                == ZIP_OK
            && zipWriteInFileInZip(zip, item.data.constData(), unsigned(item.data.size())) == ZIP_OK
            && zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

// A one-entry stored zip whose headers then claim another method and flags,
// as minizip writes only what it can read.
bool writeDisguisedZip(const QString &path, quint16 method, quint16 flags)
{
    const QString plain = path + ".plain";
    if (!writeZip(plain, {{"page.jpg", "bytes that must not come back", 0}}))
        return false;
    QFile file(plain);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = file.readAll();
    auto put16 = [&](qsizetype at, quint16 v) {
        bytes[at] = char(v & 0xFF);
        bytes[at + 1] = char(v >> 8);
    };
    // Only one entry is written, so the first central directory signature belongs to it. Both it
    // and the local header are patched so that neither copy of the header tells the truth.
    const qsizetype central = bytes.indexOf("PK\x01\x02");
    if (!bytes.startsWith("PK\x03\x04") || central < 0)
        return false;
    // In the local header the flags sit at byte 6 and the method at byte 8; in the central header,
    // at 8 and 10; all are little-endian. The data stays the stored plain bytes, so a source that
    // ignored the claimed method would hand them back.
    put16(6, flags);
    put16(8, method);
    put16(central + 8, flags);
    put16(central + 10, method);
    return FileFixture::write(path, bytes);
}

// A one-entry deflated zip whose local and central headers then declare
// another uncompressed size, as a crafted archive may.
bool writeZipDeclaring(const QString &path, const QByteArray &content, quint32 declared)
{
    const QString plain = path + ".plain";
    // indexOf finds the first central header, which is page.bin's. Only that entry's sizes change,
    // and the stored other.txt is left intact.
    if (!writeZip(plain, {{"page.bin", content}, {"other.txt", "intact", 0}}))
        return false;
    QFile file(plain);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = file.readAll();
    auto put32 = [&](qsizetype at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    const qsizetype central = bytes.indexOf("PK\x01\x02");
    if (!bytes.startsWith("PK\x03\x04") || central < 0)
        return false;
    // Byte 22 of the local header and byte 24 of the central header hold the uncompressed size.
    // The compressed size and CRC stay true to the real data.
    put32(22, declared);
    put32(central + 24, declared);
    return FileFixture::write(path, bytes);
}

QByteArray md5(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5);
}

QByteArray fileMd5(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives an empty array, which never equals a 16-byte digest.
    return file.open(QIODevice::ReadOnly) ? md5(file.readAll()) : QByteArray();
}

// The first file header of the corpus's RAR4 archive (test.txt, stored): crc(2)
// type(1) flags(2) size(2) pack(4) unpacked(4) host(1) crc(4) time(4)
// version(1) method(1) namelen(2) attributes(4), then the high halves of the
// sizes when flag 0x100 is set.
constexpr int kRar4Header = 0x14;

quint16 littleEndian16(const QByteArray &bytes, qsizetype at)
{
    // For example, bytes 0x34 0x12 give 0x1234.
    return quint16(quint8(bytes[at]) | quint8(bytes[at + 1]) << 8);
}

void putLittleEndian(QByteArray &bytes, qsizetype at, quint32 v, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + i] = char(v >> (8 * i) & 0xFF);
}

// Makes the RAR4 header at `at` match its checksum again after a patch.
void resealRar4Header(QByteArray &bytes, qsizetype at)
{
    // The header's size sits at byte 5. The CRC-32 runs from byte 2, past the checksum field
    // itself, to the header's end, and only its low 16 bits are stored at byte 0. It must run
    // after every patch to the header, including a change of its size.
    const quint16 size = littleEndian16(bytes, at + 5);
    const uLong crc
        = crc32(0, reinterpret_cast<const Bytef *>(bytes.constData() + at + 2), size - 2);
    putLittleEndian(bytes, at, quint32(crc & 0xFFFF), 2);
}

// Restores the process locale when a test switched it.
class LocaleScope
{
public:
    // setlocale's returned string may be overwritten by the next call, so the current name is
    // copied into m_saved before switching.
    explicit LocaleScope(const char *name) : m_saved(setlocale(LC_ALL, nullptr))
    {
        setlocale(LC_ALL, name);
    }
    // Restores the locale when the scope ends, which still happens when a QVERIFY returns early
    // from the test.
    ~LocaleScope() { setlocale(LC_ALL, m_saved.constData()); }

private:
    QByteArray m_saved;
};

} // namespace

class TestByteSources : public QObject
{
    Q_OBJECT

private slots:
    void hashFileMd5_data();
    void hashFileMd5();

    void zipOpenFails_data();
    void zipOpenFails();
    void zipEntries_data();
    void zipEntries();
    void zipListing();
    void zipUnreadableEntries_data();
    void zipUnreadableEntries();
    void zipLegacyNames_data();
    void zipLegacyNames();
    void zipHashAndReopen();

    void rarArchives_data();
    void rarArchives();
    void rarOpenFails_data();
    void rarOpenFails();
    void rarHostileDeclaredSize();
    void rarDamagedEntry_data();
    void rarDamagedEntry();

    void dirListingAndHash();
    void dirHashFollowsListing_data();
    void dirHashFollowsListing();
    void dirServesOnlyListedNames_data();
    void dirServesOnlyListedNames();
    void dirOpenFails_data();
    void dirOpenFails();

    void partialReads_data();
    void partialReads();
    void zipChecksumMismatch_data();
    void zipChecksumMismatch();
    void hashFromSeveralThreads_data();
    void hashFromSeveralThreads();

    void zipDeclaredSize_data();
    void zipDeclaredSize();
    void stoppedReads_data();
    void stoppedReads();
    void stoppedFileReads();
    void readLimit(); // keep last: writes and inflates a quarter gigabyte

private:
    QTemporaryDir m_tmp;
};

void TestByteSources::hashFileMd5_data()
{
    // Names in angle brackets are not written. hashFileMd5 turns them into a missing path, the
    // folder itself, a fifo or an empty path, and each of these must hash to empty. A real file,
    // even an empty one, gives a 16-byte digest.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // written unless the name is special
    QTest::addColumn<bool>("expectEmpty");

    // 3 MiB plus 17 bytes of seeded random data, so the hash must span several read blocks and end
    // on a partial one.
    QByteArray big(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char &c : big)
        c = char(generator.bounded(256));

    QTest::addRow("empty file gives digest of nothing") << "empty.txt" << QByteArray() << false;
    QTest::addRow("small file") << "small.txt" << QByteArray("hello world") << false;
    QTest::addRow("several read blocks") << "big.bin" << big << false;
    QTest::addRow("missing file") << "<missing>" << QByteArray() << true;
    QTest::addRow("folder") << "<folder>" << QByteArray() << true;
    QTest::addRow("fifo is not read") << "<fifo>" << QByteArray() << true;
    QTest::addRow("empty path") << "<empty>" << QByteArray() << true;
}

void TestByteSources::hashFileMd5()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, expectEmpty);

    QString path = m_tmp.filePath(name);
    if (name == "<missing>") {
        path = m_tmp.filePath("does-not-exist");
    } else if (name == "<folder>") {
        path = m_tmp.path();
    } else if (name == "<fifo>") {
        path = m_tmp.filePath("hash.fifo");
        // Also accepts a fifo that already exists at the path. The fifo must not be read: opening
        // it for reading would wait for a writer that never comes.
        QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0600) == 0 || QFile::exists(path));
    } else if (name == "<empty>") {
        path.clear();
    } else {
        QVERIFY(FileFixture::write(path, content));
    }

    const QByteArray hash = IByteSource::hashFileMd5(path);
    if (expectEmpty) {
        QVERIFY(hash.isEmpty());
    } else {
        QCOMPARE(hash.size(), 16);
        QCOMPARE(hash, md5(content));
    }
}

void TestByteSources::zipOpenFails_data()
{
    QTest::addColumn<QString>("path");
    const QString notZip = m_tmp.filePath("not-a.zip");
    QVERIFY(FileFixture::write(notZip, "plain text, not an archive"));
    const QString whole = m_tmp.filePath("whole.zip");
    QVERIFY(writeZip(whole, {{"a.txt", "some text"}}));
    QFile wholeFile(whole);
    QVERIFY(wholeFile.open(QIODevice::ReadOnly));
    const QString truncated = m_tmp.filePath("truncated.zip");
    // The first half of a valid zip, so its end-of-archive records, which sit at the end of the
    // file, are missing.
    QVERIFY(FileFixture::write(truncated, wholeFile.read(wholeFile.size() / 2)));
    const QString fifo = m_tmp.filePath("book.fifo.zip");
    QVERIFY(mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);

    QTest::addRow("missing") << m_tmp.filePath("missing.zip");
    QTest::addRow("not a zip") << notZip;
    QTest::addRow("truncated") << truncated;
    QTest::addRow("folder") << m_tmp.path();
    QTest::addRow("fifo") << fifo;
}

void TestByteSources::zipOpenFails()
{
    QFETCH(QString, path);
    ZipByteSource source;
    // After a failed open every accessor must come back empty rather than serve stale data.
    QVERIFY(!source.open(path));
    QVERIFY(source.listEntries().isEmpty());
    QVERIFY(source.contentHash().isEmpty());
    QVERIFY(source.readEntry("a.txt").isEmpty());
}

static QString entriesZip(const QString &dir)
{
    return dir + "/entries.zip";
}

void TestByteSources::zipEntries_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("expected");

    // The archive holds a directory entry, a 5000-byte name, two entries both called same.txt and
    // an empty file. The page bytes follow i*31 mod 251; for example, byte 9 is 279 mod 251 = 28.
    const QByteArray longName(5000, 'n');
    QByteArray pageData(100000, Qt::Uninitialized);
    for (int i = 0; i < pageData.size(); ++i)
        pageData[i] = char(i * 31 % 251);
    QVERIFY(writeZip(entriesZip(m_tmp.path()),
        {{"dir/", {}, 0}, {"dir/page.jpg", pageData}, {"stored.txt", "kept as is", 0},
            {"same.txt", "first"}, {"same.txt", "second"}, {longName, "long"}, {"empty.txt", {}}}));

    QTest::addRow("deflated, several blocks") << "dir/page.jpg" << pageData;
    QTest::addRow("stored") << "stored.txt" << QByteArray("kept as is");
    QTest::addRow("directory entry") << "dir/" << QByteArray();
    QTest::addRow("empty file") << "empty.txt" << QByteArray();
    // With two entries of one name, a read by that name gives the one written later.
    QTest::addRow("duplicate name reads the later") << "same.txt" << QByteArray("second");
    // The 5000-character name can only be reached by its first 4095 characters.
    QTest::addRow("long name cut to 4095 bytes")
        << QString(4095, QLatin1Char('n')) << QByteArray("long");
    QTest::addRow("missing name") << "nope.txt" << QByteArray();
    QTest::addRow("empty name") << "" << QByteArray();
}

void TestByteSources::zipEntries()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, expected);
    ZipByteSource source;
    QVERIFY(source.open(entriesZip(m_tmp.path())));
    QCOMPARE(source.readEntry(name), expected);
}

void TestByteSources::zipListing()
{
    const QString path = m_tmp.filePath("listing.zip");
    QVERIFY(writeZip(path, {{"b/", {}, 0}, {"b/x.png", "x"}, {"a.txt", "1"}, {"a.txt", "2"}}));
    ZipByteSource source;
    QVERIFY(source.open(path));
    // The listing keeps archive order and both duplicates, so it is not a set.
    QCOMPARE(source.listEntries(),
        QStringList({"b/", "b/x.png", "a.txt", "a.txt"})); // archive order, twice
}

void TestByteSources::zipUnreadableEntries_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");

    // Each of these is a stored zip relabelled by writeDisguisedZip. Method codes 12 and 14 are
    // the zip codes for bzip2 and lzma, and flag bit 0 marks encryption. The corpus rows are real
    // archives of those kinds.
    const QString fakeBzip2 = m_tmp.filePath("bzip2.zip");
    QVERIFY(writeDisguisedZip(fakeBzip2, 12, 0));
    const QString fakeLzma = m_tmp.filePath("lzma.zip");
    QVERIFY(writeDisguisedZip(fakeLzma, 14, 0));
    const QString fakeEncrypted = m_tmp.filePath("encrypted.zip");
    QVERIFY(writeDisguisedZip(fakeEncrypted, 0, 1));

    QTest::addRow("bzip2, test-made") << fakeBzip2 << "page.jpg";
    QTest::addRow("lzma, test-made") << fakeLzma << "page.jpg";
    QTest::addRow("encrypted, test-made") << fakeEncrypted << "page.jpg";
    QTest::addRow("bzip2 zipx") << TestSupport::corpusPath(
        "archives/zip/test_read_format_zip_bzip2.zipx")
                                << "vimrc";
    QTest::addRow("encrypted") << TestSupport::corpusPath(
        "archives/zip/test_read_format_zip_encryption_data.zip")
                               << "foo.txt";
}

// Entries minizip cannot decode are unreadable, never their raw bytes.
void TestByteSources::zipUnreadableEntries()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    // Only rows taken from the corpus need it; test-made archives run anyway.
    if (path.startsWith(TestSupport::corpusDir()))
        VELORAN_REQUIRE_CORPUS();
    ZipByteSource source;
    QVERIFY(source.open(path));
    QVERIFY(source.listEntries().contains(name));
    QCOMPARE(source.readEntry(name), QByteArray());
}

void TestByteSources::zipLegacyNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("entryCount");

    // Two CP866 names that differ in one byte, stored without the UTF-8 flag.
    const QString made = m_tmp.filePath("cp866.zip");
    // Beside the CP866 pair, one UTF-8 name lacks the flag and one has it. All four must come back
    // as distinct names.
    QVERIFY(writeZip(made,
        {{"\x8f\xe0\xa8\xa2\xa5\xe2.txt", "one"}, {"\x8f\xe0\xa8\xa2\xa5\xe3.txt", "two"},
            {"caf\xc3\xa9.txt", "utf8 without flag"},
            {"flagged \xc3\xa9.txt", "utf8 with flag", Z_DEFLATED, true}}));

    QTest::addRow("test-made cp866") << made << 4;
    QTest::addRow("corpus cp866") << TestSupport::corpusPath(
        "archives/zip/test_read_format_zip_filename_cp866.zip")
                                  << 2;
    QTest::addRow("corpus cp932") << TestSupport::corpusPath(
        "archives/zip/test_read_format_zip_filename_cp932.zip")
                                  << 2;
}

// Names that are not UTF-8 must stay distinct and readable: no page is lost.
void TestByteSources::zipLegacyNames()
{
    QFETCH(QString, path);
    QFETCH(int, entryCount);
    if (path.startsWith(TestSupport::corpusDir()))
        VELORAN_REQUIRE_CORPUS();
    ZipByteSource source;
    QVERIFY(source.open(path));
    const QStringList names = source.listEntries();
    QCOMPARE(names.size(), entryCount);
    // Putting the names in a set catches two names that decode to the same string.
    QCOMPARE(QSet<QString>(names.cbegin(), names.cend()).size(), entryCount);
    for (const QString &name : names) {
        QVERIFY2(!name.contains(QChar::ReplacementCharacter), qPrintable(name));
        QVERIFY2(!source.readEntry(name).isEmpty(), qPrintable(name));
    }
    // Only the test-made archive has four entries. Its UTF-8 name without the flag must still
    // decode as UTF-8.
    if (entryCount == 4) {
        QVERIFY(names.contains(QString::fromUtf8("café.txt")));
        QVERIFY(names.contains(QString::fromUtf8("flagged é.txt")));
    }
}

void TestByteSources::zipHashAndReopen()
{
    // minizip cannot open a zip with no entry at all (its directory search
    // skips offset 0), so the smallest archive here holds only folders.
    const QString folders = m_tmp.filePath("folders.zip");
    QVERIFY(writeZip(folders, {{"d/", {}, 0}, {"d/e/", {}, 0}}));
    const QString other = m_tmp.filePath("other.zip");
    QVERIFY(writeZip(other, {{"only.txt", "x"}}));

    ZipByteSource source;
    // contentHash before any open is empty. Once open, it must be the MD5 of the whole archive
    // file.
    QVERIFY(source.contentHash().isEmpty());
    QVERIFY(source.open(folders));
    QCOMPARE(source.listEntries(), QStringList({"d/", "d/e/"}));
    QCOMPARE(source.readEntry("d/"), QByteArray());
    QCOMPARE(source.contentHash(), fileMd5(folders));
    QCOMPARE(source.contentHash().size(), 16);

    // A second open replaces the first archive's listing and hash. The failed open below clears
    // everything, so no earlier entry stays readable.
    QVERIFY(source.open(other));
    QCOMPARE(source.listEntries(), QStringList {"only.txt"});
    QCOMPARE(source.contentHash(), fileMd5(other));

    QVERIFY(!source.open(m_tmp.filePath("missing.zip")));
    QVERIFY(source.listEntries().isEmpty());
    QVERIFY(source.contentHash().isEmpty());
    QVERIFY(source.readEntry("only.txt").isEmpty());
}

void TestByteSources::rarArchives_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("sizes");

    // Every row runs under both a UTF-8 and the plain C locale, so name decoding must not depend
    // on the process locale. The locale prefix keeps row names unique.
    for (const char *locale : {"C.UTF-8", "C"}) {
        const char *tag = locale;
        QTest::addRow("%s: rar4 unicode names", tag)
            << QByteArray(locale) << "archives/rar/test_read_format_rar_unicode.rar"
            << QStringList {QString::fromUtf8(
                                "表だよ/新しいフォルダ/新規テキスト ドキュメント.txt"),
                   QString::fromUtf8("表だよ/漢字長いファイル名long-filename-in-漢字.txt"),
                   QString::fromUtf8("abcdefghijklmnopqrsテスト.txt")}
            << QList<int> {0, 5, 16};
        QTest::addRow("%s: rar4, folder and symlink left out", tag)
            << QByteArray(locale) << "archives/rar/test_read_format_rar.rar"
            << QStringList {"test.txt", "testdir/test.txt"} << QList<int> {20, 20};
        QTest::addRow("%s: rar5 solid", tag)
            << QByteArray(locale) << "archives/rar/test_read_format_rar5_multiple_files_solid.rar"
            << QStringList {"test1.bin", "test2.bin", "test3.bin", "test4.bin"}
            << QList<int> {4096, 4096, 4096, 4096};
        QTest::addRow("%s: rar5 comic without file types", tag)
            << QByteArray(locale) << "comics/bobby-make-believe-1915.rar5.cbr"
            << QStringList {"page0.jpg", "page1.jpg", "page2.jpg", "page3.jpg"}
            << QList<int> {-1, -1, -1, -1};
    }
}

// -1 in sizes: compare with the same page of the zip edition of the comic.
void TestByteSources::rarArchives()
{
    QFETCH(QByteArray, locale);
    QFETCH(QString, file);
    QFETCH(QStringList, names);
    QFETCH(QList<int>, sizes);
    VELORAN_REQUIRE_CORPUS();
    // The chosen locale holds only for this test.
    LocaleScope scope(locale.constData());

    const QString path = TestSupport::corpusPath(file);
    RarByteSource source;
    QVERIFY(source.open(path));
    QCOMPARE(source.listEntries(), names);
    QCOMPARE(source.contentHash(), fileMd5(path));

    ZipByteSource zipEdition;
    for (int i = 0; i < names.size(); ++i) {
        const QByteArray content = source.readEntry(names.at(i));
        if (sizes.at(i) >= 0) {
            QCOMPARE(content.size(), sizes.at(i));
            continue;
        }
        // The zip edition is opened on the first -1 row only. Its pages are matched to RAR names
        // by suffix.
        if (zipEdition.listEntries().isEmpty())
            QVERIFY(zipEdition.open(TestSupport::corpusPath("comics/bobby-make-believe-1915.cbz")));
        const auto match
            = std::find_if(zipEdition.listEntries().cbegin(), zipEdition.listEntries().cend(),
                [&](const QString &n) { return n.endsWith(names.at(i)); });
        QVERIFY(match != zipEdition.listEntries().cend());
        QCOMPARE(content, zipEdition.readEntry(*match));
    }
    QVERIFY(source.readEntry("missing.txt").isEmpty());
    // Names are matched byte for byte, so the same name in capitals reads nothing.
    QVERIFY(source.readEntry(names.first().toUpper()).isEmpty()); // exact bytes only
}

void TestByteSources::rarOpenFails_data()
{
    QTest::addColumn<QString>("path");
    QTest::addRow("encrypted headers")
        << TestSupport::corpusPath("archives/rar/test_read_format_rar_encryption_header.rar");
    QTest::addRow("unreadable first header")
        << TestSupport::corpusPath("archives/rar/test_read_format_rar5_truncated_huff.rar");
    QTest::addRow("zip named cbr")
        << TestSupport::corpusPath("comics/bobby-make-believe-1915.actually-zip.cbr");
    QTest::addRow("missing") << TestSupport::corpusPath("comics/missing.cbr");
    QTest::addRow("folder") << TestSupport::corpusPath("comics");
}

void TestByteSources::rarOpenFails()
{
    QFETCH(QString, path);
    VELORAN_REQUIRE_CORPUS();
    RarByteSource source;
    QVERIFY(!source.open(path));
    QVERIFY(source.listEntries().isEmpty());
    QVERIFY(source.contentHash().isEmpty());
}

// A tiny archive whose header claims a 1 TiB entry must fail that entry
// cleanly, not try to reserve the claim.
void TestByteSources::rarHostileDeclaredSize()
{
    VELORAN_REQUIRE_CORPUS();
    QFile original(TestSupport::corpusPath("archives/rar/test_read_format_rar.rar"));
    QVERIFY(original.open(QIODevice::ReadOnly));
    QByteArray bytes = original.readAll();

    // Byte 2 of the header is its type. Checking it first confirms kRar4Header still points at the
    // expected file header before anything is patched.
    QCOMPARE(quint8(bytes[kRar4Header + 2]), quint8(0x74));
    // Setting flag 0x100 means 8 bytes of high size halves follow the attributes, so the header
    // size grows by those 8.
    putLittleEndian(bytes, kRar4Header + 3, littleEndian16(bytes, kRar4Header + 3) | 0x100, 2);
    const quint16 headerSize = littleEndian16(bytes, kRar4Header + 5) + 8;
    putLittleEndian(bytes, kRar4Header + 5, headerSize, 2);
    // The fixed part ends at +32. Inserted there are 4 high bytes of the packed size (0), then 4
    // of the unpacked size, 0x00000100. The unpacked size becomes 256 * 2^32 = 2^40 bytes.
    bytes.insert(kRar4Header + 32, QByteArray("\0\0\0\0\0\1\0\0", 8)); // high unpacked: 2^40
    // Must come after the size change, since the checksum covers the whole enlarged header.
    resealRar4Header(bytes, kRar4Header);

    const QString path = m_tmp.filePath("hostile.cbr");
    QVERIFY(FileFixture::write(path, bytes));
    RarByteSource source;
    QVERIFY(source.open(path));
    QVERIFY(source.listEntries().contains("test.txt"));
    // The listing still shows the entry; only its read comes back empty.
    QVERIFY(source.readEntry("test.txt").isEmpty());
}

void TestByteSources::rarDamagedEntry_data()
{
    QTest::addColumn<int>("kept"); // bytes of the entry's data the file keeps; all when negative
    QTest::addColumn<int>("status");
    QTest::addRow("whole") << -1 << int(EntryRead::Complete);
    QTest::addRow("cut in the first block") << 300000 << int(EntryRead::Damaged);
    // Bytes came out before the data broke off: none of them is kept.
    QTest::addRow("cut after a block came out") << 1200000 << int(EntryRead::Damaged);
}

// A stored entry of more than a mebibyte, which a read takes in several
// blocks, cut short as an interrupted download leaves it: it reads as
// damaged, and its whole read is empty.
void TestByteSources::rarDamagedEntry()
{
    QFETCH(int, kept);
    QFETCH(int, status);
    VELORAN_REQUIRE_CORPUS();
    QFile original(TestSupport::corpusPath("archives/rar/test_read_format_rar.rar"));
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray archive = original.readAll();
    QByteArray content(1500000, Qt::Uninitialized);
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 7 % 253);

    // test.txt's header says the content's size and checksum, and its 20
    // bytes of data give way to the content.
    const qsizetype headerSize = littleEndian16(archive, kRar4Header + 5);
    // data is where test.txt's 20 stored bytes begin. Everything before it is kept, including the
    // archive's main header.
    const qsizetype data = kRar4Header + headerSize;
    QByteArray bytes = archive.left(data);
    // The packed size at +7 and the unpacked size at +11 both become 1500000, since the entry is
    // stored. +16 takes the content's CRC-32, so only a cut can make the read fail.
    putLittleEndian(bytes, kRar4Header + 7, quint32(content.size()), 4);
    putLittleEndian(bytes, kRar4Header + 11, quint32(content.size()), 4);
    putLittleEndian(bytes, kRar4Header + 16,
        quint32(crc32(0, reinterpret_cast<const Bytef *>(content.constData()), content.size())), 4);
    resealRar4Header(bytes, kRar4Header);
    // A whole row appends the content and then the rest of the archive past the old 20 bytes. A
    // cut row appends only the first kept bytes and nothing after them.
    bytes += kept < 0 ? content + archive.mid(data + 20) : content.left(kept);

    const QString path = m_tmp.filePath(QStringLiteral("cut-%1.cbr").arg(kept));
    QVERIFY(FileFixture::write(path, bytes));
    RarByteSource source;
    QVERIFY(source.open(path));
    QCOMPARE(source.listEntries().constFirst(), QStringLiteral("test.txt"));
    // readEntryPart reports the status, and readEntry returns the content only when that status is
    // Complete.
    QCOMPARE(int(source.readEntryPart("test.txt", IByteSource::kMaxReadBytes).status), status);
    QCOMPARE(source.readEntry("test.txt"), status == EntryRead::Complete ? content : QByteArray());
}

static void makeFolder(const QString &path, const QList<QPair<QString, int>> &files)
{
    QDir().mkpath(path);
    // Each file holds size bytes of 'x', so its size alone identifies it.
    for (const auto &[name, size] : files)
        QVERIFY(FileFixture::write(path + '/' + name, QByteArray(size, 'x')));
}

void TestByteSources::dirListingAndHash()
{
    const QString folder = m_tmp.filePath("pages");
    makeFolder(folder, {{"b.png", 2048}, {"a.jpg", 10}, {".hidden.jpg", 3}, {"B.jpg", 1}});
    QDir().mkpath(folder + "/sub");
    QVERIFY(mkfifo(QFile::encodeName(folder + "/pipe.jpg").constData(), 0600) == 0);

    DirByteSource source;
    QVERIFY(source.open(folder));
    // Only regular visible files are listed, in code-point order, so B.jpg comes before a.jpg.
    // .hidden.jpg, sub and the fifo pipe.jpg are left out.
    QCOMPARE(source.listEntries(), QStringList({"B.jpg", "a.jpg", "b.png"}));
    // The hash is the MD5 of one "name:size" line per listed file, in listing order. It follows
    // names and sizes, not file contents.
    QCOMPARE(source.contentHash(), md5("B.jpg:1\na.jpg:10\nb.png:2048\n"));
    QCOMPARE(source.readEntry("b.png"), QByteArray(2048, 'x'));
}

void TestByteSources::dirHashFollowsListing_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("hashChanges");
    QTest::addRow("add a file") << "add" << true;
    QTest::addRow("remove a file") << "remove" << true;
    QTest::addRow("rename a file") << "rename" << true;
    QTest::addRow("resize a file") << "resize" << true;
    // Only a change to a name or a size reaches the hash, so rewriting four bytes with four others
    // leaves it as it was.
    QTest::addRow("same size, new content") << "rewrite" << false;
}

void TestByteSources::dirHashFollowsListing()
{
    QFETCH(QString, change);
    QFETCH(bool, hashChanges);
    const QString folder = m_tmp.filePath("hash-" + change);
    makeFolder(folder, {{"a.jpg", 10}, {"notes.txt", 4}});
    DirByteSource before;
    QVERIFY(before.open(folder));

    if (change == "add")
        QVERIFY(FileFixture::write(folder + "/c.txt", "c"));
    else if (change == "remove")
        QVERIFY(QFile::remove(folder + "/notes.txt"));
    else if (change == "rename")
        QVERIFY(QFile::rename(folder + "/notes.txt", folder + "/notes2.txt"));
    else if (change == "resize")
        QVERIFY(FileFixture::write(folder + "/notes.txt", "12345"));
    else
        QVERIFY(FileFixture::write(folder + "/notes.txt", "abcd"));

    DirByteSource after;
    QVERIFY(after.open(folder));
    QCOMPARE(after.contentHash() != before.contentHash(), hashChanges);
}

void TestByteSources::dirServesOnlyListedNames_data()
{
    QTest::addColumn<QString>("name");
    // Every name lies outside the folder's own listing: it climbs out, gives an absolute path,
    // goes into a subfolder, names a hidden file or is empty.
    QTest::addRow("parent folder") << "../secret.txt";
    QTest::addRow("dot segments") << "./../secret.txt";
    QTest::addRow("absolute path") << m_tmp.filePath("secret.txt");
    QTest::addRow("into a subfolder") << "sub/inner.jpg";
    QTest::addRow("hidden file") << ".hidden.jpg";
    QTest::addRow("empty") << "";
}

void TestByteSources::dirServesOnlyListedNames()
{
    QFETCH(QString, name);
    QVERIFY(FileFixture::write(m_tmp.filePath("secret.txt"), "secret"));
    const QString folder = m_tmp.filePath("jail");
    makeFolder(folder, {{"page.jpg", 5}, {".hidden.jpg", 5}});
    makeFolder(folder + "/sub", {{"inner.jpg", 5}});
    DirByteSource source;
    QVERIFY(source.open(folder));
    QVERIFY(source.readEntry(name).isEmpty());
    // The listed page still reads its 5 bytes, so the empty results above come from refusing the
    // name, not from a broken source.
    QCOMPARE(source.readEntry("page.jpg").size(), 5);
}

void TestByteSources::dirOpenFails_data()
{
    QTest::addColumn<QString>("path");
    // Opening fails whenever nothing would be listed: an empty folder, files only in a subfolder,
    // only hidden files, or no folder at all.
    const QString empty = m_tmp.filePath("empty-folder");
    QDir().mkpath(empty);
    const QString onlyFolders = m_tmp.filePath("only-folders");
    QDir().mkpath(onlyFolders + "/inner");
    makeFolder(onlyFolders + "/inner", {{"deep.jpg", 1}});
    const QString onlyHidden = m_tmp.filePath("only-hidden");
    makeFolder(onlyHidden, {{".a.jpg", 1}});

    QTest::addRow("empty folder") << empty;
    QTest::addRow("only subfolders") << onlyFolders;
    QTest::addRow("only hidden files") << onlyHidden;
    QTest::addRow("missing") << m_tmp.filePath("no-such-folder");
}

void TestByteSources::dirOpenFails()
{
    QFETCH(QString, path);
    DirByteSource source;
    QVERIFY(!source.open(path));
    QVERIFY(source.listEntries().isEmpty());
    QVERIFY(source.contentHash().isEmpty());
}

// No single read may produce more than the shared limit, whatever the
// container declares.
// Opens a source of the kind on a container holding the entry "e/page.bin".
std::unique_ptr<IByteSource> sourceWithEntry(
    const QString &kind, const QString &folder, const QByteArray &content)
{
    QDir().mkpath(folder);
    std::unique_ptr<IByteSource> source;
    QString path;
    // "zip stored" and "zip deflated" differ only in the method. A failed write or open gives
    // nullptr, which callers check with QVERIFY.
    if (kind.startsWith(QLatin1String("zip"))) {
        path = folder + "/book.zip";
        const int method = kind == QLatin1String("zip stored") ? 0 : Z_DEFLATED;
        if (!writeZip(path, {{"e/page.bin", content, method}}))
            return nullptr;
        source = std::make_unique<ZipByteSource>();
    } else if (kind == QLatin1String("folder")) {
        path = folder;
        if (!QDir(folder).mkpath("e") || !FileFixture::write(folder + "/e/page.bin", content))
            return nullptr;
        // A folder serves only its own files: the entry is one level down.
        source = std::make_unique<DirByteSource>();
        if (!source->open(folder + "/e"))
            return nullptr;
        return source;
    } else {
        // Any other source reads the whole entry and cuts it.
        path = folder + "/book.fb2";
        // The entry's bytes go in base64 into a binary element whose id is the entry name.
        if (!FileFixture::write(path,
                "<FictionBook><binary id=\"e/page.bin\">" + content.toBase64()
                    + "</binary>"
                      "</FictionBook>"))
            return nullptr;
        source = std::make_unique<Fb2ByteSource>();
    }
    return source->open(path) ? std::move(source) : nullptr;
}

void TestByteSources::partialReads_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addRow("zip, stored") << "zip stored";
    QTest::addRow("zip, deflated") << "zip deflated";
    QTest::addRow("folder") << "folder";
    QTest::addRow("other source") << "fb2";
    QTest::addRow("rar") << "rar";
}

// The start of an entry, as far as the limit, says whether there was more.
void TestByteSources::partialReads()
{
    QFETCH(QString, kind);
    QByteArray content(40000, Qt::Uninitialized);
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 7 % 253);
    std::unique_ptr<IByteSource> source;
    QString name = QStringLiteral("e/page.bin");
    // The RAR case uses a corpus page as the content, so the expected bytes are whatever a full
    // read of that page gives.
    if (kind == QLatin1String("rar")) {
        VELORAN_REQUIRE_CORPUS();
        source = std::make_unique<RarByteSource>();
        QVERIFY(source->open(TestSupport::corpusPath("comics/bobby-make-believe-1915.rar5.cbr")));
        name = QStringLiteral("page1.jpg");
        content = source->readEntry(name);
    } else {
        source = sourceWithEntry(kind, m_tmp.filePath("partial-" + kind), content);
    }
    QVERIFY(source);
    // The folder source was opened on the e subfolder, so its entry name has no folder part.
    if (kind == QLatin1String("folder"))
        name = QStringLiteral("page.bin");
    QVERIFY(content.size() > 20000);

    const qint64 size = content.size();
    // The limits run from 0 through one under and exactly the size to past it. For the 40000-byte
    // entry, a limit of 39999 must give 39999 bytes and Truncated; 40000 and 40100 give the whole
    // entry and Complete.
    for (const qint64 limit : {qint64(0), qint64(1), qint64(16384), size - 1, size, size + 100}) {
        const EntryRead read = source->readEntryPart(name, limit);
        QCOMPARE(read.bytes, content.left(limit));
        QCOMPARE(read.status, limit < size ? EntryRead::Truncated : EntryRead::Complete);
    }
    // A name that is not in the container reports Missing, even with a small limit.
    QCOMPARE(source->readEntryPart(QStringLiteral("missing.bin"), 10).status, EntryRead::Missing);
}

void TestByteSources::zipChecksumMismatch_data()
{
    QTest::addColumn<int>("method");
    QTest::addRow("stored") << 0;
    QTest::addRow("deflated") << int(Z_DEFLATED);
}

// One flipped byte in an entry's data: the entry reads as damaged, not as
// data, and the archive's other entries are unharmed.
void TestByteSources::zipChecksumMismatch()
{
    QFETCH(int, method);
    const QString path = m_tmp.filePath(QStringLiteral("flipped-%1.zip").arg(method));
    // Random bytes, so that the deflated data is as long as the page.
    QByteArray page(20000, Qt::Uninitialized);
    QRandomGenerator generator(3);
    for (char &c : page)
        c = char(generator.bounded(256));
    QVERIFY(writeZip(path, {{"page.jpg", page, method}, {"other.txt", "intact", 0}}));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // The page's data starts after its local header and name.
    const qsizetype data = 30 + qsizetype(strlen("page.jpg")) + 40;
    // The 30-byte local header plus the 8-byte name puts the data at byte 38. Flipping bit 0x20 of
    // the byte 40 further on changes the data without touching any header, so only the CRC check
    // can notice.
    bytes[data] = char(bytes[data] ^ 0x20);
    QVERIFY(file.seek(0) && file.write(bytes) == bytes.size());
    file.close();

    ZipByteSource source;
    QVERIFY(source.open(path));
    QVERIFY(source.readEntry("page.jpg").isEmpty());
    const EntryRead whole = source.readEntryPart("page.jpg", IByteSource::kMaxReadBytes);
    QCOMPARE(whole.status, EntryRead::Damaged);
    // A damaged entry hands back no partial bytes.
    QVERIFY(whole.bytes.isEmpty());
    QCOMPARE(source.readEntry("other.txt"), QByteArray("intact"));
}

void TestByteSources::hashFromSeveralThreads_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addRow("zip") << "zip";
    QTest::addRow("rar") << "rar";
}

// Once open, a source is shared: its content hash is taken once, whichever
// thread asks first, while others read entries.
void TestByteSources::hashFromSeveralThreads()
{
    QFETCH(QString, kind);
    VELORAN_REQUIRE_CORPUS();
    const QString path = TestSupport::corpusPath(kind == QLatin1String("zip")
            ? "comics/bobby-make-believe-1915.cbz"
            : "comics/bobby-make-believe-1915.rar5.cbr");
    std::unique_ptr<IByteSource> source;
    if (kind == QLatin1String("zip"))
        source = std::make_unique<ZipByteSource>();
    else
        source = std::make_unique<RarByteSource>();
    QVERIFY(source->open(path));
    const QString page = source->listEntries().constFirst();
    // Read once on this thread, to give the bytes every thread must match.
    const QByteArray pageBytes = source->readEntry(page);

    constexpr int kThreads = 6;
    // Each thread writes only its own preallocated slot, so neither list is resized while the
    // threads run.
    QList<QByteArray> hashes(kThreads);
    QList<bool> reads(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value so each thread keeps its own index. Everything else is shared,
        // including the one source.
        threads.emplace_back([&, t] {
            hashes[t] = source->contentHash();
            reads[t] = source->readEntry(page) == pageBytes;
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    // Checked only after every thread has joined.
    for (int t = 0; t < kThreads; ++t) {
        QCOMPARE(hashes.at(t), fileMd5(path));
        QVERIFY(reads.at(t));
    }
}

void TestByteSources::zipDeclaredSize_data()
{
    QTest::addColumn<quint32>("declared");
    QTest::addColumn<int>("status");
    // A claim one byte past kMaxReadBytes and one near 4 GiB must both be refused as Truncated.
    QTest::addRow("past the read cap")
        << quint32(IByteSource::kMaxReadBytes + 1) << int(EntryRead::Truncated);
    QTest::addRow("4 GiB") << quint32(0xFFFFFFFEu) << int(EntryRead::Truncated);
    // The inflate stops at the claim, and the checksum then fails.
    QTest::addRow("less than it holds") << quint32(100) << int(EntryRead::Damaged);
}

// An entry whose headers claim more than a read may hold is refused before
// anything is inflated, whatever it really holds and whatever the limit.
void TestByteSources::zipDeclaredSize()
{
    QFETCH(quint32, declared);
    QFETCH(int, status);
    // 14 bytes repeated 3000 times, so the entry really holds 42000 bytes.
    const QByteArray content = QByteArray("A small page. ").repeated(3000);
    const QString path = m_tmp.filePath(QStringLiteral("declares-%1.zip").arg(declared));
    QVERIFY(writeZipDeclaring(path, content, declared));

    ZipByteSource source;
    QVERIFY(source.open(path));
    // Two limits, the cap and twice the real size (84000), show that the outcome follows the claim
    // and not the limit asked for.
    for (const qint64 limit : {IByteSource::kMaxReadBytes, qint64(content.size()) * 2}) {
        const EntryRead read = source.readEntryPart(QStringLiteral("page.bin"), limit);
        QCOMPARE(int(read.status), status);
        QCOMPARE(read.bytes, QByteArray());
    }
    QVERIFY(source.readEntry(QStringLiteral("page.bin")).isEmpty());
    // Refusing page.bin leaves the archive usable for its other entry.
    QCOMPARE(source.readEntry(QStringLiteral("other.txt")), QByteArray("intact"));
}

void TestByteSources::stoppedReads_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addRow("zip") << "zip deflated";
    QTest::addRow("folder") << "folder";
    QTest::addRow("rar") << "rar";
}

// Once the flag of the open a source serves is set, its reads and its
// content hash end at once and give nothing; cleared, they work again.
void TestByteSources::stoppedReads()
{
    QFETCH(QString, kind);
    QByteArray content(3 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(11);
    for (char &c : content)
        c = char(generator.bounded(256));
    std::unique_ptr<IByteSource> source;
    QString name = kind == QLatin1String("folder") ? QStringLiteral("page.bin")
                                                   : QStringLiteral("e/page.bin");
    if (kind == QLatin1String("rar")) {
        VELORAN_REQUIRE_CORPUS();
        source = std::make_unique<RarByteSource>();
        QVERIFY(source->open(TestSupport::corpusPath("comics/bobby-make-believe-1915.rar5.cbr")));
        name = QStringLiteral("page1.jpg");
    } else {
        source = sourceWithEntry(kind, m_tmp.filePath("stopped-" + kind), content);
    }
    QVERIFY(source);
    // The stop is requested before setStopFlag, so the very first read already finds it set.
    const StopSource stop;
    stop.requestStop();
    source->setStopFlag(stop);

    const EntryRead stopped = source->readEntryPart(name, IByteSource::kMaxReadBytes);
    QVERIFY(stopped.status != EntryRead::Complete);
    QVERIFY(stopped.bytes.isEmpty());
    QVERIFY(source->readEntry(name).isEmpty());
    if (kind != QLatin1String("folder")) // a folder's identity is its listing
        QVERIFY(source->contentHash().isEmpty());

    // The empty flag removes the stop. The same source must then read the entry whole and hash as
    // usual.
    source->setStopFlag(StopFlag());
    QCOMPARE(source->readEntryPart(name, IByteSource::kMaxReadBytes).status, EntryRead::Complete);
    QCOMPARE(source->contentHash().size(), 16);
}

// The same for a whole file: its hash, in blocks or from memory, its read,
// and a FictionBook file's open.
void TestByteSources::stoppedFileReads()
{
    const QByteArray content(3 * 1024 * 1024, 'x');
    const QString path = m_tmp.filePath("stopped.fb2");
    QVERIFY(FileFixture::write(path, content));
    const StopSource stop;
    // Set before any call, so every helper below meets a stop that is already requested.
    stop.requestStop();
    Fb2ByteSource fb2;
    fb2.setStopFlag(stop);

    QVERIFY(IByteSource::hashFileMd5(path, stop).isEmpty());
    QVERIFY(IByteSource::hashMd5(content, stop).isEmpty());
    // Under a stop, readFilePart reports Missing rather than a cut or damaged read.
    QCOMPARE(IByteSource::readFilePart(path, content.size(), stop).status, EntryRead::Missing);
    QVERIFY(!fb2.open(path));

    fb2.setStopFlag(StopFlag());
    // With the empty flag, hashMd5 must equal the plain MD5 of the same bytes.
    QCOMPARE(IByteSource::hashMd5(content, StopFlag()), md5(content));
    QVERIFY(fb2.open(path));
}

void TestByteSources::readLimit()
{
    // One byte past the cap, so each source must refuse the entry outright.
    const qint64 over = IByteSource::kMaxReadBytes + 1;

    // A sparse file costs no disk and no time to make.
    const QString folder = m_tmp.filePath("huge-folder");
    QDir().mkpath(folder);
    QFile sparse(folder + "/huge.jpg");
    // Resizing an empty file extends it without writing data.
    QVERIFY(sparse.open(QIODevice::WriteOnly) && sparse.resize(over));
    sparse.close();
    QVERIFY(FileFixture::write(folder + "/small.jpg", "ok"));
    DirByteSource dir;
    QVERIFY(dir.open(folder));
    QVERIFY(dir.readEntry("huge.jpg").isEmpty());
    QCOMPARE(dir.readEntry("small.jpg"), QByteArray("ok"));

    const QString bomb = m_tmp.filePath("bomb.zip");
    // Built with minizip directly: deflate level 1 over zeros, fed in 1 MiB blocks.
    zipFile zip = zipOpen64(bomb.toUtf8().constData(), APPEND_STATUS_CREATE);
    QVERIFY(zip);
    zip_fileinfo info {};
    QCOMPARE(zipOpenNewFileInZip64(
                 zip, "zeros.bin", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 1, 0),
        ZIP_OK);
    const QByteArray block(1024 * 1024, '\0');
    for (qint64 written = 0; written < over; written += block.size()) {
        // The last block is cut to what remains, so the entry holds exactly over bytes.
        const qint64 size = qMin<qint64>(block.size(), over - written);
        QCOMPARE(zipWriteInFileInZip(zip, block.constData(), unsigned(size)), ZIP_OK);
    }
    QCOMPARE(zipCloseFileInZip(zip), ZIP_OK);
    // A small second entry written after the large one must stay readable.
    QCOMPARE(zipOpenNewFileInZip(
                 zip, "small.txt", &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 1),
        ZIP_OK);
    QCOMPARE(zipWriteInFileInZip(zip, "ok", 2), ZIP_OK);
    QCOMPARE(zipCloseFileInZip(zip), ZIP_OK);
    QCOMPARE(zipClose(zip, nullptr), ZIP_OK);

    ZipByteSource source;
    QVERIFY(source.open(bomb));
    QVERIFY(source.readEntry("zeros.bin").isEmpty());
    QCOMPARE(source.readEntry("small.txt"), QByteArray("ok"));

    // A reader asking up to the cap learns that the entry was cut there.
    QCOMPARE(
        source.readEntryPart("zeros.bin", IByteSource::kMaxReadBytes).status, EntryRead::Truncated);
    QCOMPARE(
        dir.readEntryPart("huge.jpg", IByteSource::kMaxReadBytes).status, EntryRead::Truncated);
}

// Creates a QCoreApplication, with no GUI, before running the slots.
QTEST_GUILESS_MAIN(TestByteSources)
#include "tst_bytesources.moc"
