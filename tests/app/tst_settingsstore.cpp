#include "AppState.h"
#include "FormatRegistry.h"
#include "HistoryModel.h"
#include "ReadingPreferences.h"
#include "SettingsTestFile.h"
#include "UiState.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

class tst_SettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void versionRule_data();
    void versionRule();
    void versionRuleReplacesOlderBackup();
    void versionRuleWithoutBackupKeepsTheFile_data();
    void versionRuleWithoutBackupKeepsTheFile();
    void firstStartWritesVersionWithoutBackup();
    void sectionRoundTripThroughFile();
    void saveSectionReplacesWholeGroup();
    void arrays();
    void arrayWithoutSizeKeepsItsItems_data();
    void arrayWithoutSizeKeepsItsItems();
    void unwritableFileIsReported();
    void unwrittenSavesGoOverAnotherInstancesFile();
    void arrayReadStopsWhereItemsEnd_data();
    void arrayReadStopsWhereItemsEnd();
    void savesWaitForOneWrite();
    void saveReachesTheFileWithoutAFlush();
    void writeSoonTakesEverySaveInOrder();
    void arraysMadeWhenWritten();
    void arrayMergedWithTheFileWhenWritten();
    void arraysSavedTogether();
    void groupSaveWritesOnlyChangedKeys_data();
    void groupSaveWritesOnlyChangedKeys();
    void damagedFileStartedAndSaved_data();
    void damagedFileStartedAndSaved();
    void fileCutAnywhereKeepsWhatStandsBeforeTheCut();
};

namespace {

const QByteArray kStoredState = "[reading]\nfontSize=20\n\n"
                                "[saved-progress]\n0aff\\chunkIndex=3\n\n"
                                "[history]\nsize=1\n1\\filePath=/books/a.epub\n";

// What the program keeps of a start over a settings file: its groups as
// the owners hold them, and the history's rows.
struct Started
{
    QVariantMap values; // by key path, as the owners hold them
    QList<std::pair<QString, double>> history;
};

// The owners of the settings as the program makes them at a start and a
// quit, over `file`: loaded, changed by `change`, saved and written.
Started startAndQuit(
    const SettingsTestFile &file, const std::function<void(UiState &, HistoryModel &)> &change)
{
    auto settings = file.open();
    AppState state(*settings);
    ReadingPreferences reading(state);
    UiState ui(state);
    FormatRegistry registry {QList<FormatSpec>()};
    HistoryModel history(registry);
    history.load(state);
    if (change)
        change(ui, history);
    history.save(state);
    reading.save();
    ui.save();
    if (!state.flush())
        qWarning() << "settings not written:" << state.writeError();

    Started started;
    started.values
        = {{"reading/fontSize", reading.fontSize()}, {"reading/lineSpacing", reading.lineSpacing()},
            {"reading/horizontalMargin", reading.horizontalMargin()},
            {"reading/verticalMargin", reading.verticalMargin()}, {"ui/themeName", ui.themeName()},
            {"ui/lastPage", ui.lastPage()}, {"ui/sidebarOpen", ui.sidebarOpen()},
            {"ui/barsVisible", ui.barsVisible()}, {"ui/lastFilePath", ui.lastFilePath()},
            {"window/width", ui.windowWidth()}, {"window/height", ui.windowHeight()},
            {"window/x", ui.windowX()}, {"window/y", ui.windowY()}};
    const QVariantMap colours = ui.customThemeColors();
    for (auto it = colours.cbegin(); it != colours.cend(); ++it)
        started.values.insert(QStringLiteral("customTheme/") + it.key(), it.value());
    for (int row = 0; row < history.count(); ++row)
        started.history.append({history.filePath(row), history.progress(row)});
    return started;
}

// Whether the key belongs to a group the program writes.
bool owned(const QString &key)
{
    static const QStringList kGroups {
        "reading", "ui", "customTheme", "window", "history", "historyRemovals", "saved-progress"};
    return key == QLatin1String("version") || kGroups.contains(key.section(u'/', 0, 0));
}

} // namespace

void tst_SettingsStore::versionRule_data()
{
    QTest::addColumn<QByteArray>("versionLine");
    QTest::addColumn<bool>("erased");

    QTest::addRow("version 3") << QByteArray("version=3\n") << true;
    QTest::addRow("version 5") << QByteArray("version=5\n") << true;
    QTest::addRow("version missing") << QByteArray() << true;
    QTest::addRow("version not a number") << QByteArray("version=four\n") << true;
    QTest::addRow("version 4") << QByteArray("version=4\n") << false;
}

void tst_SettingsStore::versionRule()
{
    QFETCH(QByteArray, versionLine);
    QFETCH(bool, erased);

    SettingsTestFile file;
    const QByteArray original = "[General]\n" + versionLine + "\n" + kStoredState;
    file.write(original);
    const QString backup = file.path() + QStringLiteral(".bak");

    if (erased) {
        QTest::ignoreMessage(QtInfoMsg,
            QRegularExpression(
                QStringLiteral("^Settings backed up to: \".*Veloran\\.ini\\.bak\"$")));
    }
    {
        auto settings = file.open();
        AppState state(*settings);
        if (erased) {
            QCOMPARE(settings->allKeys(), QStringList {QStringLiteral("version")});
            QVERIFY(state.loadSection(QStringLiteral("reading")).isEmpty());
            QVERIFY(state.loadArray(QStringLiteral("history")).isEmpty());
        } else {
            QCOMPARE(state.loadSection(QStringLiteral("reading")).value("fontSize").toString(),
                QStringLiteral("20"));
            QCOMPARE(state.loadArray(QStringLiteral("history")).size(), 1);
        }
    }

    // What a next start finds on disk.
    auto reopened = file.open();
    QCOMPARE(reopened->value(QStringLiteral("version")).toInt(), 4);
    QCOMPARE(reopened->contains(QStringLiteral("saved-progress/0aff/chunkIndex")), !erased);
    if (erased)
        QCOMPARE(SettingsTestFile::readFile(backup), original);
    else
        QVERIFY(!QFile::exists(backup));
}

void tst_SettingsStore::versionRuleReplacesOlderBackup()
{
    SettingsTestFile file;
    const QString backup = file.path() + QStringLiteral(".bak");
    {
        QFile older(backup);
        QVERIFY(older.open(QIODevice::WriteOnly));
        older.write("[General]\nversion=2\nfrom=an older erase, longer than the new file\n");
    }
    const QByteArray original = "[General]\nversion=3\n\n[ui]\ntheme=x\n";
    file.write(original);
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QVERIFY(QFile::setPermissions(file.path(), ownerOnly));

    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^Settings backed up to:")));
    auto settings = file.open();
    AppState state(*settings);
    QCOMPARE(SettingsTestFile::readFile(backup), original);
    // It holds the user's history: no more readable than the file was.
    QCOMPARE(
        QFile::permissions(backup) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), ownerOnly);
    QCOMPARE(QDir(file.folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        (QStringList {"Veloran.ini", "Veloran.ini.bak"}));
}

void tst_SettingsStore::versionRuleWithoutBackupKeepsTheFile_data()
{
    QTest::addColumn<bool>("folder"); // else a link into a missing folder
    QTest::addRow("a folder named like the backup") << true;
    QTest::addRow("the backup a link into a missing folder") << false;
}

// With no backup made, a file of another version stays byte for byte as it
// was however the store is used, and the store says why it saves nothing.
// Once the way is clear, a next start backs the file up and clears it.
void tst_SettingsStore::versionRuleWithoutBackupKeepsTheFile()
{
    QFETCH(bool, folder);

    SettingsTestFile file;
    const QByteArray original = "[General]\nversion=3\n\n" + kStoredState;
    file.write(original);
    const QString backup = file.path() + QStringLiteral(".bak");
    if (folder)
        QVERIFY(QDir().mkpath(backup + QStringLiteral("/inside")));
    else
        QVERIFY(QFile::link(file.folder() + QStringLiteral("/missing/Veloran.ini.bak"), backup));
    const auto entries = [&file] {
        return QDir(file.folder())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    };
    const QStringList before = entries();

    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(
            QStringLiteral("^Settings in \".*/Veloran\\.ini\" left as they are, "
                           "nothing saved this run: its settings of another version "
                           "could not be copied to \".*/Veloran\\.ini\\.bak\": .+")));
    {
        auto settings = file.open();
        AppState state(*settings, 0);
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QVERIFY(!state.savesToFile());
        QVERIFY2(state.writeError().contains(backup), qPrintable(state.writeError()));
        // Every owner starts from its defaults...
        QVERIFY(state.loadSection(QStringLiteral("reading")).isEmpty());
        QVERIFY(state.loadSection(QStringLiteral("saved-progress/0aff")).isEmpty());
        QVERIFY(state.loadArray(QStringLiteral("history")).isEmpty());

        // ...and sees its own saves for the rest of the run.
        const QVariantMap reading {{QStringLiteral("fontSize"), 30}};
        state.saveSection(QStringLiteral("reading"), reading);
        state.saveSection(
            QStringLiteral("saved-progress/0aff"), {{QStringLiteral("chunkIndex"), 5}});
        state.saveSection(
            QStringLiteral("saved-progress/0aff"), {{QStringLiteral("chunkIndex"), 6}});
        const QList<QVariantMap> history {
            {{QStringLiteral("filePath"), QStringLiteral("/books/b.epub")}}};
        state.saveArray(QStringLiteral("history"), history);
        const QList<QVariantMap> removals {{{QStringLiteral("hash"), QStringLiteral("0aff")}}};
        state.saveArrays({{QStringLiteral("history"), {}}, {QStringLiteral("removals"), removals}},
            [](const AppState::Arrays &stored, const AppState::Arrays &saved) {
                return AppState::Arrays {
                    {QStringLiteral("merged"), stored.value("history") + saved.value("history")}};
            });
        QCOMPARE(state.loadSection(QStringLiteral("reading")), reading);
        QCOMPARE(
            state.loadSection(QStringLiteral("saved-progress/0aff")).value("chunkIndex").toInt(),
            6);
        QVERIFY(state.loadArray(QStringLiteral("history")).isEmpty());
        QCOMPARE(state.loadArray(QStringLiteral("removals")), removals);
        QVERIFY(state.loadArray(QStringLiteral("merged")).isEmpty());
        QSignalSpy writes(&state, &AppState::writeFinished);
        QVERIFY(!state.flush());
        QCOMPARE(writes.size(), 0);
        QCOMPARE(file.text(), original);
    }
    QCOMPARE(file.text(), original);
    QCOMPARE(entries(), before);
    QCOMPARE(QFileInfo(backup).isDir(), folder);

    // The next start, the way cleared.
    if (folder)
        QVERIFY(QDir(backup).removeRecursively());
    else
        QVERIFY(QFile::remove(backup));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^Settings backed up to:")));
    {
        auto settings = file.open();
        AppState state(*settings);
        QVERIFY(state.savesToFile());
        QCOMPARE(state.writeError(), QString());
        QVERIFY(state.loadSection(QStringLiteral("reading")).isEmpty());
    }
    QCOMPARE(SettingsTestFile::readFile(backup), original);
    QCOMPARE(file.open()->allKeys(), QStringList {QStringLiteral("version")});
}

void tst_SettingsStore::firstStartWritesVersionWithoutBackup()
{
    SettingsTestFile file;
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    {
        auto settings = file.open();
        AppState state(*settings);
    }
    QVERIFY(!QFile::exists(file.path() + QStringLiteral(".bak")));
    auto reopened = file.open();
    QCOMPARE(reopened->allKeys(), QStringList {QStringLiteral("version")});
    QCOMPARE(reopened->value(QStringLiteral("version")).toInt(), 4);
}

void tst_SettingsStore::sectionRoundTripThroughFile()
{
    SettingsTestFile file;
    file.write("[General]\nversion=4\n");
    const QVariantMap values {
        {QStringLiteral("count"), 42},
        {QStringLiteral("ratio"), 0.25},
        {QStringLiteral("flag"), true},
        {QStringLiteral("name"), QStringLiteral("Grüße, \"quoted\"; x=y")},
    };
    {
        auto settings = file.open();
        AppState state(*settings);
        state.saveSection(QStringLiteral("saved-progress/0aff"), values);
    }
    // Nested groups go into the section of their first part.
    QVERIFY(file.text().contains("[saved-progress]\n0aff\\count=42\n"));

    auto settings = file.open();
    AppState state(*settings);
    const QVariantMap loaded = state.loadSection(QStringLiteral("saved-progress/0aff"));
    QCOMPARE(loaded.keys(), values.keys());
    // Read back from the file, every value arrives as text.
    QCOMPARE(loaded.value("count").toString(), QStringLiteral("42"));
    QCOMPARE(loaded.value("ratio").toString(), QStringLiteral("0.25"));
    QCOMPARE(loaded.value("flag").toString(), QStringLiteral("true"));
    QCOMPARE(loaded.value("name").toString(), values.value("name").toString());
    // The parent group sees no keys of its subgroups.
    QVERIFY(state.loadSection(QStringLiteral("saved-progress")).isEmpty());
}

void tst_SettingsStore::saveSectionReplacesWholeGroup()
{
    SettingsTestFile file;
    file.write("[General]\nversion=4\n\n[ui]\nold=1\nkept=2\nsub\\deep=3\n\n[window]\nwidth=5\n");
    auto settings = file.open();
    AppState state(*settings);

    state.saveSection(QStringLiteral("ui"), {{QStringLiteral("kept"), 7}});
    QVERIFY(state.flush());
    QCOMPARE(state.loadSection(QStringLiteral("ui")).keys(), QStringList {QStringLiteral("kept")});
    QVERIFY(!SettingsTestFile::snapshot(file.path(), file.folder())
                 ->contains(QStringLiteral("ui/sub/deep")));

    state.saveSection(QStringLiteral("window"), {});
    QVERIFY(state.flush());
    QVERIFY(!SettingsTestFile::snapshot(file.path(), file.folder())
                 ->childGroups()
                 .contains(QStringLiteral("window")));
    QVERIFY(!file.text().contains("[window]"));
}

void tst_SettingsStore::arrays()
{
    SettingsTestFile file;
    file.write("[General]\nversion=4\n");
    auto settings = file.open();
    AppState state(*settings);

    QList<QVariantMap> five;
    for (int i = 1; i <= 5; ++i)
        five.append({{QStringLiteral("filePath"), QStringLiteral("/b/%1").arg(i)},
            {QStringLiteral("progress"), i / 10.0}});
    state.saveArray(QStringLiteral("history"), five);
    QVERIFY(state.flush());
    state.saveArray(QStringLiteral("history"), five.mid(3));
    QVERIFY(state.flush());

    auto reopened = file.open();
    AppState next(*reopened);
    const QList<QVariantMap> loaded = next.loadArray(QStringLiteral("history"));
    QCOMPARE(loaded.size(), 2);
    QCOMPARE(loaded.at(0).value("filePath").toString(), QStringLiteral("/b/4"));
    QCOMPARE(loaded.at(1).value("progress").toDouble(), 0.5);
    QCOMPARE(loaded.at(1).keys(), (QStringList {"filePath", "progress"}));
    // Nothing beyond the new size stays in the file.
    QCOMPARE(reopened->value(QStringLiteral("history/size")).toInt(), 2);
    QVERIFY(!reopened->contains(QStringLiteral("history/3/filePath")));
    const QByteArray written = file.text();
    QVERIFY2(!written.contains("/b/3") && !written.contains("3\\progress"), written.constData());

    // Nor an item's keys that its successor lacks, nor any item of an empty array.
    state.saveArray(
        QStringLiteral("history"), {{{QStringLiteral("filePath"), QStringLiteral("/b/9")}}});
    QVERIFY(state.flush());
    QVERIFY2(file.text().contains("[history]\n1\\filePath=/b/9\nsize=1\n")
            && !file.text().contains("progress"),
        file.text().constData());
    state.saveArray(QStringLiteral("history"), {});
    QVERIFY(state.flush());
    QVERIFY2(file.text().contains("[history]\nsize=0\n") && !file.text().contains("filePath"),
        file.text().constData());
}

// A file cut short before an array's size, or inside it, keeps the items
// it holds: they are read, and written back with their size.
void tst_SettingsStore::arrayWithoutSizeKeepsItsItems_data()
{
    QTest::addColumn<QByteArray>("sizeLine");
    QTest::addRow("no size") << QByteArray();
    QTest::addRow("cut after the key") << QByteArray("size=");
    QTest::addRow("cut inside the number") << QByteArray("size=1");
}

void tst_SettingsStore::arrayWithoutSizeKeepsItsItems()
{
    QFETCH(QByteArray, sizeLine);
    SettingsTestFile file;
    file.write(
        "[General]\nversion=4\n\n[history]\n1\\filePath=/b/1\n2\\filePath=/b/2\n" + sizeLine);
    auto settings = file.open();
    AppState state(*settings);
    const QList<QVariantMap> items = state.loadArray(QStringLiteral("history"));
    QCOMPARE(items.size(), 2);
    QVERIFY(state.loadArray(QStringLiteral("absent")).isEmpty());
    state.saveArray(QStringLiteral("history"), items);
    QVERIFY(state.flush());
    QCOMPARE(SettingsTestFile::array(*file.open(), QStringLiteral("history")), items);
}

void tst_SettingsStore::unwritableFileIsReported()
{
    // A regular file where the settings folder should be: no user can write
    // there, root included.
    SettingsTestFile blocker;
    blocker.write("not a folder");
    QSettings settings(blocker.path() + QStringLiteral("/Veloran.ini"), QSettings::IniFormat);

    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("^Settings could not be written to \".*\": .+")));
    AppState state(settings);
    const QString reason = state.writeError();
    QVERIFY2(reason.contains(QStringLiteral("cannot be created")), qPrintable(reason));

    // One line per failure spell, not one per save; memory keeps the values.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    state.saveSection(QStringLiteral("reading"), {{QStringLiteral("fontSize"), 30}});
    QVERIFY(!state.flush());
    state.saveSection(QStringLiteral("reading"), {{QStringLiteral("fontSize"), 31}});
    QVERIFY(!state.flush());
    QCOMPARE(state.writeError(), reason);
    QCOMPARE(state.loadSection(QStringLiteral("reading")).value("fontSize").toInt(), 31);
    QCOMPARE(settings.value(QStringLiteral("version")).toInt(), 4);

    // The way cleared, the next write takes everything and the error goes.
    QVERIFY(QFile::remove(blocker.path()));
    QSignalSpy errorChanged(&state, &AppState::writeErrorChanged);
    QVERIFY(state.flush());
    QCOMPARE(state.writeError(), QString());
    QCOMPARE(errorChanged.size(), 1);
    const QByteArray written = SettingsTestFile::readFile(settings.fileName());
    QVERIFY2(written.contains("version=4") && written.contains("fontSize=31"), written.constData());
}

// Saves this instance could not write are made again over the file another
// instance wrote meanwhile, which keeps what that one wrote.
void tst_SettingsStore::unwrittenSavesGoOverAnotherInstancesFile()
{
    SettingsTestFile blocker;
    blocker.write("not a folder");
    const QString path = blocker.path() + QStringLiteral("/Veloran.ini");
    QSettings settings(path, QSettings::IniFormat);
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("^Settings could not be written to \".*\": .+")));
    AppState state(settings);
    state.saveSection(QStringLiteral("reading"), {{QStringLiteral("fontSize"), 30}});
    state.saveArray(
        QStringLiteral("history"), {{{QStringLiteral("filePath"), QStringLiteral("/b/1")}}});
    QVERIFY(!state.flush());

    QVERIFY(QFile::remove(blocker.path()));
    QVERIFY(QDir().mkpath(blocker.path()));
    QFile other(path);
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("[General]\nversion=4\n\n[reading]\nfontSize=20\nlineSpacing=1.5\n\n[ui]\n"
                "themeName=light\n");
    other.close();
    QVERIFY(state.flush());

    const auto written = SettingsTestFile::snapshot(path, blocker.folder());
    QCOMPARE(written->value(QStringLiteral("reading/fontSize")).toInt(), 30);
    QCOMPARE(written->value(QStringLiteral("reading/lineSpacing")).toDouble(), 1.5);
    QCOMPARE(written->value(QStringLiteral("ui/themeName")).toString(), QStringLiteral("light"));
    QCOMPARE(SettingsTestFile::array(*written, QStringLiteral("history")),
        (QList<QVariantMap> {{{QStringLiteral("filePath"), QStringLiteral("/b/1")}}}));
    QCOMPARE(state.loadSection(QStringLiteral("ui")).value("themeName").toString(),
        QStringLiteral("light"));
}

void tst_SettingsStore::arrayReadStopsWhereItemsEnd_data()
{
    QTest::addColumn<int>("recorded"); // the array's "size"
    QTest::addColumn<int>("present"); // items 1 to present exist
    QTest::addColumn<QList<int>>("missing"); // but these
    QTest::addColumn<int>("read");
    QTest::addColumn<int>("last"); // the number of the last item read

    QTest::addRow("as recorded") << 3 << 3 << QList<int>() << 3 << 3;
    QTest::addRow("fewer recorded than present") << 2 << 3 << QList<int>() << 2 << 2;
    QTest::addRow("size of a damaged file") << 2147483647 << 3 << QList<int>() << 3 << 3;
    QTest::addRow("size beyond the items") << 100000000 << 0 << QList<int>() << 0 << 0;
    QTest::addRow("negative size") << -5 << 3 << QList<int>() << 0 << 0;
    QTest::addRow("a long array, every item kept")
        << 20005 << 20005 << QList<int>() << 20005 << 20005;
    QTest::addRow("item missing in the middle") << 5 << 5 << QList<int> {3} << 4 << 5;
    QTest::addRow("first item missing") << 3 << 3 << QList<int> {1} << 2 << 3;
    QTest::addRow("gaps in a damaged size") << 2147483647 << 6 << QList<int> {2, 4} << 4 << 6;
}

// A recorded size is not trusted: only the items present are read, with one
// line saying so when fewer than it records; however many, none is cut. A
// missing item is skipped, and the items after it survive the next save.
void tst_SettingsStore::arrayReadStopsWhereItemsEnd()
{
    QFETCH(int, recorded);
    QFETCH(int, present);
    QFETCH(QList<int>, missing);
    QFETCH(int, read);
    QFETCH(int, last);

    SettingsTestFile file;
    QByteArray ini
        = "[General]\nversion=4\n\n[history]\nsize=" + QByteArray::number(recorded) + "\n";
    for (int i = 1; i <= present; ++i) {
        if (!missing.contains(i))
            ini += QByteArray::number(i) + "\\filePath=/b/" + QByteArray::number(i) + "\n";
    }
    file.write(ini);
    auto settings = file.open();
    AppState state(*settings);

    if (read < recorded) {
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(QStringLiteral("Settings array \"history\" records %1 items; %2 read")
                           .arg(recorded)
                           .arg(read)));
    }
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    const QList<QVariantMap> items = state.loadArray(QStringLiteral("history"));
    QCOMPARE(items.size(), read);
    if (read == 0)
        return;
    QCOMPARE(items.constLast().value("filePath").toString(), QStringLiteral("/b/%1").arg(last));

    state.saveArray(QStringLiteral("history"), items);
    QVERIFY(state.flush());
    auto reopened = file.open();
    QCOMPARE(SettingsTestFile::array(*reopened, QStringLiteral("history")), items);
}

// Saves made before the write delay has passed go out in one write, each
// group and array as last saved; loads see them before they are written.
void tst_SettingsStore::savesWaitForOneWrite()
{
    SettingsTestFile file;
    file.write("[General]\nversion=4\n\n[ui]\nold=1\n");
    auto settings = file.open();
    // A delay no test run reaches: the write is the flush below.
    AppState state(*settings, 24 * 3600 * 1000);
    QSignalSpy writes(&state, &AppState::writeFinished);

    for (int i = 1; i <= 100; ++i) {
        state.saveSection(
            QStringLiteral("saved-progress/0aff"), {{QStringLiteral("chunkIndex"), i}});
        state.saveArray(QStringLiteral("history"),
            {{{QStringLiteral("filePath"), QStringLiteral("/b/%1").arg(i)}}});
    }
    state.saveSection(QStringLiteral("ui"), {{QStringLiteral("kept"), 7}});
    QCOMPARE(
        state.loadSection(QStringLiteral("saved-progress/0aff")).value("chunkIndex").toInt(), 100);
    QCOMPARE(state.loadSection(QStringLiteral("ui")).keys(), QStringList {QStringLiteral("kept")});
    QVERIFY(!file.text().contains("chunkIndex"));

    QVERIFY(state.flush());
    QCOMPARE(writes.size(), 1);
    QCOMPARE(writes.at(0).at(0).toBool(), true);
    const QByteArray written = file.text();
    QVERIFY2(written.contains("0aff\\chunkIndex=100\n"), written.constData());
    QVERIFY2(written.contains("1\\filePath=/b/100\nsize=1\n"), written.constData());
    QVERIFY2(written.contains("[ui]\nkept=7\n"), written.constData());
    QCOMPARE(state.loadSection(QStringLiteral("ui")).keys(), QStringList {QStringLiteral("kept")});

    // Nothing left to write: a flush writes nothing.
    QVERIFY(state.flush());
    QCOMPARE(writes.size(), 1);
}

void tst_SettingsStore::saveReachesTheFileWithoutAFlush()
{
    SettingsTestFile file;
    file.write("[General]\nversion=4\n");
    auto settings = file.open();
    AppState state(*settings);
    QSignalSpy writes(&state, &AppState::writeFinished);
    state.saveSection(QStringLiteral("reading"), {{QStringLiteral("fontSize"), 30}});
    QVERIFY(writes.wait());
    QCOMPARE(writes.at(0).at(0).toBool(), true);
    QVERIFY(file.text().contains("[reading]\nfontSize=30\n"));
}

// A write asked for at once does not wait for the delay, and takes the saves
// made before it as they were made: an earlier save never overtakes a later
// one, of the same group or array or not.
void tst_SettingsStore::writeSoonTakesEverySaveInOrder()
{
    SettingsTestFile file;
    file.write("[General]\nversion=4\n");
    auto settings = file.open();
    // A delay no test run reaches: only the writes asked for are made.
    AppState state(*settings, 24 * 3600 * 1000);
    QSignalSpy writes(&state, &AppState::writeFinished);
    const auto items = [](int n) {
        return QList<QVariantMap> {{{QStringLiteral("filePath"), QStringLiteral("/b/%1").arg(n)}}};
    };

    state.saveSection(QStringLiteral("reading"), {{QStringLiteral("fontSize"), 20}});
    state.saveArray(QStringLiteral("history"), items(1));
    state.saveSection(QStringLiteral("reading"), {{QStringLiteral("fontSize"), 21}});
    state.saveArray(QStringLiteral("history"), items(2));
    state.writeSoon();
    QVERIFY(writes.wait());
    QCOMPARE(writes.at(0).at(0).toBool(), true);
    QByteArray written = file.text();
    QVERIFY2(written.contains("1\\filePath=/b/2\nsize=1\n"), written.constData());
    QVERIFY2(written.contains("[reading]\nfontSize=21\n"), written.constData());

    // Saves after a write asked for: none is lost or undone by an earlier one.
    state.saveArray(QStringLiteral("history"), items(3));
    state.writeSoon();
    state.saveSection(QStringLiteral("reading"), {{QStringLiteral("fontSize"), 22}});
    state.saveArray(QStringLiteral("history"), items(4));
    state.writeSoon();
    QTRY_VERIFY(file.text().contains("1\\filePath=/b/4\n"));
    written = file.text();
    QVERIFY2(written.contains("[reading]\nfontSize=22\n"), written.constData());
    QVERIFY(state.flush());
    auto reopened = file.open();
    QCOMPARE(SettingsTestFile::array(*reopened, QStringLiteral("history")), items(4));
}

// Arrays given by a source are made when written (or loaded before that),
// from what the source captured at the save.
void tst_SettingsStore::arraysMadeWhenWritten()
{
    SettingsTestFile file;
    file.write("[General]\nversion=4\n");
    auto settings = file.open();
    AppState state(*settings, 24 * 3600 * 1000);
    const auto source = [](QList<int> numbers) {
        return [numbers] {
            QList<QVariantMap> items;
            for (const int n : numbers)
                items.append({{QStringLiteral("n"), n}});
            return AppState::Arrays {{QStringLiteral("a"), items}, {QStringLiteral("b"), {}}};
        };
    };
    QList<int> numbers {1, 2};
    state.saveArrays({QStringLiteral("a"), QStringLiteral("b")}, source(numbers));
    numbers.append(3); // after the save: not in it
    state.saveSection(QStringLiteral("reading"), {{QStringLiteral("fontSize"), 20}});
    QCOMPARE(state.loadArray(QStringLiteral("a")).size(), 2);
    QVERIFY(state.loadArray(QStringLiteral("b")).isEmpty());
    QVERIFY(state.flush());
    auto reopened = file.open();
    const QList<QVariantMap> stored = SettingsTestFile::array(*reopened, QStringLiteral("a"));
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored.at(1).value(QStringLiteral("n")).toInt(), 2);
}

// The merge runs when the write is made, over the array the file holds then.
void tst_SettingsStore::arrayMergedWithTheFileWhenWritten()
{
    SettingsTestFile file;
    file.write("[General]\nversion=4\n");
    auto settings = file.open();
    AppState state(*settings, 24 * 3600 * 1000);
    const auto item = [](const char *path) {
        return QVariantMap {{QStringLiteral("filePath"), QString::fromLatin1(path)}};
    };
    const AppState::ArrayMerge append
        = [](const QList<QVariantMap> &stored, const QList<QVariantMap> &saved) {
              return stored + saved;
          };
    state.saveArray(QStringLiteral("history"), {item("/b/1")});
    QVERIFY(state.flush());
    // Another writer of the file, between this save and its write.
    state.saveArray(QStringLiteral("history"), {item("/b/3")}, append);
    {
        auto other = file.open();
        AppState otherState(*other);
        otherState.saveArray(QStringLiteral("history"), {item("/b/1"), item("/b/2")});
    }
    QVERIFY(state.flush());
    auto reopened = file.open();
    QCOMPARE(SettingsTestFile::array(*reopened, QStringLiteral("history")),
        (QList<QVariantMap> {item("/b/1"), item("/b/2"), item("/b/3")}));
}

// Arrays saved together are merged together, each as the file holds it when
// the write is made; an array the merge leaves out is not touched.
void tst_SettingsStore::arraysSavedTogether()
{
    SettingsTestFile file;
    file.write("[General]\nversion=4\n\n[a]\n1\\n=1\nsize=1\n\n[b]\n1\\n=2\nsize=1\n\n"
               "[c]\n1\\n=3\nsize=1\n");
    auto settings = file.open();
    AppState state(*settings, 24 * 3600 * 1000);
    const auto item = [](int n) { return QVariantMap {{QStringLiteral("n"), n}}; };
    AppState::Arrays seen;
    state.saveArrays({{QStringLiteral("a"), {item(10)}}, {QStringLiteral("b"), {item(20)}}},
        [&seen](const AppState::Arrays &stored, const AppState::Arrays &saved) {
            seen = stored;
            return AppState::Arrays {{QStringLiteral("a"), stored.value("a") + saved.value("a")}};
        });
    // Loads see what was saved until it is written.
    QCOMPARE(state.loadArray(QStringLiteral("b")), QList<QVariantMap> {item(20)});
    QVERIFY(state.flush());
    QCOMPARE(seen.keys(), (QStringList {"a", "b"}));
    QCOMPARE(seen.value("b").value(0).value("n").toInt(), 2);
    auto reopened = file.open();
    const auto numbers = [&](const char *name) {
        QList<int> values;
        for (const QVariantMap &stored :
            SettingsTestFile::array(*reopened, QString::fromLatin1(name)))
            values.append(stored.value("n").toInt());
        return values;
    };
    QCOMPARE(numbers("a"), (QList<int> {1, 10}));
    QCOMPARE(numbers("b"), QList<int> {2});
    QCOMPARE(numbers("c"), QList<int> {3});
}

void tst_SettingsStore::groupSaveWritesOnlyChangedKeys_data()
{
    QTest::addColumn<bool>("firstWritesFirst");
    QTest::addRow("first instance written first") << true;
    QTest::addRow("second instance written first") << false;
}

// Two instances over one file, each loading the group, changing one key of
// it and saving all of it: each write keeps the key the other changed. A
// key removed by one is gone; a key neither changed keeps its text.
void tst_SettingsStore::groupSaveWritesOnlyChangedKeys()
{
    QFETCH(bool, firstWritesFirst);

    SettingsTestFile file;
    file.write("[General]\nversion=4\n\n[reading]\nfontSize=16\nlineSpacing=1\nold=x\n"
               "verticalMargin=8\n");
    auto firstSettings = file.open();
    AppState first(*firstSettings, 24 * 3600 * 1000);
    auto secondSettings = file.open();
    AppState second(*secondSettings, 24 * 3600 * 1000);
    QVariantMap firstValues = first.loadSection(QStringLiteral("reading"));
    QVariantMap secondValues = second.loadSection(QStringLiteral("reading"));

    // Typed values against the text the file held: only real changes count.
    firstValues = {{"fontSize", 24}, {"lineSpacing", 1.0}, {"old", "x"}, {"verticalMargin", 8}};
    secondValues = {{"fontSize", 16}, {"lineSpacing", 1.5}, {"verticalMargin", 8}};
    first.saveSection(QStringLiteral("reading"), firstValues);
    second.saveSection(QStringLiteral("reading"), secondValues);
    // A later change adds to one still waiting.
    secondValues.insert(QStringLiteral("verticalMargin"), 4);
    second.saveSection(QStringLiteral("reading"), secondValues);
    QCOMPARE(second.loadSection(QStringLiteral("reading")), secondValues);

    QVERIFY((firstWritesFirst ? first : second).flush());
    QVERIFY((firstWritesFirst ? second : first).flush());
    auto reopened = file.open();
    AppState next(*reopened);
    QCOMPARE(next.loadSection(QStringLiteral("reading")),
        (QVariantMap {{"fontSize", "24"}, {"lineSpacing", "1.5"}, {"verticalMargin", "4"}}));

    // Nothing changed since: a save writes nothing.
    QSignalSpy writes(&first, &AppState::writeFinished);
    first.saveSection(QStringLiteral("reading"), firstValues);
    QVERIFY(first.flush());
    QCOMPARE(writes.size(), 0);
}

void tst_SettingsStore::damagedFileStartedAndSaved_data()
{
    QTest::addColumn<QByteArray>("text"); // after "[General]\nversion=4\n"

    QTest::addRow("cut inside a quoted value") << QByteArray("[ui]\nthemeName=\"dark");
    QTest::addRow("unterminated quote before other groups")
        << QByteArray("[ui]\nthemeName=\"dark\n\n[window]\nwidth=5\n[reading]\nfontSize=9\n");
    QTest::addRow("foreign value cut inside quotes, last")
        << QByteArray("[Foreign]\npath=\"C:\\\\Us");
    QTest::addRow("cut at the end of a key") << QByteArray("[ui]\nlastPage=history\nthemeN");
    QTest::addRow("cut after a backslash") << QByteArray("[Foreign]\npath=C:\\");
    QTest::addRow("backslash and white space")
        << QByteArray("[Foreign]\na=C:\\ \t\nb=1\n[reading]\nfontSize=20\n");
    QTest::addRow("NUL bytes") << QByteArray("[Foreign]\na=x\0y\nb=\"x\0y\n[ui]\nlastPage=x\n", 37);
    QTest::addRow("CRLF") << QByteArray("[ui]\r\nlastPage=history\r\n\r\n[Foreign]\r\na=1\r\n");
    QTest::addRow("byte order mark") << QByteArray("\xef\xbb\xbf[Foreign]\na=1\n");
    QTest::addRow("duplicated groups")
        << QByteArray("[ui]\nlastPage=a\n[window]\nwidth=5\n[ui]\nlastPage=history\n[Foreign]\n"
                      "a=1\n[Foreign]\na=2\n");
    QTest::addRow("a general group") << QByteArray("[general]\nx=1\n[%general]\ny=2\n");
    QTest::addRow("values ending in tabs")
        << QByteArray("[ui]\nlastFilePath=/b/name\\t\\t\n[Foreign]\na=x\\t\n");
    QTest::addRow("lone surrogates")
        << QByteArray("[customTheme]\naccent=\\xd800\\\"x\n[Foreign]\na=\xed\xa0\x80x\n");
    QTest::addRow("lists with empty items")
        << QByteArray("[customTheme]\naccent=, x\nbase=x,,y\n[Foreign]\na=,\n");
    QTest::addRow("top-level key named like the history")
        << QByteArray("history=kept\n\n[history]\n1\\filePath=/b/a\n"
                      "1\\lastOpened=2020-01-01T10:00:00Z\nsize=1\n");
}

// A start and a quit over a damaged or unusual file, read back through
// QSettings: every key the owners hold reads as they saved it, a next start
// loads the same, and every other key reads as the file held it or as
// QSettings' own rewrite of it would.
void tst_SettingsStore::damagedFileStartedAndSaved()
{
    QFETCH(QByteArray, text);
    const QByteArray mark = "\xef\xbb\xbf";
    const bool marked = text.startsWith(mark);
    text = (marked ? mark : QByteArray()) + "[General]\nversion=4\n" + text.sliced(marked ? 3 : 0);

    SettingsTestFile file;
    file.write(text);
    const QVariantMap found = file.read(text);
    const QVariantMap rewritten = file.rewritten(text);
    const QDateTime opened(QDate(2020, 6, 1), QTime(12, 0), Qt::UTC);
    const Started started = startAndQuit(file, [&opened](UiState &ui, HistoryModel &history) {
        ui.setLastFilePath(QStringLiteral("/b/saved, \"name\"\t\t"));
        ui.setWindowWidth(777);
        history.addOrUpdateBook(QStringLiteral("/b/saved\t.epub"), 0.5, opened);
    });
    QCOMPARE(started.values.value("ui/lastFilePath").toString(),
        QStringLiteral("/b/saved, \"name\"\t\t"));
    QVERIFY(started.history.contains({QStringLiteral("/b/saved\t.epub"), 0.5}));

    const auto written = SettingsTestFile::snapshot(file.path(), file.folder());
    const QVariantMap keys = SettingsTestFile::keys(*written);
    for (auto it = started.values.cbegin(); it != started.values.cend(); ++it)
        QCOMPARE(keys.value(it.key()).toString(), it.value().toString());
    QCOMPARE(SettingsTestFile::history(*written), started.history);
    const Started next = startAndQuit(file, {});
    QCOMPARE(next.values, started.values);
    QCOMPARE(next.history, started.history);

    QStringList all = found.keys() + rewritten.keys() + keys.keys();
    all.removeDuplicates();
    for (const QString &key : std::as_const(all)) {
        if (owned(key) || key == QLatin1String("zz/touch"))
            continue;
        const QVariant value = keys.value(key);
        const bool asFound = keys.contains(key) == found.contains(key) && value == found.value(key);
        const bool asRewritten
            = keys.contains(key) == rewritten.contains(key) && value == rewritten.value(key);
        QVERIFY2(asFound || asRewritten,
            qPrintable(QStringLiteral("%1: %2, found %3")
                           .arg(key, QDebug::toString(value), QDebug::toString(found.value(key)))));
    }
}

// A small settings file as QSettings writes it, cut at every byte: a start
// and a quit keep every key whose line stands whole before the cut, and
// every history row whose path and time do.
void tst_SettingsStore::fileCutAnywhereKeepsWhatStandsBeforeTheCut()
{
    SettingsTestFile file;
    {
        QSettings settings(file.path(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("version"), 4);
        settings.setValue(QStringLiteral("Foreign/note"), QStringLiteral("a, \"b\""));
        settings.setValue(QStringLiteral("Foreign/path"), QStringLiteral("C:\\Books\\"));
        settings.setValue(QStringLiteral("customTheme/accent"), QStringLiteral("#ff8800"));
        settings.beginWriteArray(QStringLiteral("history"), 3);
        for (int i = 0; i < 3; ++i) {
            settings.setArrayIndex(i);
            settings.setValue(
                QStringLiteral("filePath"), QStringLiteral("/b/book %1, \"x\".epub").arg(i));
            settings.setValue(
                QStringLiteral("lastOpened"), QStringLiteral("2020-01-0%1T10:00:00Z").arg(3 - i));
            settings.setValue(QStringLiteral("progress"), 0.25 * i);
        }
        settings.endArray();
        settings.setValue(QStringLiteral("reading/fontSize"), 18);
        settings.setValue(QStringLiteral("reading/lineSpacing"), 1.25);
        settings.setValue(QStringLiteral("saved-progress/0aff/chunkIndex"), 3);
        settings.setValue(QStringLiteral("ui/lastPage"), QStringLiteral("history"));
        settings.setValue(QStringLiteral("ui/themeName"), QStringLiteral("light"));
        settings.setValue(QStringLiteral("window/width"), 900);
    }
    const QByteArray whole = file.text();

    for (qsizetype cut = 0; cut <= whole.size(); ++cut) {
        const QByteArray text = whole.first(cut);
        const QVariantMap before = file.read(text.first(text.lastIndexOf('\n') + 1));
        if (!before.contains(QStringLiteral("version")))
            continue; // a file of no version is erased, by the version rule
        file.write(text);
        startAndQuit(file, {});
        const auto written = SettingsTestFile::snapshot(file.path(), file.folder());
        const QVariantMap keys = SettingsTestFile::keys(*written);
        const QList<QVariantMap> rows
            = SettingsTestFile::array(*written, QStringLiteral("history"));
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            const QStringList parts = it.key().split(u'/');
            if (parts.first() != QLatin1String("history")) {
                QVERIFY2(keys.value(it.key()) == it.value(),
                    qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(it.key())));
                continue;
            }
            // A path without a time is no row: loading skips it.
            if (parts.size() != 3
                || !before.contains(QStringLiteral("history/%1/lastOpened").arg(parts.at(1))))
                continue;
            const QVariantMap row = rows.value(parts.at(1).toInt() - 1);
            QVERIFY2(row.value(parts.at(2)) == it.value(),
                qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(it.key())));
        }
    }
}

QTEST_GUILESS_MAIN(tst_SettingsStore)
#include "tst_settingsstore.moc"
