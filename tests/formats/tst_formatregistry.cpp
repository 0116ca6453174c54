/*
 * Checks that FormatRegistry picks a row for a path by its extension, ignoring case and preferring
 * the folder row for directories, and that it builds readers and byte sources from that row. The
 * three helpers turn a spec, reader or byte source into a short string, so each QCOMPARE prints a
 * readable mismatch. initTestCase makes the two directories that the folder rows of rows_data rely
 * on. Every other test uses the one registry built from the standard table, except noFolderRow,
 * which builds its own. corpusThroughTable also opens real books through the table.
 */
#include "ComicReader.h"
#include "DirByteSource.h"
#include "EpubReader.h"
#include "Fb2ByteSource.h"
#include "Fb2Reader.h"
#include "FormatRegistry.h"
#include "RarByteSource.h"
#include "TestSupport.h"
#include "TxtReader.h"
#include "ZipByteSource.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

// "extension|provider id", "|dir" for the folder row, empty for no row.
QString rowName(const FormatSpec *spec)
{
    // A null spec gives an empty string, which matches the "" rows. A txt row has no provider id,
    // so it prints as "txt|", and the fb2.zip row prints as "fb2.zip|fb2".
    return spec ? spec->extension + '|' + spec->providerId : QString();
}

// The casts are tried in order and the first match wins, so a reader type that derived from two of
// these classes would be reported as the earlier one.
QString readerKind(const FormatReader *reader)
{
    if (!reader)
        return QStringLiteral("none");
    if (dynamic_cast<const ComicReader *>(reader))
        return QStringLiteral("comic");
    if (dynamic_cast<const EpubReader *>(reader))
        return QStringLiteral("epub");
    if (dynamic_cast<const Fb2Reader *>(reader))
        return QStringLiteral("fb2");
    if (dynamic_cast<const TxtReader *>(reader))
        return QStringLiteral("txt");
    return QStringLiteral("other");
}

// Same scheme as readerKind: null gives "none", and an unlisted type gives "other".
QString sourceKind(const IByteSource *source)
{
    if (!source)
        return QStringLiteral("none");
    if (dynamic_cast<const ZipByteSource *>(source))
        return QStringLiteral("zip");
    if (dynamic_cast<const RarByteSource *>(source))
        return QStringLiteral("rar");
    if (dynamic_cast<const DirByteSource *>(source))
        return QStringLiteral("dir");
    if (dynamic_cast<const Fb2ByteSource *>(source))
        return QStringLiteral("fb2");
    return QStringLiteral("other");
}

} // namespace

class TestFormatRegistry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rows_data();
    void rows();
    void standardTable();
    void noFolderRow();
    void sourcesByProvider_data();
    void sourcesByProvider();
    void corpusThroughTable_data();
    void corpusThroughTable();

private:
    // Both test directories live under this folder, which QTemporaryDir removes when the test
    // object is destroyed.
    QTemporaryDir m_tmp;
    // Built once from the standard table and shared by every test function.
    FormatRegistry m_registry {FormatRegistry::standardSpecs()};
};

void TestFormatRegistry::initTestCase()
{
    // A directory whose name ends in ".cbz" must still get the folder row and not the cbz row.
    QVERIFY(QDir(m_tmp.path()).mkpath(QStringLiteral("comics.cbz")));
    QVERIFY(QDir(m_tmp.path()).mkpath(QStringLiteral("Scans")));
}

void TestFormatRegistry::rows_data()
{
    QTest::addColumn<QString>("name"); // under the temporary folder
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("reader");

    QTest::addRow("txt") << "a.txt"
                         << "txt|"
                         << "txt";
    QTest::addRow("upper-case TXT") << "A.TXT"
                                    << "txt|"
                                    << "txt";
    QTest::addRow("mixed case Txt") << "a.Txt"
                                    << "txt|"
                                    << "txt";
    // The suffix must match the whole extension, so ".text" is not taken as ".txt".
    QTest::addRow("text is not txt") << "a.text"
                                     << ""
                                     << "none";
    QTest::addRow("only the end counts") << "a.cbz.txt"
                                         << "txt|"
                                         << "txt";
    QTest::addRow("cbz") << "a.cbz"
                         << "cbz|cbz"
                         << "comic";
    QTest::addRow("upper-case CBR") << "a.CBR"
                                    << "cbr|cbr"
                                    << "comic";
    // The directory check wins over the name's extension.
    QTest::addRow("folder named like a comic") << "comics.cbz"
                                               << "|dir"
                                               << "comic";
    QTest::addRow("folder") << "Scans"
                            << "|dir"
                            << "comic";
    // The trailing slash still names the existing directory.
    QTest::addRow("folder with a trailing slash") << "Scans/"
                                                  << "|dir"
                                                  << "comic";
    QTest::addRow("epub") << "a.epub"
                          << "epub|epub"
                          << "epub";
    QTest::addRow("fb2") << "a.fb2"
                         << "fb2|fb2"
                         << "fb2";
    QTest::addRow("upper-case FBZ") << "a.FBZ"
                                    << "fbz|fb2"
                                    << "fb2";
    // The two-part extension is matched even though plain ".zip" has no row of its own.
    QTest::addRow("fb2.zip before zip") << "a.fb2.zip"
                                        << "fb2.zip|fb2"
                                        << "fb2";
    QTest::addRow("upper-case FB2.ZIP") << "A.FB2.ZIP"
                                        << "fb2.zip|fb2"
                                        << "fb2";
    QTest::addRow("zip alone") << "a.zip"
                               << ""
                               << "none";
    QTest::addRow("extension without dot") << "afb2"
                                           << ""
                                           << "none";
    QTest::addRow("no extension") << "README"
                                  << ""
                                  << "none";
    // No file exists at this path, so it cannot be a directory, and the row comes from the name
    // alone.
    QTest::addRow("missing file: extension only") << "missing/a.epub"
                                                  << "epub|epub"
                                                  << "epub";
    QTest::addRow("image file is no book") << "a.jpg"
                                           << ""
                                           << "none";
}

void TestFormatRegistry::rows()
{
    QFETCH(QString, name);
    QFETCH(QString, row);
    QFETCH(QString, reader);

    // The name is joined under the temporary folder, so the folder rows hit the directories made
    // in initTestCase.
    const QString path = m_tmp.filePath(name);
    QCOMPARE(rowName(m_registry.specFor(path)), row);
    const std::unique_ptr<FormatReader> created = m_registry.createReader(path);
    QCOMPARE(readerKind(created.get()), reader);
    // The factory only constructs the reader, so no file path is set until open is called.
    if (created)
        QVERIFY(created->filePath().isEmpty()); // made, not opened
}

void TestFormatRegistry::standardTable()
{
    const QList<FormatSpec> specs = FormatRegistry::standardSpecs();
    QStringList rows;
    for (const FormatSpec &spec : specs) {
        // Each row is rowName, then "|folder" when isDirectory is set, then "|" and the source
        // kind when a source factory exists. For example, the folder row gives "|dir" + "|folder"
        // + "|dir", and txt, which has no source factory, stays "txt|".
        rows << rowName(&spec) + (spec.isDirectory ? "|folder" : "")
                + (spec.sourceFactory ? "|" + sourceKind(spec.sourceFactory().get()) : "");
    }
    QCOMPARE(rows,
        QStringList({"cbz|cbz|zip", "cbr|cbr|rar", "|dir|folder|dir", "epub|epub|zip",
            "fb2|fb2|fb2", "fbz|fb2|fb2", "fb2.zip|fb2|fb2", "txt|"}));
    // The folder row's empty extension is left out, and table order is kept.
    QCOMPARE(m_registry.supportedExtensions(),
        QStringList({"cbz", "cbr", "epub", "fb2", "fbz", "fb2.zip", "txt"}));

    // Every call of a factory makes a new object.
    const FormatSpec &fb2 = specs[4];
    const auto a = fb2.readerFactory();
    const auto b = fb2.readerFactory();
    QVERIFY(a && b && a.get() != b.get());
    // The fb2 reader has mode 1 and the folder row's reader (index 2) has mode 0. These are the
    // same modes corpusThroughTable uses to choose chunks or pages.
    QCOMPARE(a->mode(), 1);
    QCOMPARE(specs[2].readerFactory()->mode(), 0);
}

void TestFormatRegistry::noFolderRow()
{
    // Without a folder row, a directory gets no spec and no reader.
    const FormatRegistry registry({FormatSpec::txt(QStringLiteral("txt"))});
    QCOMPARE(registry.specFor(m_tmp.filePath(QStringLiteral("Scans"))), nullptr);
    QVERIFY(!registry.createReader(m_tmp.filePath(QStringLiteral("Scans"))));
    // An empty scheme yields no byte source.
    QVERIFY(!registry.createByteSourceForScheme(QString()));
    QCOMPARE(registry.supportedExtensions(), QStringList {"txt"});
}

void TestFormatRegistry::sourcesByProvider_data()
{
    QTest::addColumn<QString>("providerId");
    QTest::addColumn<QString>("source");

    QTest::addRow("cbz") << "cbz"
                         << "zip";
    QTest::addRow("cbr") << "cbr"
                         << "rar";
    QTest::addRow("dir") << "dir"
                         << "dir";
    QTest::addRow("epub") << "epub"
                          << "zip";
    QTest::addRow("fb2") << "fb2"
                         << "fb2";
    // Provider ids match case-sensitively, unlike extensions.
    QTest::addRow("upper-case FB2") << "FB2"
                                    << "none";
    QTest::addRow("web") << "web"
                         << "none";
    // The txt row has an empty provider id but no source factory, so the empty id still yields
    // null.
    QTest::addRow("empty: plain text has no source") << ""
                                                     << "none";
}

void TestFormatRegistry::sourcesByProvider()
{
    QFETCH(QString, providerId);
    QFETCH(QString, source);
    QCOMPARE(sourceKind(m_registry.createByteSourceForScheme(providerId).get()), source);
}

void TestFormatRegistry::corpusThroughTable_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("mode");

    QTest::addRow("fb2.zip") << "fb2/MiniHelp.ru.cp1251.fb2.zip" << 1;
    QTest::addRow("fbz") << "fb2/MiniHelp.ru.fbz" << 1;
    QTest::addRow("fb2") << "fb2/MiniHelp.en.fb2" << 1;
    QTest::addRow("cbz") << "comics/bobby-make-believe-1915.cbz" << 0;
    QTest::addRow("image folder") << "comics/haruko-folder" << 0;
}

void TestFormatRegistry::corpusThroughTable()
{
    VELORAN_REQUIRE_CORPUS();
    QFETCH(QString, file);
    QFETCH(int, mode);

    const QString path = TestSupport::corpusPath(file);
    const std::unique_ptr<FormatReader> reader = m_registry.createReader(path);
    QVERIFY(reader);
    // The mode comes from the row alone and is checked before the file is opened.
    QCOMPARE(reader->mode(), mode);
    QVERIFY2(reader->open(path), qPrintable(reader->lastError()));
    // After a successful open the content hash is 16 bytes.
    QCOMPARE(reader->contentHash().size(), 16);
    // Mode 1 readers must produce text chunks, and mode 0 readers must produce pages.
    QVERIFY(mode == 1 ? !reader->chunks().isEmpty() : !reader->pages().isEmpty());
}

QTEST_MAIN(TestFormatRegistry)
#include "tst_formatregistry.moc"
