/*
 * Tests HistoryModel, the list of opened books kept newest first, and the helpers behind its
 * storage. The model loads and saves the "history" array of a settings file through AppState. On
 * save, HistoryMerge combines the model's rows and removals with whatever other instances have
 * written, and removals are stored by path hash under "historyRemovals". HistoryValues turns dates
 * and progress into text, and the tests hold that text to what Qt's own conversions produce. Book
 * metadata is read by jobs on the global thread pool with FakeReader, and deliverPoolResults hands
 * their results back to the model. init and cleanup bracket each test so the reader counters start
 * at zero and no reader outlives its test.
 */
#include "AppState.h"
#include "FakeReader.h"
#include "FileStamp.h"
#include "HistoryModel.h"
#include "HistoryValues.h"
#include "IniDocument.h"
#include "IniText.h"
#include "PoolTestSupport.h"
#include "SettingsTestFile.h"
#include "TestSupport.h"

#include <QAbstractItemModelTester>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>

namespace {

using Roles = QList<int>;

// at(n) is n minutes after this instant; at(-i) goes earlier. Every at(n) with n below 120 falls
// before kMergeClock.
const QDateTime kBase(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
// The clock of the merges in tables: every time there but those meant to be
// ahead of it is before it.
const QDateTime kMergeClock(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);

// For example, at(10) is 10:10 UTC on the base date, and the history stores it as
// 2024-05-01T10:10:00Z.
QDateTime at(int minutes)
{
    return kBase.addSecs(60 * minutes);
}

// One start of the program over a settings file: settings object and store.
struct Session
{
    // state is built from *settings, so settings has to stay the first member.
    explicit Session(const SettingsTestFile &file) : settings(file.open()), state(*settings) { }

    std::unique_ptr<QSettings> settings;
    AppState state;
};

// A start of the program whose history runs on `clock`, loaded.
struct ClockedStart
{
    // The clock is set before load, so the model runs on the test's time from its first step.
    ClockedStart(
        const SettingsTestFile &file, FormatRegistry &registry, const HistoryModel::Clock &clock)
        : session(file), model(registry)
    {
        model.setClock(clock);
        model.load(session.state);
    }

    Session session;
    HistoryModel model;
};

// A settings file holding the array "history" as the INI text a run would
// leave; each item is "path|progress|lastOpened", an empty field is a
// missing key.
QByteArray historyIni(const QStringList &items)
{
    // Worked example: the item "/b/a|0.5|" gives "1\filePath=/b/a" and "1\progress=0.5" with no
    // lastOpened line, then "size=1". Indices start at 1, as QSettings writes arrays.
    QByteArray text = "[General]\nversion=4\n\n[history]\n";
    const QStringList keys {"filePath", "progress", "lastOpened"};
    for (int i = 0; i < items.size(); ++i) {
        const QStringList fields = items.at(i).split(u'|');
        for (int k = 0; k < keys.size(); ++k) {
            // An empty field leaves out its key, and an item with fewer than three fields drops
            // the keys after its last field.
            if (k < fields.size() && !fields.at(k).isEmpty())
                text += QStringLiteral("%1\\%2=%3\n")
                            .arg(i + 1)
                            .arg(keys.at(k), fields.at(k))
                            .toUtf8();
        }
    }
    // The array's size key comes last, after all item keys.
    return text + "size=" + QByteArray::number(items.size()) + "\n";
}

// Rows as "path|progress", top to bottom.
QStringList rowsOf(const HistoryModel &model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row)
        rows << model.filePath(row) + u'|' + QString::number(model.progress(row));
    return rows;
}

QStringList pathsOf(const HistoryModel &model)
{
    QStringList paths;
    for (int row = 0; row < model.rowCount(); ++row)
        paths << model.filePath(row);
    return paths;
}

} // namespace

class tst_HistoryModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void load_data();
    void load();
    void dateRule_data();
    void dateRule();
    void dateTextAsQtWritesIt_data();
    void dateTextAsQtWritesIt();
    void progressTextAsQtWritesIt_data();
    void progressTextAsQtWritesIt();
    void addOrUpdate_data();
    void addOrUpdate();
    void negativeProgressKeepsStored();
    void openedNowGoesOnTop();
    void progressUnclampedUntilReload();
    void setLastOpened_data();
    void setLastOpened();
    void formatLabel_data();
    void formatLabel();
    void loadedFoldersLabelledWhereverTheyStand();
    void removeAndClear();
    void saveAndLoadAgain();
    void mergeWithStored_data();
    void mergeWithStored();
    void removalRecordsBounded();
    void longHistorySavedOnlyWhenChanged();
    void rowsOfAnotherFormKeptAsTheyAre();
    void oddPathsRoundTrip_data();
    void oddPathsRoundTrip();
    void twoInstancesOnOneFile();
    void removalAcrossInstances_data();
    void removalAcrossInstances();
    void timesAheadOfTheClock_data();
    void timesAheadOfTheClock();
    void clearLeavesNoPathBehind();
    void metadata_data();
    void metadata();
    void metadataOfRealBooks_data();
    void metadataOfRealBooks();
    void metadataForRemovedRowIgnored();
    void loadedRowsReadWhereverTheyMove();
    void destructionWaitsForMetadataJobs();
    void stoppedMetadataJobsNeverRun();
    void rolesAndInvalidQueries();
    void modelTester();

private:
    // A model with A, B and C opened at minutes 10, 9 and 8.
    void fillAbc(HistoryModel &model) const;

    // Built once for the test object and shared by every model the tests create.
    FormatRegistry m_registry = fakeRegistry();
};

void tst_HistoryModel::init()
{
    // FakeReader's counters of started, finished and live readers carry over from one model to the
    // next, so each test counts from zero.
    FakeReader::reset();
}

void tst_HistoryModel::cleanup()
{
    // Pending pool results are delivered first, so jobs that have finished can release their
    // readers before the check that none is still live.
    deliverPoolResults();
    QCOMPARE(FakeReader::live(), 0);
}

void tst_HistoryModel::fillAbc(HistoryModel &model) const
{
    // Times at minutes 10, 9 and 8 give the order A, B, C. The progress values 0.1, 0.2 and 0.3
    // let checks tell the rows apart.
    model.addOrUpdateBook(QStringLiteral("A"), 0.1, at(10));
    model.addOrUpdateBook(QStringLiteral("B"), 0.2, at(9));
    model.addOrUpdateBook(QStringLiteral("C"), 0.3, at(8));
}

// Rows sort by lastOpened, newest first, and for a repeated path the first readable item wins.
// "repeated path after an unreadable time" drops the first a.epub for its time "soon", so the
// later copy at 12:00 is the first valid one and goes on top. "progress clamped": 1.7 becomes 1,
// -0.2 becomes 0, and a missing, wordy or NaN value becomes 0. "equal times keep file order": c's
// 12:00+02:00 is 10:00 UTC, equal to a and b, so it stays after them.
void tst_HistoryModel::load_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("rows");

    QTest::addRow("newest first") << QStringList {"/b/a.epub|0.5|2024-05-01T10:00:00Z",
        "/b/b.epub|0.25|2024-05-01T12:00:00Z", "/b/c.epub|0|2024-05-01T11:00:00Z"}
                                  << QStringList {"/b/b.epub|0.25", "/b/c.epub|0", "/b/a.epub|0.5"};
    QTest::addRow("repeated path keeps the first") << QStringList {
        "/b/a.epub|0.1|2024-05-01T10:00:00Z", "/b/b.epub|0|2024-05-01T11:00:00Z",
        "/b/a.epub|0.9|2024-05-01T12:00:00Z"} << QStringList {"/b/b.epub|0", "/b/a.epub|0.1"};
    QTest::addRow("repeated path after an unreadable time") << QStringList {"/b/a.epub|0.1|soon",
        "/b/b.epub|0|2024-05-01T11:00:00Z",
        "/b/a.epub|0.9|2024-05-01T12:00:00Z"} << QStringList {"/b/a.epub|0.9", "/b/b.epub|0"};
    QTest::addRow("items without path or time dropped") << QStringList {"|0.5|2024-05-01T10:00:00Z",
        "/b/a.epub|0.5|", "/b/b.epub|0.5|01/05/2024", "/b/c.epub|0.5|2024-05-01T10:00:00Z"}
                                                        << QStringList {"/b/c.epub|0.5"};
    QTest::addRow("progress clamped")
        << QStringList {"/b/a|1.7|2024-05-01T10:00:05Z", "/b/b|-0.2|2024-05-01T10:00:04Z",
               "/b/c||2024-05-01T10:00:03Z", "/b/d|half|2024-05-01T10:00:02Z",
               "/b/e|nan|2024-05-01T10:00:01Z"}
        << QStringList {"/b/a|1", "/b/b|0", "/b/c|0", "/b/d|0", "/b/e|0"};
    QTest::addRow("equal times keep file order") << QStringList {"/b/a|0|2024-05-01T10:00:00Z",
        "/b/d|0|2024-05-01T11:00:00Z", "/b/b|0|2024-05-01T10:00:00Z",
        "/b/c|0|2024-05-01T12:00:00+02:00"} << QStringList {"/b/d|0", "/b/a|0", "/b/b|0", "/b/c|0"};
    QTest::addRow("letter case makes another book")
        << QStringList {"/b/Book.epub|0.5|2024-05-01T10:00:00Z",
               "/b/book.epub|0.7|2024-05-01T10:00:00Z"}
        << QStringList {"/b/Book.epub|0.5", "/b/book.epub|0.7"};
    QTest::addRow("empty array") << QStringList() << QStringList();
}

void tst_HistoryModel::load()
{
    QFETCH(QStringList, items);
    QFETCH(QStringList, rows);

    SettingsTestFile file;
    file.write(historyIni(items));
    Session session(file);
    HistoryModel model(m_registry);
    // These rows must be gone after the load; load replaces the model's rows rather than adding to
    // them.
    fillAbc(model); // replaced by the load
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy counts(&model, &HistoryModel::countChanged);
    model.load(session.state);

    QCOMPARE(rowsOf(model), rows);
    QCOMPARE(model.count(), rows.size());
    // A load is a single reset with one count change, not a signal for each row.
    QCOMPARE(resets.count(), 1);
    QCOMPARE(counts.count(), 1);
}

// A time with no zone is read as local time, and a date alone as local midnight. Impossible dates
// and other forms give an invalid time, which drops the item. "24:00:00" on 30 April is midnight
// UTC on 1 May, which is kBase less ten hours.
void tst_HistoryModel::dateRule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("time"); // invalid: the item is dropped

    QTest::addRow("UTC") << "2024-05-01T10:00:00Z" << kBase;
    QTest::addRow("offset") << "2024-05-01T12:00:00+02:00" << kBase;
    QTest::addRow("milliseconds") << "2024-05-01T10:00:00.250Z" << kBase.addMSecs(250);
    QTest::addRow("local time") << "2024-05-01T10:00:00"
                                << QDateTime(QDate(2024, 5, 1), QTime(10, 0));
    QTest::addRow("date alone is local midnight") << "2024-05-01" << QDate(2024, 5, 1).startOfDay();
    QTest::addRow("other form") << "01/05/2024" << QDateTime();
    QTest::addRow("impossible date") << "2024-02-30" << QDateTime();
    QTest::addRow("impossible date and time") << "2024-02-30T10:00:00Z" << QDateTime();
    QTest::addRow("end of the day") << "2024-04-30T24:00:00Z" << kBase.addSecs(-10 * 3600);
    QTest::addRow("empty") << "" << QDateTime();
}

// One rule for the settings file and for times QML passes as text.
void tst_HistoryModel::dateRule()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, time);

    SettingsTestFile file;
    file.write(historyIni({"/b/a.epub|0.5|" + text}));
    Session session(file);
    HistoryModel loaded(m_registry);
    loaded.load(session.state);
    QCOMPARE(loaded.count(), time.isValid() ? 1 : 0);
    // When the item is dropped, lastOpened(0) on the empty model is invalid, which matches the
    // invalid expected time.
    QCOMPARE(loaded.lastOpened(0), time);

    HistoryModel added(m_registry);
    // The text overload of addOrUpdateBook parses its argument by the same rule as a load from the
    // file.
    added.addOrUpdateBook(QStringLiteral("/b/a.epub"), 0.5, text);
    QCOMPARE(added.count(), time.isValid() ? 1 : 0);
    QCOMPARE(added.lastOpened(0), time);
}

void tst_HistoryModel::dateTextAsQtWritesIt_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<bool>("madeHere"); // false: left to Qt

    // Builds a time in UTC from its parts, for the rows below.
    const auto utc = [](int year, int month, int day, QTime clock) {
        return QDateTime(QDate(year, month, day), clock, Qt::UTC);
    };
    // Times in UTC with a year from 1 to 9999 are written without Qt's formatter. Those rows drop
    // milliseconds, as Qt::ISODate does: kBase plus 999 ms gives "10:00:00Z". Years outside four
    // digits, local times, offsets and invalid times are left to Qt.
    QTest::addRow("UTC") << kBase << true;
    QTest::addRow("milliseconds dropped") << kBase.addMSecs(999) << true;
    QTest::addRow("leap day, last second") << utc(2024, 2, 29, QTime(23, 59, 59, 500)) << true;
    QTest::addRow("first year") << utc(1, 1, 1, QTime(0, 0)) << true;
    QTest::addRow("last year of four digits") << utc(9999, 12, 31, QTime(23, 59, 59)) << true;
    QTest::addRow("parsed with Z")
        << QDateTime::fromString(QStringLiteral("2026-01-01T09:59:00Z"), Qt::ISODate) << true;
    QTest::addRow("now") << QDateTime::currentDateTimeUtc() << true;
    QTest::addRow("year 10000") << utc(10000, 1, 1, QTime(0, 0)) << false;
    QTest::addRow("year before 1") << utc(-1, 6, 1, QTime(0, 0)) << false;
    QTest::addRow("local time") << QDateTime(QDate(2024, 5, 1), QTime(10, 0)) << false;
    QTest::addRow("offset") << QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::OffsetFromUTC,
        5 * 3600 + 1800) << false;
    QTest::addRow("invalid") << QDateTime() << false;
}

// The times the program writes are made without Qt's formatter, to the
// same text; any other time is left to it.
void tst_HistoryModel::dateTextAsQtWritesIt()
{
    QFETCH(QDateTime, time);
    QFETCH(bool, madeHere);

    const QString qt = time.toString(Qt::ISODate);
    // Whichever way the text is made, dateTimeText must give Qt's text for every time.
    QCOMPARE(HistoryValues::dateTimeText(time), qt);
    QByteArray out = "before ";
    // For a time it does not handle, appendUtcText returns false and leaves the buffer as it was
    // ("before " only), so its caller can fall back to Qt.
    QCOMPARE(HistoryValues::appendUtcText(out, time), madeHere);
    QCOMPARE(out, madeHere ? "before " + qt.toLatin1() : QByteArray("before "));
}

void tst_HistoryModel::progressTextAsQtWritesIt_data()
{
    // The values range over the cases where the shortest number text is hard to get right: where
    // the exponent form is shorter, where both forms are the same length, denormals, negative
    // zero, NaN and infinity.
    QTest::addColumn<double>("progress");

    QTest::addRow("none") << 0.0;
    QTest::addRow("whole") << 1.0;
    QTest::addRow("quarter") << 0.25;
    QTest::addRow("third") << 1.0 / 3.0;
    QTest::addRow("sum that rounds") << 0.1 + 0.2;
    QTest::addRow("just under whole") << std::nextafter(1.0, 0.0);
    QTest::addRow("exponent shorter") << 1e-4;
    QTest::addRow("forms tie") << 1e-3;
    QTest::addRow("forms tie, many digits") << 0.00012345678901234;
    QTest::addRow("just under 1e-4") << std::nextafter(1e-4, 0.0);
    QTest::addRow("tiny") << 5e-7;
    QTest::addRow("smallest") << std::numeric_limits<double>::denorm_min();
    QTest::addRow("negative zero") << -0.0;
    QTest::addRow("negative") << -0.5;
    QTest::addRow("past whole") << 1.5;
    QTest::addRow("large") << 1e21;
    QTest::addRow("not a number") << std::numeric_limits<double>::quiet_NaN();
    QTest::addRow("infinite") << std::numeric_limits<double>::infinity();
    // Every thousandth and a spread of fractions a reader's progress takes.
    for (int i = 0; i <= 1000; i += 7)
        QTest::addRow("%d/1000", i) << i / 1000.0;
    for (int i = 1; i < 200; i += 13)
        QTest::addRow("%d/197", i) << i / 197.0;
}

// The progress text made without QVariant's conversion, to the text the
// file held before for every value.
void tst_HistoryModel::progressTextAsQtWritesIt()
{
    QFETCH(double, progress);

    QByteArray qt = "before ";
    // appendEncodedValue gives the reference text, the form the file held before.
    IniText::appendEncodedValue(progress, qt);
    QByteArray out = "before ";
    HistoryValues::appendProgressText(out, progress);
    QCOMPARE(out, qt);
    // sliced(7) drops "before ", so progressText must equal the appended text alone.
    QCOMPARE(QString::fromLatin1(out.sliced(7)), HistoryValues::progressText(progress));
}

// "row" is the book's row after the call. "equal time goes after the other": A at minute 9 ties B,
// so A lands after B, giving BAC. "new with the newest time goes after it": D at 10 ties A, so it
// is inserted after A at row 1. "invalid time ignored" leaves A on row 0 untouched.
void tst_HistoryModel::addOrUpdate_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("minute"); // -1: an invalid time
    QTest::addColumn<QString>("order");
    QTest::addColumn<QString>("change"); // "move", "update", "insert" or "none"
    QTest::addColumn<int>("row"); // where the book is afterwards

    QTest::addRow("older moves down") << "A" << 7 << "BCA"
                                      << "move" << 2;
    QTest::addRow("newer moves to the top") << "C" << 11 << "CAB"
                                            << "move" << 0;
    QTest::addRow("same time keeps the place") << "B" << 9 << "ABC"
                                               << "update" << 1;
    QTest::addRow("equal time goes after the other") << "A" << 9 << "BAC"
                                                     << "move" << 1;
    QTest::addRow("new and oldest is appended") << "D" << 5 << "ABCD"
                                                << "insert" << 3;
    QTest::addRow("new with the newest time goes after it") << "D" << 10 << "ADBC"
                                                            << "insert" << 1;
    QTest::addRow("new and newest goes first") << "D" << 12 << "DABC"
                                               << "insert" << 0;
    QTest::addRow("letter case makes another book") << "a" << 12 << "aABC"
                                                    << "insert" << 0;
    QTest::addRow("invalid time ignored") << "A" << -1 << "ABC"
                                          << "none" << 0;
    QTest::addRow("empty path ignored") << "" << 12 << "ABC"
                                        << "none" << -1;
}

void tst_HistoryModel::addOrUpdate()
{
    QFETCH(QString, path);
    QFETCH(int, minute);
    QFETCH(QString, order);
    QFETCH(QString, change);
    QFETCH(int, row);

    HistoryModel model(m_registry);
    fillAbc(model);
    QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy counts(&model, &HistoryModel::countChanged);
    // A minute of -1 stands for an invalid QDateTime.
    const QDateTime time = minute < 0 ? QDateTime() : at(minute);
    model.addOrUpdateBook(path, 0.75, time);

    QCOMPARE(pathsOf(model).join(QString()), order);
    // A change of place is one rowsMoved, not a removal followed by an insert. countChanged fires
    // only when a row is added.
    QCOMPARE(moves.count(), change == "move" ? 1 : 0);
    QCOMPARE(inserts.count(), change == "insert" ? 1 : 0);
    QCOMPARE(counts.count(), change == "insert" ? 1 : 0);
    if (change == "move" || change == "update") {
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.at(0).at(0).toModelIndex().row(), row);
        QCOMPARE(changes.at(0).at(1).toModelIndex().row(), row);
        // dataChanged names the book's row after the move, and only the two roles the call sets.
        QCOMPARE(changes.at(0).at(2).value<Roles>(),
            Roles({HistoryModel::ProgressRole, HistoryModel::LastOpenedRole}));
    } else {
        QCOMPARE(changes.count(), 0);
    }
    if (change != "none") {
        QCOMPARE(model.filePath(row), path);
        QCOMPARE(model.progress(row), 0.75);
        QCOMPARE(model.lastOpened(row), time);
    }
}

// Books opened one after another, faster than the clock ticks: each goes on
// top, also when the one before was stamped in the same millisecond.
void tst_HistoryModel::openedNowGoesOnTop()
{
    // The two-argument overload stamps the current time. The 200 alternating opens come faster
    // than the clock ticks, so many stamps share a millisecond.
    HistoryModel model(m_registry);
    const QStringList paths {QStringLiteral("/books/a.txt"), QStringLiteral("/books/b.txt")};
    for (int i = 0; i < 200; ++i) {
        const QString &path = paths.at(i % 2);
        model.addOrUpdateBook(path, 0.0);
        QCOMPARE(model.filePath(0), path);
    }
}

// A progress of -1 keeps the stored progress while the book still moves to the top with a fresh
// time.
void tst_HistoryModel::negativeProgressKeepsStored()
{
    HistoryModel model(m_registry);
    fillAbc(model);
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const auto progressOf = [&model](const QString &path) {
        return model.progress(int(pathsOf(model).indexOf(path)));
    };

    model.addOrUpdateBook(QStringLiteral("C"), -1.0);
    QCOMPARE(model.filePath(0), QStringLiteral("C"));
    // C keeps its 0.3 from fillAbc while its time becomes the current one, at or after before.
    QCOMPARE(model.progress(0), 0.3);
    QVERIFY(model.lastOpened(0) >= before);

    // Opened in the same millisecond as C, it may stand right after it.
    model.addOrUpdateBook(QStringLiteral("D"), -1.0);
    QCOMPARE(pathsOf(model).mid(0, 2).contains(QStringLiteral("D")), true);
    // A new book has no stored progress to keep, so it starts at 0.
    QCOMPARE(progressOf(QStringLiteral("D")), 0.0);

    // A negative stored value is no progress to keep.
    QVERIFY(model.setData(model.index(int(pathsOf(model).indexOf(QStringLiteral("D")))), -0.5,
        HistoryModel::ProgressRole));
    // D's stored -0.5 is not kept by the -1 open; it comes back as 0.
    model.addOrUpdateBook(QStringLiteral("D"), -1.0);
    QCOMPARE(progressOf(QStringLiteral("D")), 0.0);

    model.addOrUpdateBook(QStringLiteral("B"), 0.6);
    QCOMPARE(progressOf(QStringLiteral("B")), 0.6);
    // A, stamped in 2024 by fillAbc, is older than every row opened now, so it ends up last.
    QCOMPARE(pathsOf(model).last(), QStringLiteral("A"));
}

void tst_HistoryModel::progressUnclampedUntilReload()
{
    SettingsTestFile file;
    {
        Session session(file);
        HistoryModel model(m_registry);
        fillAbc(model);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        // setData takes 1.5 as given, emits one dataChanged with only ProgressRole, and leaves the
        // order alone, since the time is unchanged.
        QVERIFY(model.setData(model.index(1), 1.5, HistoryModel::ProgressRole));
        QCOMPARE(model.progress(1), 1.5);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.at(0).at(2).value<Roles>(), Roles({HistoryModel::ProgressRole}));
        QCOMPARE(pathsOf(model), QStringList({"A", "B", "C"}));
        // There is no flush here. The reload below relies on the save having reached the file by
        // the time this Session is gone.
        model.save(session.state);
    }
    Session session(file);
    HistoryModel model(m_registry);
    model.load(session.state);
    // The reload clamps B's stored 1.5 to 1.
    QCOMPARE(rowsOf(model), QStringList({"A|0.1", "B|1", "C|0.3"}));
}

void tst_HistoryModel::setLastOpened_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("order"); // unchanged "ABC" when refused

    // Worked orders: row 0 (A) set 30 s before C's minute 8 drops below C, giving BCA. Row 2 (C)
    // set to 10:30 goes on top, giving CAB. A date alone in 2000 is the oldest, giving BCA. Text
    // that does not read, a number, an invalid or empty value, row 3 and the read-only title role
    // are all refused.
    const int lastOpened = HistoryModel::LastOpenedRole;
    QTest::addRow("date-time") << 0 << lastOpened << QVariant(at(8).addSecs(-30)) << "BCA";
    QTest::addRow("ISO text") << 2 << lastOpened << QVariant("2024-05-01T10:30:00Z") << "CAB";
    QTest::addRow("date alone") << 0 << lastOpened << QVariant("2000-01-01") << "BCA";
    QTest::addRow("unreadable text") << 0 << lastOpened << QVariant("tomorrow") << "ABC";
    QTest::addRow("number") << 0 << lastOpened << QVariant(42) << "ABC";
    QTest::addRow("invalid date-time") << 0 << lastOpened << QVariant(QDateTime()) << "ABC";
    QTest::addRow("no value") << 0 << lastOpened << QVariant() << "ABC";
    QTest::addRow("row out of range") << 3 << lastOpened << QVariant(at(20)) << "ABC";
    QTest::addRow("title role") << 0 << int(HistoryModel::TitleRole) << QVariant("x") << "ABC";
}

void tst_HistoryModel::setLastOpened()
{
    QFETCH(int, row);
    QFETCH(int, role);
    QFETCH(QVariant, value);
    QFETCH(QString, order);

    HistoryModel model(m_registry);
    fillAbc(model);
    // The rows that leave the order ABC are exactly the ones setData should accept.
    const bool accepted = order != "ABC";
    QCOMPARE(model.setData(model.index(row, 0), value, role), accepted);
    QCOMPARE(pathsOf(model).join(QString()), order);
    // The progress goes along unchanged.
    QCOMPARE(model.progress(int(order.indexOf(u'A'))), 0.1);
}

// An existing folder is labelled "Folder" even when its name looks like a book. Otherwise the
// label is the last extension in upper case, except that ".fb2.zip" gives FB2 in any letter case.
// No dot in the file name, a dot only in a folder name, or a trailing dot gives an empty label.
// "folder gone" does not exist, so only its name counts.
void tst_HistoryModel::formatLabel_data()
{
    QTest::addColumn<QString>("path"); // "{dir}" is an existing folder
    QTest::addColumn<QString>("format");

    QTest::addRow("folder") << "{dir}/pages"
                            << "Folder";
    QTest::addRow("folder named like a book") << "{dir}/comic.cbz"
                                              << "Folder";
    QTest::addRow("zipped fictionbook, upper case") << "/b/Book.FB2.ZIP"
                                                    << "FB2";
    QTest::addRow("fbz") << "/b/book.fbz"
                         << "FBZ";
    QTest::addRow("fictionbook") << "/b/book.fb2"
                                 << "FB2";
    QTest::addRow("comic archive") << "/b/book.cbz"
                                   << "CBZ";
    QTest::addRow("epub") << "/b/book.epub"
                          << "EPUB";
    QTest::addRow("zip alone") << "/b/book.zip"
                               << "ZIP";
    QTest::addRow("no dot at all") << "book"
                                   << "";
    QTest::addRow("folder gone, no dot") << "/nowhere/two words"
                                         << "";
    QTest::addRow("dot in a folder name only") << "/home/a.b/pages"
                                               << "";
    QTest::addRow("ends with a dot") << "/b/book."
                                     << "";
}

void tst_HistoryModel::formatLabel()
{
    QFETCH(QString, path);
    QFETCH(QString, format);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (path.startsWith(QLatin1String("{dir}"))) {
        path.replace(QLatin1String("{dir}"), dir.path());
        // The folder is made before the book is added, so it exists when the model looks at the
        // path.
        QVERIFY(QDir().mkpath(path));
    }
    HistoryModel model(m_registry);
    model.addOrUpdateBook(path, 0.0, kBase);
    QCOMPARE(model.data(model.index(0), HistoryModel::FormatRole).toString(), format);
}

// A long history's rows are labelled "Folder" whatever row they hold: the
// rows a first screen shows at load, the others once their metadata job
// has looked, with the format's change signalled.
void tst_HistoryModel::loadedFoldersLabelledWhereverTheyStand()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString top = dir.filePath(QStringLiteral("pages"));
    const QString far = dir.filePath(QStringLiteral("comic.cbz"));
    QVERIFY(QDir().mkpath(top) && QDir().mkpath(far));
    // Row 0 is a folder and so is the last row, whose name ends in ".cbz". The other 398 are plain
    // epub paths. Times at(-i) make the file order the row order.
    constexpr int kRows = 400;
    QStringList items;
    for (int i = 0; i < kRows; ++i) {
        const QString path = i == 0 ? top
            : i == kRows - 1        ? far
                                    : QStringLiteral("/b/book %1.epub").arg(i);
        items.append(path + QStringLiteral("|0.5|") + at(-i).toString(Qt::ISODate));
    }
    SettingsTestFile file;
    file.write(historyIni(items));
    Session session(file);
    HistoryModel model(m_registry);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    model.load(session.state);
    QCOMPARE(model.filePath(kRows - 1), far);
    // Row 0 is labelled at load; the rows between keep their extension label.
    QCOMPARE(model.index(0).data(HistoryModel::FormatRole).toString(), QStringLiteral("Folder"));
    QCOMPARE(model.index(1).data(HistoryModel::FormatRole).toString(), QStringLiteral("EPUB"));

    // The far row gets its label only once its metadata job has looked, so the check waits for it.
    QTRY_COMPARE(
        model.index(kRows - 1).data(HistoryModel::FormatRole).toString(), QStringLiteral("Folder"));
    QCOMPARE(
        model.index(kRows - 2).data(HistoryModel::FormatRole).toString(), QStringLiteral("EPUB"));
    QList<int> formatChanged;
    for (const QList<QVariant> &change : std::as_const(changes)) {
        if (change.at(2).value<Roles>().contains(HistoryModel::FormatRole)) {
            QCOMPARE(change.at(2).value<Roles>(), Roles({HistoryModel::FormatRole}));
            formatChanged.append(change.at(0).toModelIndex().row());
        }
    }
    // One format change is signalled, for the last row and carrying FormatRole alone. Row 0 was
    // right at load and emits nothing.
    QCOMPARE(formatChanged, QList<int>({kRows - 1}));
}

void tst_HistoryModel::removeAndClear()
{
    HistoryModel model(m_registry);
    QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy counts(&model, &HistoryModel::countChanged);

    // On an empty model, clear and removing an unknown path emit nothing.
    model.clear();
    model.removeBook(QStringLiteral("A"));
    QCOMPARE(removals.count(), 0);
    QCOMPARE(counts.count(), 0);

    fillAbc(model);
    counts.clear();
    model.removeBook(QStringLiteral("a")); // exact match only
    QCOMPARE(removals.count(), 0);
    model.removeBook(QStringLiteral("B"));
    QCOMPARE(pathsOf(model), QStringList({"A", "C"}));
    QCOMPARE(removals.count(), 1);
    // Argument 1 of rowsRemoved is the first removed row: B was on row 1.
    QCOMPARE(removals.at(0).at(1).toInt(), 1);
    QCOMPARE(counts.count(), 1);

    model.clear();
    QCOMPARE(model.count(), 0);
    QCOMPARE(removals.count(), 2);
    // Clear removes rows 0 to 1 in a single signal.
    QCOMPARE(removals.at(1).at(1).toInt(), 0);
    QCOMPARE(removals.at(1).at(2).toInt(), 1);
    QCOMPARE(counts.count(), 2);
}

// Whatever was saved is in the file at once, as a new start of the program
// (after a crash, too) reads it; a shorter save leaves no extra rows.
void tst_HistoryModel::saveAndLoadAgain()
{
    SettingsTestFile file;
    Session first(file);
    HistoryModel model(m_registry);
    fillAbc(model);
    // The path has non-ASCII letters, quotes and a comma, and the 999 ms are dropped when the time
    // is written.
    model.addOrUpdateBook(
        QStringLiteral("/b/ünïcode book, \"quoted\".epub"), 0.5, at(12).addMSecs(999));
    model.save(first.state);
    QVERIFY(first.state.flush());

    // Written as 10:12:00Z, so the reload gets at(12) back exactly.
    QVERIFY(file.text().contains("lastOpened=2024-05-01T10:12:00Z"));
    {
        Session next(file);
        HistoryModel loaded(m_registry);
        loaded.load(next.state);
        QCOMPARE(rowsOf(loaded), rowsOf(model));
        QCOMPARE(loaded.lastOpened(0), at(12));
        // Row 3 is C from fillAbc, below the new book and A and B.
        QCOMPARE(loaded.lastOpened(3), at(8));
    }

    // With two rows fewer, the next save must leave no stale rows 3 and 4 behind in the file.
    model.removeBook(QStringLiteral("A"));
    model.removeBook(QStringLiteral("C"));
    model.save(first.state);
    QVERIFY(first.state.flush());
    Session next(file);
    HistoryModel loaded(m_registry);
    loaded.load(next.state);
    QCOMPARE(rowsOf(loaded), rowsOf(model));
}

// Merged rows sort newest first. For one path, the newer time wins, and on a tie the saved row
// wins. A removal deletes a row opened at or before it ("a removal in the same instant wins" at
// 10:10:00.000 against t10) and is itself dropped once the book is opened later. The file keeps
// whole seconds, so .600 after a removal at .400 is written as t10. A clear ("*") deletes every
// row opened up to its time, along with earlier removals.
void tst_HistoryModel::mergeWithStored_data()
{
    // Rows as "path|progress|lastOpened", newest first as a save writes them;
    // removals as "path|removedAt", "*" for a clear.
    QTest::addColumn<QStringList>("stored"); // in the file when the save is written
    QTest::addColumn<QStringList>("storedRemovals");
    QTest::addColumn<QStringList>("saved"); // the model's rows
    QTest::addColumn<QStringList>("savedRemovals"); // removals of this run
    QTest::addColumn<QStringList>("merged");
    QTest::addColumn<QStringList>("mergedRemovals");

    const QString t8 = QStringLiteral("2024-05-01T10:08:00Z");
    const QString t9 = QStringLiteral("2024-05-01T10:09:00Z");
    const QString t10 = QStringLiteral("2024-05-01T10:10:00Z");
    const QString t11 = QStringLiteral("2024-05-01T10:11:00Z");
    const QString r10 = QStringLiteral("2024-05-01T10:10:30.000Z");
    const QStringList none;
    QTest::addRow("row another instance added is kept, in time order")
        << QStringList {"B|0.2|" + t9} << none << QStringList {"A|0.1|" + t10, "C|0.3|" + t8}
        << none << QStringList {"A|0.1|" + t10, "B|0.2|" + t9, "C|0.3|" + t8} << none;
    QTest::addRow("newer stored row wins")
        << QStringList {"A|0.9|" + t10} << none << QStringList {"A|0.1|" + t9} << none
        << QStringList {"A|0.9|" + t10} << none;
    QTest::addRow("newer saved row wins")
        << QStringList {"A|0.9|" + t9} << none << QStringList {"A|0.1|" + t10} << none
        << QStringList {"A|0.1|" + t10} << none;
    QTest::addRow("same time: the saved row")
        << QStringList {"A|0.9|" + t9} << none << QStringList {"A|0.1|" + t9} << none
        << QStringList {"A|0.1|" + t9} << none;
    QTest::addRow("repeated stored path: the first of equal times")
        << QStringList {"A|0.7|" + t9, "B|0.2|" + t8, "A|0.9|" + t9} << none
        << QStringList {"C|0.3|" + t10, "A|0.1|" + t8, "B|0.2|" + t8} << none
        << QStringList {"C|0.3|" + t10, "A|0.7|" + t9, "B|0.2|" + t8} << none;
    {
        // More rows out of the file's order than are looked for one by one.
        QStringList stored {"Z|0.5|" + t9};
        // The saved list holds P39 down to P0 while the file holds P0 up to P39, all at t8. The
        // merged rows follow the saved order after Z.
        QStringList saved;
        for (int i = 0; i < 40; ++i) {
            stored.append(QStringLiteral("P%1|0.5|").arg(i) + t8);
            saved.prepend(QStringLiteral("P%1|0.6|").arg(i) + t8);
        }
        QTest::addRow("rows in another order")
            << stored << none << saved << none << QStringList {"Z|0.5|" + t9} + saved << none;
    }
    // Only E survives from the file: the row with an empty path and the one dated "yesterday" are
    // dropped as a load would drop them.
    QTest::addRow("stored rows a load would skip are dropped")
        << QStringList {"|0.5|" + t9, "D|0.5|yesterday", "E|0.5|" + t8} << none
        << QStringList {"A|0.1|" + t10} << none << QStringList {"A|0.1|" + t10, "E|0.5|" + t8}
        << none;
    QTest::addRow("nothing stored") << none << none << QStringList {"A|0.1|" + t10} << none
                                    << QStringList {"A|0.1|" + t10} << none;
    QTest::addRow("row removed in this run stays removed")
        << QStringList {"A|0.1|" + t10, "B|0.2|" + t9} << none << QStringList {"B|0.2|" + t9}
        << QStringList {"A|" + r10} << QStringList {"B|0.2|" + t9} << QStringList {"A|" + r10};
    QTest::addRow("row another instance removed is not written back")
        << QStringList {"B|0.2|" + t9} << QStringList {"A|" + r10}
        << QStringList {"A|0.1|" + t10, "B|0.2|" + t9} << none << QStringList {"B|0.2|" + t9}
        << QStringList {"A|" + r10};
    QTest::addRow("row opened after another instance removed it")
        << none << QStringList {"A|" + r10} << QStringList {"A|0.1|" + t11} << none
        << QStringList {"A|0.1|" + t11} << none;
    QTest::addRow("row another instance opened after this run removed it")
        << QStringList {"A|0.7|" + t11} << none << none << QStringList {"A|" + r10}
        << QStringList {"A|0.7|" + t11} << none;
    QTest::addRow("opened again within the second of its removal")
        << none << QStringList {"A|2024-05-01T10:10:00.400Z"}
        << QStringList {"A|0.1|2024-05-01T10:10:00.600Z"} << none << QStringList {"A|0.1|" + t10}
        << none;
    QTest::addRow("a removal in the same instant wins")
        << none << QStringList {"A|2024-05-01T10:10:00.000Z"} << QStringList {"A|0.1|" + t10}
        << none << none << QStringList {"A|2024-05-01T10:10:00.000Z"};
    QTest::addRow("the later of two removals")
        << QStringList {"A|0.1|" + t10} << QStringList {"A|2024-05-01T10:09:30.000Z"} << none
        << QStringList {"A|" + r10} << none << QStringList {"A|" + r10};
    QTest::addRow("clear removes every row opened until then")
        << QStringList {"A|0.1|" + t10, "C|0.3|" + t8} << none
        << QStringList {"D|0.4|" + t11, "B|0.2|" + t9} << QStringList {"*|" + r10}
        << QStringList {"D|0.4|" + t11} << QStringList {"*|" + r10};
    QTest::addRow("removals before the clear are dropped")
        << none << QStringList {"A|2024-05-01T10:09:30.000Z", "B|2024-05-01T10:11:30.000Z"} << none
        << QStringList {"*|" + r10} << none
        << QStringList {"*|" + r10, "B|2024-05-01T10:11:30.000Z"};

    // Times ahead of the clock (12:00) cannot be true.
    const QString ahead = QStringLiteral("2025-05-01T10:00:00Z");
    const QString removedAhead = QStringLiteral("2025-05-01T10:00:00.000Z");
    // A removal dated past the merge clock is dropped without removing A, while B's removal at r10
    // stays.
    QTest::addRow("removal dated ahead removes nothing and goes")
        << QStringList {"A|0.9|" + t9} << QStringList {"A|" + removedAhead, "B|" + r10}
        << QStringList {"A|0.1|" + t10} << none << QStringList {"A|0.1|" + t10}
        << QStringList {"B|" + r10};
    QTest::addRow("clear dated ahead removes nothing and goes")
        << QStringList {"B|0.2|" + t9} << QStringList {"*|" + removedAhead}
        << QStringList {"A|0.1|" + t10} << none << QStringList {"A|0.1|" + t10, "B|0.2|" + t9}
        << none;
    // A's time ahead does not shield it from this run's removal at r10.
    QTest::addRow("row dated ahead removed with its book")
        << QStringList {"A|0.1|" + ahead, "B|0.2|" + t9} << none << QStringList {"B|0.2|" + t9}
        << QStringList {"A|" + r10} << QStringList {"B|0.2|" + t9} << QStringList {"A|" + r10};
    QTest::addRow("row dated ahead removed by a clear")
        << QStringList {"A|0.1|" + ahead} << QStringList {"*|" + r10}
        << QStringList {"D|0.4|" + t11} << none << QStringList {"D|0.4|" + t11}
        << QStringList {"*|" + r10};
    QTest::addRow("row dated ahead loses to its book opened now")
        << QStringList {"A|0.9|" + ahead} << QStringList {"*|" + r10}
        << QStringList {"A|0.1|" + t11} << none << QStringList {"A|0.1|" + t11}
        << QStringList {"*|" + r10};
    // Nothing removes A, so its time ahead puts it first as the newest row.
    QTest::addRow("row dated ahead kept while nothing removes it")
        << QStringList {"A|0.9|" + ahead} << none << QStringList {"B|0.2|" + t9} << none
        << QStringList {"A|0.9|" + ahead, "B|0.2|" + t9} << none;
}

namespace {

// Progress stays text here; each row needs all three fields.
QList<QVariantMap> historyItems(const QStringList &rows)
{
    QList<QVariantMap> list;
    for (const QString &row : rows) {
        const QStringList fields = row.split(u'|');
        list.append(
            {{QStringLiteral("filePath"), fields.at(0)}, {QStringLiteral("progress"), fields.at(1)},
                {QStringLiteral("lastOpened"), fields.at(2)}});
    }
    return list;
}

// SHA-256 of the path's UTF-8 bytes as lower-case hex, the name the test expects a stored removal
// to carry for a book.
QString hashOf(const QString &path)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// "*" gives an entry with no pathHash, which is how a clear is stored.
QList<QVariantMap> removalItems(const QStringList &removals)
{
    QList<QVariantMap> list;
    for (const QString &removal : removals) {
        const QStringList fields = removal.split(u'|');
        QVariantMap item {{QStringLiteral("removedAt"), fields.at(1)}};
        if (fields.at(0) != u'*')
            item.insert(QStringLiteral("pathHash"), hashOf(fields.at(0)));
        list.append(item);
    }
    return list;
}

} // namespace

void tst_HistoryModel::mergeWithStored()
{
    QFETCH(QStringList, stored);
    QFETCH(QStringList, storedRemovals);
    QFETCH(QStringList, saved);
    QFETCH(QStringList, savedRemovals);
    QFETCH(QStringList, merged);
    QFETCH(QStringList, mergedRemovals);

    // The file as a write finds it.
    IniDocument file;
    // The file exists only in memory, as an IniDocument; no disk is involved.
    file.setArray(QStringLiteral("history"), historyItems(stored));
    if (!storedRemovals.isEmpty())
        file.setArray(QStringLiteral("historyRemovals"), removalItems(storedRemovals));
    // The model's side of the merge: rows with an empty fourth field, removals keyed by path
    // rather than hash, and clearedAt for a clear in this run.
    HistoryMerge::Saved model;
    for (const QVariantMap &item : historyItems(saved))
        model.rows.append(
            {HistoryPath(item.value("filePath").toString()), item.value("progress").toDouble(),
                HistoryValues::parseDateTime(item.value("lastOpened").toString()), {}});
    for (const QString &removal : savedRemovals) {
        const QDateTime time = HistoryValues::parseDateTime(removal.section(u'|', 1));
        if (removal.startsWith(u'*'))
            model.clearedAt = time;
        else
            model.removed.insert(removal.section(u'|', 0, 0), time);
    }

    // Merges the records read from the file with the model's rows and removals, taking kMergeClock
    // as the present time.
    const HistoryMerge::Merged result
        = HistoryMerge::merge(HistoryRecords::read(file), model, kMergeClock);
    QStringList rows;
    for (const HistoryRow &row : result.rows)
        rows.append(row.filePath.toString() + u'|' + HistoryValues::progressText(row.progress)
            + u'|' + HistoryValues::dateTimeText(row.lastOpened));
    QCOMPARE(rows, merged);
    QList<HistoryRemoval> removals;
    for (const QVariantMap &item : removalItems(mergedRemovals))
        removals.append({item.value("pathHash").toString(),
            HistoryValues::parseDateTime(item.value("removedAt").toString())});
    QCOMPARE(result.removals, removals);
    // A file that never had a removal gets no array of them.
    QCOMPARE(result.writeRemovals, !storedRemovals.isEmpty() || !mergedRemovals.isEmpty());
}

// However many books are removed, the file keeps the newest few removals.
void tst_HistoryModel::removalRecordsBounded()
{
    HistoryMerge::Saved model;
    // kMaxRecords + 50 removals of distinct paths at minutes 0 upward; a later minute is a newer
    // removal.
    for (int i = 0; i < HistoryRemovals::kMaxRecords + 50; ++i)
        model.removed.insert(QStringLiteral("/b/%1").arg(i), at(i));
    const QList<HistoryRemoval> kept = HistoryMerge::merge({}, model, kBase.addDays(1)).removals;
    QCOMPARE(kept.size(), HistoryRemovals::kMaxRecords);
    const int newest = HistoryRemovals::kMaxRecords + 49;
    // Kept removals run newest first. The first is index kMaxRecords + 49 and the last is index
    // 50, so the 50 oldest (0 to 49) are dropped.
    QCOMPARE(kept.constFirst(),
        (HistoryRemoval {hashOf(QStringLiteral("/b/%1").arg(newest)), at(newest)}));
    QCOMPARE(kept.constLast(), (HistoryRemoval {hashOf(QStringLiteral("/b/50")), at(50)}));
}

// A long history: a save with nothing changed leaves the file as it is;
// a change, a removal and a new book reach it, with every other row.
void tst_HistoryModel::longHistorySavedOnlyWhenChanged()
{
    constexpr int kRows = 30000;
    SettingsTestFile file;
    file.write(SettingsTestFile::longHistory(kRows));
    // bookPath(n) names the n-th book of longHistory's file, the list compared below.
    const QString reopened = SettingsTestFile::bookPath(kRows / 2);
    const QString removed = SettingsTestFile::bookPath(7);
    const QString added = QStringLiteral("/books/new.epub");
    {
        Session session(file);
        HistoryModel model(m_registry);
        model.load(session.state);
        QCOMPARE(model.count(), kRows);
        const QByteArray before = file.text();
        // FileStamp records the file's state beyond its text, so an untouched file can be told
        // from one rewritten with the same bytes.
        const FileStamp stamp = FileStamp::of(file.path());
        QSignalSpy writes(&session.state, &AppState::writeFinished);
        model.save(session.state);
        QVERIFY(session.state.flush());
        // A save that changes nothing starts no write, so writeFinished is not emitted at all.
        QCOMPARE(writes.size(), 0);
        QCOMPARE(file.text(), before);
        QVERIFY(FileStamp::of(file.path()) == stamp);

        // Reopened at 09:00 on 1 February 2026, the mid-list book goes on top; the new book at
        // 08:00 comes right after it.
        model.addOrUpdateBook(reopened, 0.75, QDateTime(QDate(2026, 2, 1), QTime(9, 0), Qt::UTC));
        model.removeBook(removed);
        model.addOrUpdateBook(added, 0.5, QDateTime(QDate(2026, 2, 1), QTime(8, 0), Qt::UTC));
        model.save(session.state);
        QVERIFY(session.state.flush());
    }
    // Read back through QSettings, key by key.
    auto settings = file.open();
    QCOMPARE(settings->value(QStringLiteral("history/size")).toInt(), kRows);
    // Expected order: the reopened book, the new one, then every other book in file order with n =
    // 7 and n = kRows / 2 left out.
    QStringList expected {reopened, added};
    for (int n = 1; n <= kRows; ++n) {
        if (n != kRows / 2 && n != 7)
            expected.append(SettingsTestFile::bookPath(n));
    }
    QStringList paths;
    for (int i = 1; i <= kRows; ++i)
        paths.append(settings->value(QStringLiteral("history/%1/filePath").arg(i)).toString());
    QVERIFY(paths == expected);
    QCOMPARE(settings->value(QStringLiteral("history/1/progress")).toDouble(), 0.75);
    // Item 3 is the first row the changes did not touch; it must keep the time text it had in
    // longHistory's file.
    QCOMPARE(settings->value(QStringLiteral("history/3/lastOpened")).toString(),
        QStringLiteral("2026-01-01T09:59:00Z"));

    Session next(file);
    HistoryModel loaded(m_registry);
    loaded.load(next.state);
    QCOMPARE(loaded.count(), kRows);
    QVERIFY(pathsOf(loaded) == expected);
}

// Rows another instance wrote in another form (other keys, other number
// text, a date alone), as a hand or another build may, go back as the file
// held them when this instance saves.
void tst_HistoryModel::rowsOfAnotherFormKeptAsTheyAre()
{
    SettingsTestFile file;
    const QByteArray start = "[General]\nversion=4\n\n[history]\n1\\filePath=/b/a.epub\n"
                             "1\\lastOpened=2024-05-01T10:00:00Z\n1\\progress=0.5\n";
    file.write(start + "size=1\n");
    Session session(file);
    HistoryModel model(m_registry);
    model.load(session.state);
    // This second row has a date alone, "0.250" for progress and an extra title key. It is written
    // behind the model's back after the load, as another instance might.
    const QByteArray other = "2\\filePath=/b/other.epub\n2\\lastOpened=2024-04-01\n"
                             "2\\progress=0.250\n2\\title=\"Kept, as written\"\n";
    file.write(start + other + "size=2\n");
    model.addOrUpdateBook(QStringLiteral("/b/a.epub"), 0.6, at(5));
    model.save(session.state);
    QVERIFY(session.state.flush());
    const QByteArray written = file.text();
    // Row 1 carries the new values, at(5) written as 10:05:00Z, and row 2's lines come back byte
    // for byte.
    QVERIFY2(written.contains("[history]\n1\\filePath=/b/a.epub\n"
                              "1\\lastOpened=2024-05-01T10:05:00Z\n1\\progress=0.6\n"
                 + other + "size=2\n"),
        written.constData());
}

void tst_HistoryModel::oddPathsRoundTrip_data()
{
    QTest::addColumn<QString>("path");
    // An empty readBack means the path reads back unchanged.
    QTest::addColumn<QString>("readBack"); // empty: the path

    // UTF-8 holds no lone surrogate: the file keeps what QSettings makes of
    // one, and both readers agree on it.
    QTest::addRow("lone high surrogate") << QStringLiteral("/b/a") + QChar(0xD800)
            + QStringLiteral(".epub") << QString::fromUtf16(u"/b/a\ufffd.epub");
    QTest::addRow("lone low surrogate at the end")
        << QStringLiteral("/b/a.epub") + QChar(0xDC00) << QStringLiteral("/b/a.epub");
    QTest::addRow("pair") << QString::fromUtf16(u"/b/\U0001F4DA.epub") << QString();
    QTest::addRow("byte-order mark first") << QString::fromUtf16(u"\ufeff/b/a.epub") << QString();
    QTest::addRow("line breaks") << QStringLiteral("/b/one\ntwo\r\nthree.txt") << QString();
    QTest::addRow("tab and controls") << QStringLiteral("/b/a\tb\x01\x7f.txt") << QString();
    QTest::addRow("INI's own characters")
        << QStringLiteral("/b/\"q\" a=b; c, d\\e [f] #g %h.epub") << QString();
    QTest::addRow("outer spaces") << QStringLiteral("  /b/spaced.epub  ") << QString();
    QTest::addRow("escape then hex digit")
        << QString::fromUtf16(u"/b/\u00e9a\u00e9F.epub") << QString();
    QTest::addRow("Latin-1 and wide")
        << QString::fromUtf16(u"/b/\u00ff\u0100\u4e2d\ufffd\uffff.epub") << QString();
    // A path of 100002 characters, mostly one accented letter.
    QTest::addRow("very long") << u'/' + QString(100000, u'\u00e9') + QStringLiteral(".epub")
                               << QString();
}

// Whatever a path holds, a saved row reads back as the same book, both here
// and through QSettings, and a later save writes it as it was.
void tst_HistoryModel::oddPathsRoundTrip()
{
    QFETCH(QString, path);
    QFETCH(QString, readBack);
    if (readBack.isEmpty())
        readBack = path;

    SettingsTestFile file;
    file.write(historyIni({"/b/plain.epub|0.5|2024-05-01T10:00:00Z"}));
    const QString other = QStringLiteral("/b/other.epub");
    {
        Session session(file);
        HistoryModel model(m_registry);
        model.load(session.state);
        // The odd path at(10) goes on top, other at(5) second, and plain at 10:00 last: three
        // items in all.
        model.addOrUpdateBook(path, 0.25, at(10));
        model.addOrUpdateBook(other, 0.75, at(5));
        model.save(session.state);
        QVERIFY(session.state.flush());
    }
    const QByteArray written = file.text();
    {
        auto settings = file.open();
        // QSettings and the model's loader must agree on what the path reads as.
        QCOMPARE(settings->value(QStringLiteral("history/1/filePath")).toString(), readBack);
        QCOMPARE(settings->value(QStringLiteral("history/size")).toInt(), 3);
    }
    Session session(file);
    HistoryModel loaded(m_registry);
    loaded.load(session.state);
    QCOMPARE(loaded.count(), 3);
    QCOMPARE(loaded.filePath(0), readBack);
    QCOMPARE(loaded.progress(0), 0.25);
    QCOMPARE(loaded.lastOpened(0), at(10));
    // The odd row goes back as it was when another moves.
    loaded.addOrUpdateBook(other, 0.75, at(20));
    loaded.save(session.state);
    QVERIFY(session.state.flush());
    const QByteArray again = file.text();
    // Takes an item's lines without the number prefix and without lastOpened, so item 2 after the
    // move can be compared line for line with item 1 before it.
    const auto itemLines = [](const QByteArray &text, const QByteArray &number) {
        QByteArray lines;
        for (const QByteArray &line : text.split('\n')) {
            if (line.startsWith(number + '\\') && !line.contains("lastOpened"))
                lines += line.sliced(number.size()) + '\n';
        }
        return lines;
    };
    QCOMPARE(itemLines(again, "2"), itemLines(written, "1"));
    Session last(file);
    HistoryModel reloaded(m_registry);
    reloaded.load(last.state);
    QCOMPARE(pathsOf(reloaded), (QStringList {other, readBack, QStringLiteral("/b/plain.epub")}));
    // Removed, it is named by its hash and stays gone.
    reloaded.removeBook(readBack);
    reloaded.save(last.state);
    QVERIFY(last.state.flush());
    QVERIFY(file.text().contains("pathHash=" + hashOf(readBack).toLatin1() + '\n'));
    Session after(file);
    HistoryModel removed(m_registry);
    removed.load(after.state);
    QCOMPARE(pathsOf(removed), (QStringList {other, QStringLiteral("/b/plain.epub")}));
}

// Two models over one file, as two running instances: each save keeps the
// rows the other wrote, and not the ones it removed.
void tst_HistoryModel::twoInstancesOnOneFile()
{
    SettingsTestFile file;
    file.write(historyIni({"C|0.3|2024-05-01T10:08:00Z"}));
    Session first(file);
    HistoryModel one(m_registry);
    one.load(first.state);
    Session second(file);
    HistoryModel two(m_registry);
    two.load(second.state);

    // The order of saves: the first instance adds A; the second adds B, removes C and saves; then
    // the first updates A and saves over the second's write.
    one.addOrUpdateBook(QStringLiteral("A"), 0.1, at(10));
    one.save(first.state);
    QVERIFY(first.state.flush());
    two.addOrUpdateBook(QStringLiteral("B"), 0.2, at(11));
    two.removeBook(QStringLiteral("C"));
    two.save(second.state);
    QVERIFY(second.state.flush());
    one.addOrUpdateBook(QStringLiteral("A"), 0.4, at(12));
    one.save(first.state);
    QVERIFY(first.state.flush());

    Session next(file);
    HistoryModel loaded(m_registry);
    loaded.load(next.state);
    // The first model still shows C, but does not write it back.
    QCOMPARE(rowsOf(loaded), (QStringList {"A|0.4", "B|0.2"}));
}

void tst_HistoryModel::removalAcrossInstances_data()
{
    QTest::addColumn<bool>("openedAfter"); // the other instance opens the book after the removal
    QTest::addColumn<QStringList>("rows");
    QTest::addRow("removed in one, rewritten by the other") << false << QStringList {"B|0.2"};
    QTest::addRow("removed in one, opened after in the other")
        << true << QStringList {"A|0.5", "B|0.2"};
}

// One instance removes a book, the other saves after it, then the first
// saves again: the book stays removed unless the other opened it after the
// removal, and then it stays. Both run on one clock of the test's, since a
// time ahead of the system's is not believed.
void tst_HistoryModel::removalAcrossInstances()
{
    QFETCH(bool, openedAfter);
    QFETCH(QStringList, rows);

    // Both instances share one clock variable, so moving now moves them together.
    QDateTime now = at(20);
    const HistoryModel::Clock clock = [&now] { return now; };
    SettingsTestFile file;
    file.write(historyIni(
        {"A|0.1|" + at(19).toString(Qt::ISODate), "B|0.2|" + at(18).toString(Qt::ISODate)}));
    ClockedStart firstStart(file, m_registry, clock);
    HistoryModel &removing = firstStart.model;
    AppState &firstState = firstStart.session.state;
    ClockedStart secondStart(file, m_registry, clock);
    HistoryModel &other = secondStart.model;
    AppState &secondState = secondStart.session.state;

    // A, at minute 19, is removed at minute 20 and saved with that removal.
    removing.removeBook(QStringLiteral("A"));
    removing.save(firstState);
    QVERIFY(firstState.flush());
    // Well after: the file keeps times to the second.
    now = now.addSecs(5);
    // Opened 5 s after the removal, A's new time beats it. Otherwise the other instance's A at
    // minute 19 is older than the removal, so its save does not bring A back.
    if (openedAfter)
        other.addOrUpdateBook(QStringLiteral("A"), 0.5);
    other.save(secondState);
    QVERIFY(secondState.flush());
    removing.save(firstState);
    QVERIFY(firstState.flush());

    Session next(file);
    HistoryModel loaded(m_registry);
    loaded.load(next.state);
    QCOMPARE(rowsOf(loaded), rows);
    // The removal is remembered until the book comes back.
    QCOMPARE(file.text().contains("pathHash"), !openedAfter);
}

void tst_HistoryModel::timesAheadOfTheClock_data()
{
    QTest::addColumn<QString>("ahead"); // what the file holds dated a year ahead
    QTest::addRow("a removal of the book") << QStringLiteral("removal");
    QTest::addRow("a clear") << QStringLiteral("clear");
    QTest::addRow("the book's row, removed") << QStringLiteral("row");
}

// A clock once set a year ahead left that time in the file. A row dated so
// is removed for good; a removal or a clear dated so removes nothing. Either
// way the book opened now shows, a restart shows it again, and no time ahead
// is left in the file after the save.
void tst_HistoryModel::timesAheadOfTheClock()
{
    QFETCH(QString, ahead);

    // The test's clock reads at(30), well under a year past kBase, so anything dated a year ahead
    // is ahead of it.
    QDateTime now = at(30);
    const HistoryModel::Clock clock = [&now] { return now; };
    const QString book = QStringLiteral("/books/a.epub");
    const QString other = QStringLiteral("/books/b.epub");
    const QDateTime yearAhead = kBase.addYears(1);
    QStringList rows {other + "|0.2|" + at(0).toString(Qt::ISODate)};
    if (ahead == QLatin1String("row"))
        rows.prepend(book + "|0.4|" + yearAhead.toString(Qt::ISODate));
    QByteArray ini = historyIni(rows);
    if (ahead != QLatin1String("row")) {
        // The removal record is written by hand with milliseconds in removedAt. Only the "removal"
        // case gets a pathHash; without one the record is a clear.
        ini += "\n[historyRemovals]\n1\\removedAt=" + yearAhead.toString(Qt::ISODateWithMs).toUtf8()
            + "\n";
        if (ahead == QLatin1String("removal"))
            ini += "1\\pathHash=" + hashOf(book).toUtf8() + "\n";
        ini += "size=1\n";
    }
    SettingsTestFile file;
    file.write(ini);
    {
        ClockedStart start(file, m_registry, clock);
        HistoryModel &model = start.model;
        // A row dated ahead loads first as the newest. Once removed, a fresh start must not show
        // it.
        if (ahead == QLatin1String("row")) {
            QCOMPARE(pathsOf(model), (QStringList {book, other}));
            model.removeBook(book);
            model.save(start.session.state);
            QVERIFY(start.session.state.flush());
            QCOMPARE(pathsOf(ClockedStart(file, m_registry, clock).model), QStringList {other});
        }
        now = now.addSecs(5);
        // Opened 5 s later with -1, the book goes on top while keeping any stored progress.
        model.addOrUpdateBook(book, -1.0);
        QCOMPARE(pathsOf(model), (QStringList {book, other}));
        model.save(start.session.state);
        QVERIFY(start.session.state.flush());
    }
    QCOMPARE(pathsOf(ClockedStart(file, m_registry, clock).model), (QStringList {book, other}));
    const QByteArray text = file.text();
    // kBase is in 2024, so a year ahead is 2025; no text from that year may remain after the save.
    QVERIFY2(!text.contains("2025-"), text.constData());
}

// A cleared history leaves no trace of its books in the file, and a load
// of a file that an older build wrote back hides what was cleared.
void tst_HistoryModel::clearLeavesNoPathBehind()
{
    SettingsTestFile file;
    // One minute before now, so the rows were opened before the clear below.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-60);
    file.write(historyIni({"/books/a.epub|0.1|" + before.toString(Qt::ISODate),
        "/books/b.epub|0.2|" + before.toString(Qt::ISODate)}));
    {
        Session session(file);
        HistoryModel model(m_registry);
        model.load(session.state);
        model.clear();
        model.save(session.state);
        QVERIFY(session.state.flush());
    }
    const QByteArray text = file.text();
    // The cleared array is left with size 0, and no book path survives anywhere in the file.
    QVERIFY2(text.contains("[history]\nsize=0\n") && !text.contains("/books/"), text.constData());

    // An older build's save, knowing nothing of the clear, writes a row back.
    QSettings older(file.path(), QSettings::IniFormat);
    older.beginWriteArray(QStringLiteral("history"), 1);
    older.setArrayIndex(0);
    older.setValue(QStringLiteral("filePath"), QStringLiteral("/books/a.epub"));
    older.setValue(QStringLiteral("lastOpened"), before.toString(Qt::ISODate));
    older.endArray();
    older.sync();
    Session next(file);
    HistoryModel loaded(m_registry);
    loaded.load(next.state);
    // The item's time is before the stored clear, so the load hides it.
    QCOMPARE(loaded.count(), 0);
}

void tst_HistoryModel::metadata_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("read");

    // Only "book.fake" reads. A damaged book, a reader that throws and an extension with no reader
    // all leave the metadata roles empty.
    QTest::addRow("readable") << "book.fake" << true;
    QTest::addRow("damaged") << "fail.fake" << false;
    QTest::addRow("reader throws") << "throw.fake" << false;
    QTest::addRow("no reader for it") << "book.xyz" << false;
}

void tst_HistoryModel::metadata()
{
    QFETCH(QString, name);
    QFETCH(bool, read);

    HistoryModel model(m_registry);
    fillAbc(model);
    // Results for A, B and C are delivered before the spy starts, so it sees only the new book's
    // change.
    deliverPoolResults();
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    // At 9:30 the book falls between A at 10 and B at 9, so it lands on row 1.
    model.addOrUpdateBook(QStringLiteral("/b/") + name, 0.0, at(9).addSecs(30));
    QCOMPARE(model.filePath(1), QStringLiteral("/b/") + name);
    deliverPoolResults();

    const QModelIndex index = model.index(1);
    QCOMPARE(index.data(HistoryModel::TitleRole).toString(),
        read ? FakeReader::titleFor(name) : QString());
    QCOMPARE(index.data(HistoryModel::AuthorRole).toString(),
        read ? FakeReader::authorFor(name) : QString());
    QCOMPARE(index.data(HistoryModel::CoverImageUrlRole).toString(),
        read ? FakeReader::coverFor(name) : QString());
    // A failed read emits nothing. A good one emits one dataChanged for the row, naming the three
    // roles together.
    QCOMPARE(changes.count(), read ? 1 : 0);
    if (read) {
        QCOMPARE(changes.at(0).at(0).toModelIndex(), index);
        QCOMPARE(changes.at(0).at(2).value<Roles>(),
            Roles({HistoryModel::TitleRole, HistoryModel::AuthorRole,
                HistoryModel::CoverImageUrlRole}));
    }
}

void tst_HistoryModel::metadataOfRealBooks_data()
{
    QTest::addColumn<QString>("book");
    QTest::addColumn<bool>("hasCover");

    QTest::addRow("epub") << "epub/childrens-literature.epub" << true;
    QTest::addRow("fictionbook") << "fb2/MiniHelp.en.fb2" << false;
    QTest::addRow("comic archive") << "comics/bobby-make-believe-1915.cbz" << true;
    QTest::addRow("plain text") << "txt/candide-utf-8.txt" << false;
}

void tst_HistoryModel::metadataOfRealBooks()
{
    VELORAN_REQUIRE_CORPUS();
    QFETCH(QString, book);
    QFETCH(bool, hasCover);

    // Uses the program's real readers rather than the fake ones.
    FormatRegistry registry(FormatRegistry::standardSpecs());
    HistoryModel model(registry);
    model.addOrUpdateBook(TestSupport::corpusPath(book), 0.0);
    deliverPoolResults();
    QVERIFY(!model.index(0).data(HistoryModel::TitleRole).toString().isEmpty());
    // Every book yields a title; only some formats have a cover.
    QCOMPARE(!model.index(0).data(HistoryModel::CoverImageUrlRole).toString().isEmpty(), hasCover);
}

// The loaded rows' jobs start a few at a time in row order: a row opened
// again before its turn still gets its metadata, and rows removed meanwhile
// make the feed skip none.
void tst_HistoryModel::loadedRowsReadWhereverTheyMove()
{
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    // One gated row per pool thread keeps every thread busy, so the later rows wait in the feed.
    if (threads < 2)
        QSKIP("needs two pool threads held by the first rows");
    const int rows = threads + 40;
    QStringList items;
    for (int i = 0; i < rows; ++i) {
        const QString name = i < threads ? QStringLiteral("gated %1.fake").arg(i)
                                         : QStringLiteral("book %1.fake").arg(i);
        items.append(
            QStringLiteral("/b/") + name + QStringLiteral("|0.5|") + at(-i).toString(Qt::ISODate));
    }
    SettingsTestFile file;
    file.write(historyIni(items));
    Session session(file);
    HistoryModel model(m_registry);
    model.load(session.state);
    // Every thread waits in a gated read: the feed stands at the first book.
    QTRY_COMPARE(FakeReader::started(), threads);

    const QString last = QStringLiteral("/b/book %1.fake").arg(rows - 1);
    // The last row, not yet read, is reopened to the top while its job is still waiting.
    model.addOrUpdateBook(last, 0.5, at(1));
    QCOMPARE(model.filePath(0), last);
    model.removeBook(QStringLiteral("/b/gated 0.fake"));
    model.removeBook(QStringLiteral("/b/gated 1.fake"));
    // Opens the gate for every gated read, including those of the two rows just removed.
    FakeReader::gate().release(threads);

    QCOMPARE(model.rowCount(), rows - 2);
    // Every remaining row, moved or not, must get its own title.
    for (int row = 0; row < model.rowCount(); ++row) {
        const QString name = QFileInfo(model.filePath(row)).fileName();
        QTRY_COMPARE(
            model.index(row).data(HistoryModel::TitleRole).toString(), FakeReader::titleFor(name));
    }
    deliverPoolResults();
}

void tst_HistoryModel::metadataForRemovedRowIgnored()
{
    HistoryModel model(m_registry);
    fillAbc(model);
    model.addOrUpdateBook(QStringLiteral("/b/gated.fake"), 0.0, at(12));
    // Waits until the gated read has started, so the removal comes while it is running.
    QTRY_VERIFY(FakeReader::startOrder(QStringLiteral("gated.fake")) > 0);
    model.removeBook(QStringLiteral("/b/gated.fake"));

    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    FakeReader::gate().release();
    deliverPoolResults();
    // The late result finds no row for its path and emits nothing.
    QCOMPARE(changes.count(), 0);
    QCOMPARE(pathsOf(model), QStringList({"A", "B", "C"}));
}

void tst_HistoryModel::destructionWaitsForMetadataJobs()
{
    // A single pool thread runs the first job; the other two stay queued behind it.
    PoolThreads oneThread(1);
    auto model = std::make_unique<HistoryModel>(m_registry);
    model->addOrUpdateBook(QStringLiteral("/b/gated-1.fake"), 0.0, at(3));
    model->addOrUpdateBook(QStringLiteral("/b/gated-2.fake"), 0.0, at(2));
    model->addOrUpdateBook(QStringLiteral("/b/gated-3.fake"), 0.0, at(1));
    QTRY_COMPARE(FakeReader::started(), 1);

    // Opens the gate from another thread while reset() below blocks in the model's destructor.
    std::thread opener = FakeReader::releaseGateSoon();
    model.reset();
    // The running job ended before the destructor returned; the queued ones
    // never ran.
    QCOMPARE(FakeReader::finished(), 1);
    opener.join();
    deliverPoolResults();
    // After draining results, started still reads 1, so the queued jobs did not start.
    QCOMPARE(FakeReader::started(), 1);
}

// At quit nobody sees the titles any more: the reads still queued never
// run, the running one gives nothing, and later rows start no read.
void tst_HistoryModel::stoppedMetadataJobsNeverRun()
{
    PoolThreads oneThread(1);
    HistoryModel model(m_registry);
    model.addOrUpdateBook(QStringLiteral("/b/gated-1.fake"), 0.0, at(3));
    model.addOrUpdateBook(QStringLiteral("/b/book-2.fake"), 0.0, at(2));
    model.addOrUpdateBook(QStringLiteral("/b/book-3.fake"), 0.0, at(1));
    QTRY_COMPARE(FakeReader::started(), 1);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    // After the stop, a row added later starts no job, and the running job's result is discarded.
    model.stopMetadataJobs();
    model.addOrUpdateBook(QStringLiteral("/b/book-4.fake"), 0.0, at(4));
    FakeReader::gate().release();
    deliverPoolResults();
    QCOMPARE(FakeReader::started(), 1);
    QCOMPARE(FakeReader::finished(), 1);
    QCOMPARE(changes.count(), 0);
    for (int row = 0; row < model.rowCount(); ++row)
        QVERIFY(model.index(row).data(HistoryModel::TitleRole).toString().isEmpty());
}

void tst_HistoryModel::rolesAndInvalidQueries()
{
    HistoryModel model(m_registry);
    // Roles start at Qt::UserRole + 1, which is 257, in the order listed.
    const QHash<int, QByteArray> roles {{257, "filePath"}, {258, "title"}, {259, "author"},
        {260, "format"}, {261, "progress"}, {262, "lastOpened"}, {263, "coverImageUrl"}};
    QCOMPARE(model.roleNames(), roles);

    fillAbc(model);
    const QModelIndex first = model.index(0);
    // A time is given back as ISO text in UTC.
    QCOMPARE(first.data(HistoryModel::LastOpenedRole).toString(),
        QStringLiteral("2024-05-01T10:10:00Z"));
    QCOMPARE(first.data(HistoryModel::ProgressRole).toDouble(), 0.1);
    QVERIFY(!first.data(Qt::DisplayRole).isValid());
    QVERIFY(!first.data(HistoryModel::CoverImageUrlRole + 1).isValid());
    QVERIFY(!model.data(QModelIndex(), HistoryModel::FilePathRole).isValid());
    // A flat list: an item has no child rows.
    QCOMPARE(model.rowCount(first), 0);
    // Row accessors out of range give an empty path, a progress of 0 and an invalid time.
    QCOMPARE(model.filePath(3), QString());
    QCOMPARE(model.progress(-1), 0.0);
    QVERIFY(!model.lastOpened(3).isValid());
    QCOMPARE(model.property("count").toInt(), 3);
}

// Every kind of change, watched by Qt's model checker.
void tst_HistoryModel::modelTester()
{
    SettingsTestFile file;
    // One row has a date alone, read as local midnight.
    file.write(historyIni({"/b/a.fake|0.5|2024-05-01T10:00:00Z", "/b/b.fake|0.2|2024-05-01",
        "/b/c.fake|1|2024-05-01T09:00:00Z"}));
    Session session(file);
    HistoryModel model(m_registry);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

    model.load(session.state);
    deliverPoolResults();
    // The steps cover insert, move, update, setData on time and progress, remove, a reload over
    // existing rows, and clear, each checked by the tester as it happens.
    model.addOrUpdateBook(QStringLiteral("/b/d.fake"), -1.0);
    model.addOrUpdateBook(QStringLiteral("/b/c.fake"), 0.3, at(30));
    model.addOrUpdateBook(QStringLiteral("/b/d.fake"), 0.4, kBase.addYears(-1));
    QVERIFY(
        model.setData(model.index(1), QStringLiteral("2030-01-01"), HistoryModel::LastOpenedRole));
    QVERIFY(model.setData(model.index(2), 0.9, HistoryModel::ProgressRole));
    deliverPoolResults();
    model.removeBook(QStringLiteral("/b/a.fake"));
    model.load(session.state);
    model.clear();
    QCOMPARE(model.count(), 0);
}

QTEST_MAIN(tst_HistoryModel)
#include "tst_historymodel.moc"
