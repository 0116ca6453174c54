#include "AppState.h"
#include "SettingsTestFile.h"

#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

class tst_SettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void versionRule_data();
    void versionRule();
    void versionRuleReplacesOlderBackup();
    void firstStartWritesVersionWithoutBackup();
    void sectionRoundTripThroughFile();
    void saveSectionReplacesWholeGroup();
    void arrays();
    void arrayWithoutSizeIsEmpty();
    void unwritableFileIsReported();
};

namespace {

const QByteArray kStoredState = "[reading]\nfontSize=20\n\n"
                                "[saved-progress]\n0aff\\chunkIndex=3\n\n"
                                "[history]\nsize=1\n1\\filePath=/books/a.epub\n";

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

    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^Settings backed up to:")));
    auto settings = file.open();
    AppState state(*settings);
    QCOMPARE(SettingsTestFile::readFile(backup), original);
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
    QCOMPARE(state.loadSection(QStringLiteral("ui")).keys(), QStringList {QStringLiteral("kept")});
    QVERIFY(!settings->contains(QStringLiteral("ui/sub/deep")));

    state.saveSection(QStringLiteral("window"), {});
    QVERIFY(!settings->childGroups().contains(QStringLiteral("window")));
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
    state.saveArray(QStringLiteral("history"), five.mid(3));

    auto reopened = file.open();
    AppState next(*reopened);
    const QList<QVariantMap> loaded = next.loadArray(QStringLiteral("history"));
    QCOMPARE(loaded.size(), 2);
    QCOMPARE(loaded.at(0).value("filePath").toString(), QStringLiteral("/b/4"));
    QCOMPARE(loaded.at(1).value("progress").toDouble(), 0.5);
    QCOMPARE(loaded.at(1).keys(), (QStringList {"filePath", "progress"}));
    // Items beyond the new size stay in the file, unread.
    QCOMPARE(
        reopened->value(QStringLiteral("history/5/filePath")).toString(), QStringLiteral("/b/5"));
    QCOMPARE(reopened->value(QStringLiteral("history/size")).toInt(), 2);
}

void tst_SettingsStore::arrayWithoutSizeIsEmpty()
{
    SettingsTestFile file;
    file.write("[General]\nversion=4\n\n[history]\n1\\filePath=/b/1\n2\\filePath=/b/2\n");
    auto settings = file.open();
    AppState state(*settings);
    QVERIFY(state.loadArray(QStringLiteral("history")).isEmpty());
    QVERIFY(state.loadArray(QStringLiteral("absent")).isEmpty());
}

void tst_SettingsStore::unwritableFileIsReported()
{
    // A regular file where the settings folder should be: no user can write
    // there, root included.
    SettingsTestFile blocker;
    blocker.write("not a folder");
    QSettings settings(blocker.path() + QStringLiteral("/Veloran.ini"), QSettings::IniFormat);

    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("^Settings could not be written: \"")));
    AppState state(settings);

    // One line per failure spell, not one per save; memory keeps the values.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    state.saveSection(QStringLiteral("reading"), {{QStringLiteral("fontSize"), 30}});
    state.saveSection(QStringLiteral("reading"), {{QStringLiteral("fontSize"), 31}});
    QCOMPARE(state.loadSection(QStringLiteral("reading")).value("fontSize").toInt(), 31);
    QCOMPARE(settings.value(QStringLiteral("version")).toInt(), 4);
}

QTEST_GUILESS_MAIN(tst_SettingsStore)
#include "tst_settingsstore.moc"
