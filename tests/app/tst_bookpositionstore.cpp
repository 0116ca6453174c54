/*
 * Tests how BookPositionStore keeps a book's reading position in the settings file, in a group
 * named from the book's hash. It covers the key text, defaults for empty or unsaved hashes, a save
 * read back through a fresh settings object, groups with missing or unreadable keys, the colour
 * flag update, and two instances writing one record in turn. Each test builds a Session, which
 * opens a QSettings on a SettingsTestFile, wraps it in an AppState and puts a store over that. A
 * second Session over the same file stands for a later or concurrent start of the program. Where
 * the exact INI lines matter, the file is compared as raw text.
 */
#include "AppState.h"
#include "BookPositionStore.h"
#include "SettingsTestFile.h"

#include <QCryptographicHash>
#include <QTest>

namespace {

// The position load gives back when nothing usable is stored. Fields run chunkIndex, intraOffset,
// progress, pageShift, mangaRTL, useBookColours, as toString below prints them: both flags true,
// colours off.
const BookPosition kDefaults {0, 0.0, 0.0, true, true, false};

// Returns the raw 16-byte digest, not hex text; sectionKey does the hex encoding.
QByteArray md5(const char *text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5);
}

// One start of the program over the test file, up to the position store.
struct Session
{
    // Members are built in declaration order: state takes *settings and store takes state.
    // Reordering the fields would hand each constructor an object not yet built.
    explicit Session(const SettingsTestFile &file)
        : settings(file.open()), state(*settings), store(state)
    { }

    std::unique_ptr<QSettings> settings;
    AppState state;
    BookPositionStore store;
};

} // namespace

QT_BEGIN_NAMESPACE
namespace QTest {
// Lets QCOMPARE print a BookPosition when a check fails. Doubles get 17 significant digits, so
// values that differ only in their last bits print differently. QTest frees the returned buffer
// with delete[], hence qstrdup.
template <> char *toString(const BookPosition &p)
{
    return qstrdup(QStringLiteral("{%1, %2, %3, %4, %5, %6}")
                       .arg(p.chunkIndex)
                       .arg(p.intraOffset, 0, 'g', 17)
                       .arg(p.progress, 0, 'g', 17)
                       .arg(p.pageShift)
                       .arg(p.mangaRTL)
                       .arg(p.useBookColours)
                       .toUtf8()
                       .constData());
}
} // namespace QTest
QT_END_NAMESPACE

class tst_BookPositionStore : public QObject
{
    Q_OBJECT

private slots:
    void sectionKey_data();
    void sectionKey();
    void emptyHashNeverTouchesSettings();
    void unsavedBookLoadsDefaults();
    void roundTripThroughFile_data();
    void roundTripThroughFile();
    void positionsAreKeyedByHash();
    void partialOrBrokenGroup_data();
    void partialOrBrokenGroup();
    void setUseBookColours();
    void twoWritersLeaveOneWholeRecord_data();
    void twoWritersLeaveOneWholeRecord();
};

// The rows show the hash hex-encoded in lower case with leading zero bytes kept (the key begins
// "0aff", not "aff"). An empty hash gives the bare prefix with its trailing slash.
void tst_BookPositionStore::sectionKey_data()
{
    QTest::addColumn<QByteArray>("hash");
    QTest::addColumn<QString>("expected");

    QTest::addRow("leading 0a ff") << QByteArray::fromHex("0aff00112233445566778899aabbccdd")
                                   << "saved-progress/0aff00112233445566778899aabbccdd";
    QTest::addRow("md5 of text") << md5("abc") << "saved-progress/900150983cd24fb0d6963f7d28e17f72";
    QTest::addRow("empty") << QByteArray() << "saved-progress/";
}

void tst_BookPositionStore::sectionKey()
{
    QFETCH(QByteArray, hash);
    QFETCH(QString, expected);
    QCOMPARE(BookPositionStore::sectionKey(hash), expected);
}

// Every call with an empty hash has to be a no-op on storage: loads give the defaults, and the
// save and the flag change write nothing.
void tst_BookPositionStore::emptyHashNeverTouchesSettings()
{
    SettingsTestFile file;
    Session session(file);
    BookPositionStore &store = session.store;
    const QByteArray before = file.text();

    QCOMPARE(store.load(QByteArray()), kDefaults);
    store.save(QByteArray(), BookPosition {7, 8.0, 0.5, false, false, true});
    store.setUseBookColours(QByteArray(), true);
    QCOMPARE(store.load(QByteArray()), kDefaults);

    // Sync first, so anything the calls queued would be on disk before the file is compared byte
    // for byte with its text from before.
    session.settings->sync();
    QCOMPARE(session.settings->allKeys(), QStringList {QStringLiteral("version")});
    QCOMPARE(file.text(), before);
}

// Loading a book that was never saved gives the defaults and creates no group, so a load by itself
// writes nothing.
void tst_BookPositionStore::unsavedBookLoadsDefaults()
{
    SettingsTestFile file;
    Session session(file);
    BookPositionStore &store = session.store;
    QCOMPARE(store.load(md5("never saved")), kDefaults);
    QCOMPARE(session.settings->childGroups(), QStringList());
}

// The expected lines use %1 for the hex hash, and the test fills it in. The first key follows the
// group prefix built in the test, and QSettings writes the keys in alphabetical order. "unchecked
// values kept" stores a negative chunk and a progress above 1 as they are. "double precision"
// expects the shortest text that reads back exactly, e.g. 0.1 + 0.2 as 0.30000000000000004, so the
// reload compares equal bit for bit.
void tst_BookPositionStore::roundTripThroughFile_data()
{
    QTest::addColumn<BookPosition>("position");
    QTest::addColumn<QByteArray>("storedLines");

    QTest::addRow("text book mid-way")
        << BookPosition {12, 345.5, 0.4275, true, true, true}
        << QByteArray("chunkIndex=12\n%1\\intraOffset=345.5\n%1\\mangaRTL=true\n"
                      "%1\\pageShift=true\n%1\\progress=0.4275\n%1\\useBookColours=true\n");
    QTest::addRow("manga, left to right, unshifted")
        << BookPosition {41, 0.0, 1.0, false, false, false}
        << QByteArray("chunkIndex=41\n%1\\intraOffset=0\n%1\\mangaRTL=false\n"
                      "%1\\pageShift=false\n%1\\progress=1\n%1\\useBookColours=false\n");
    QTest::addRow("unchecked values kept")
        << BookPosition {-3, -12.25, 7.5, true, false, true}
        << QByteArray("chunkIndex=-3\n%1\\intraOffset=-12.25\n%1\\mangaRTL=false\n"
                      "%1\\pageShift=true\n%1\\progress=7.5\n%1\\useBookColours=true\n");
    QTest::addRow("double precision")
        << BookPosition {0, 1.0 / 3.0, 0.1 + 0.2, true, true, false}
        << QByteArray("chunkIndex=0\n%1\\intraOffset=0.3333333333333333\n%1\\mangaRTL=true\n"
                      "%1\\pageShift=true\n%1\\progress=0.30000000000000004\n"
                      "%1\\useBookColours=false\n");
}

void tst_BookPositionStore::roundTripThroughFile()
{
    QFETCH(BookPosition, position);
    QFETCH(QByteArray, storedLines);

    const QByteArray hash = QByteArray::fromHex("0aff00112233445566778899aabbccdd");
    SettingsTestFile file;
    // The temporary Session is destroyed at the end of this statement with no explicit flush. The
    // text check below needs the record to be in the file by then.
    Session(file).store.save(hash, position);
    const QByteArray hex = hash.toHex();
    const QByteArray section
        = "[saved-progress]\n" + hex + "\\" + QByteArray(storedLines).replace("%1", hex);
    QVERIFY2(file.text().contains(section), file.text().constData());

    // A fresh Session reads the file anew, so the comparison checks what was stored on disk, not
    // state the first store kept in memory.
    Session session(file);
    BookPositionStore &store = session.store;
    QCOMPARE(store.load(hash), position);
}

// Two records under different hashes must not disturb each other.
void tst_BookPositionStore::positionsAreKeyedByHash()
{
    SettingsTestFile file;
    Session session(file);
    BookPositionStore &store = session.store;
    const BookPosition first {3, 10.0, 0.1, true, true, false};
    const BookPosition second {9, 0.0, 0.9, false, true, true};
    store.save(md5("book one"), first);
    store.save(md5("book two"), second);
    QCOMPARE(store.load(md5("book one")), first);
    QCOMPARE(store.load(md5("book two")), second);

    // Saving again replaces the record rather than merging into it.
    store.save(md5("book one"), kDefaults);
    QCOMPARE(store.load(md5("book one")), kDefaults);
    QCOMPARE(store.load(md5("book two")), second);
}

// A missing key takes its default. A value that does not parse as a number reads as 0. An empty
// value reads as false for both flags ("empty values" gives pageShift and mangaRTL false, not
// their default true).
void tst_BookPositionStore::partialOrBrokenGroup_data()
{
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<BookPosition>("expected");

    QTest::addRow("only chunk index")
        << QByteArray("chunkIndex=5\n") << BookPosition {5, 0.0, 0.0, true, true, false};
    QTest::addRow("only flags") << QByteArray("pageShift=false\nuseBookColours=true\n")
                                << BookPosition {0, 0.0, 0.0, false, true, true};
    QTest::addRow("not numbers") << QByteArray(
        "chunkIndex=top\nintraOffset=x\nprogress=half\nmangaRTL=false\n")
                                 << BookPosition {0, 0.0, 0.0, true, false, false};
    QTest::addRow("empty values") << QByteArray("chunkIndex=\nprogress=\npageShift=\nmangaRTL=\n")
                                  << BookPosition {0, 0.0, 0.0, false, false, false};
}

void tst_BookPositionStore::partialOrBrokenGroup()
{
    QFETCH(QByteArray, keys);
    QFETCH(BookPosition, expected);

    const QByteArray hash = md5("partial");
    // The INI text is built by hand: each non-empty line gets the hex hash and a backslash, so it
    // nests under the book's group as QSettings would write it.
    QByteArray text = "[General]\nversion=4\n\n[saved-progress]\n";
    for (const QByteArray &line : keys.split('\n')) {
        if (!line.isEmpty())
            text += hash.toHex() + "\\" + line + "\n";
    }
    SettingsTestFile file;
    file.write(text);
    Session session(file);
    BookPositionStore &store = session.store;
    QCOMPARE(store.load(hash), expected);
}

// On a book never saved, setting the flag writes a whole record of six keys, with defaults for the
// other five. On a saved book, only the flag changes.
void tst_BookPositionStore::setUseBookColours()
{
    SettingsTestFile file;
    Session session(file);
    BookPositionStore &store = session.store;

    const QByteArray fresh = md5("never saved");
    store.setUseBookColours(fresh, true);
    BookPosition expected = kDefaults;
    expected.useBookColours = true;
    QCOMPARE(store.load(fresh), expected);
    // Lists the keys actually present in the group, not the values load would fill in from
    // defaults.
    QCOMPARE(session.state.loadSection(BookPositionStore::sectionKey(fresh)).keys(),
        (QStringList {
            "chunkIndex", "intraOffset", "mangaRTL", "pageShift", "progress", "useBookColours"}));

    // The other fields are written back as stored.
    const QByteArray read = md5("read");
    const BookPosition stored {20, 4.5, 0.33, false, true, true};
    store.save(read, stored);
    store.setUseBookColours(read, false);
    expected = stored;
    expected.useBookColours = false;
    QCOMPARE(store.load(read), expected);
}

// Each row flips which session writes first in every round of the loop below.
void tst_BookPositionStore::twoWritersLeaveOneWholeRecord_data()
{
    QTest::addColumn<bool>("firstWritesFirst");
    QTest::addRow("first window written first") << true;
    QTest::addRow("second window written first") << false;
}

// Two windows on one book, as two instances over one file, saving their
// places in turn, each move changing some keys of the record and keeping
// others: after every write the file holds the whole record of the window
// that wrote last, every key of it, and nothing of the other's.
void tst_BookPositionStore::twoWritersLeaveOneWholeRecord()
{
    QFETCH(bool, firstWritesFirst);

    SettingsTestFile file;
    const QByteArray hash = md5("one book, two windows");
    // The opening save sits in its own block, so its Session is gone before the two windows open
    // the file.
    const BookPosition start {10, 0.0, 0.3, true, true, false};
    {
        Session opening(file);
        opening.store.save(hash, start);
    }
    Session first(file);
    Session second(file);
    QCOMPARE(first.store.load(hash), start);
    QCOMPARE(second.store.load(hash), start);

    // Each step changes some fields and keeps others. For example, the first window's second place
    // differs from its first only in intraOffset. A per-key merge of the two windows' writes would
    // leave a record matching neither place.
    const QList<BookPosition> firstPlaces {
        {20, -9.0, 0.6, true, true, false},
        {20, -9.5, 0.6, true, true, false},
        {21, 0.0, 0.62, true, true, true},
    };
    const QList<BookPosition> secondPlaces {
        {10, 99.0, 0.31, true, true, false},
        {20, 99.0, 0.6, true, true, false},
        {21, 0.0, 0.62, false, true, false},
    };
    // The record as a next start reads it from the file.
    const auto stored = [&file, &hash] {
        const auto settings = SettingsTestFile::snapshot(file.path(), file.folder());
        AppState state(*settings);
        return BookPositionStore(state).load(hash);
    };
    for (int i = 0; i < firstPlaces.size(); ++i) {
        for (const bool firstWrites : {firstWritesFirst, !firstWritesFirst}) {
            Session &writer = firstWrites ? first : second;
            const BookPosition &place = (firstWrites ? firstPlaces : secondPlaces).at(i);
            writer.store.save(hash, place);
            // The writer's state is flushed at once, so the file check that follows sees this
            // write before the other window writes.
            QVERIFY(writer.state.flush());
            QCOMPARE(stored(), place);
        }
    }

    // A window saving the place it already saved writes nothing: the file
    // keeps the other's record whole.
    Session &earlierWriter = firstWritesFirst ? first : second;
    // In every round the earlier writer goes first, so after the loop the file holds the other
    // window's third place.
    const BookPosition last = stored();
    earlierWriter.store.save(hash, (firstWritesFirst ? firstPlaces : secondPlaces).constLast());
    QVERIFY(earlierWriter.state.flush());
    QCOMPARE(stored(), last);
}

// Runs the tests with no GUI application object; nothing here needs one.
QTEST_GUILESS_MAIN(tst_BookPositionStore)
#include "tst_bookpositionstore.moc"
