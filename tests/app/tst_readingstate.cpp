/*
 * Tests that ReadingPreferences and UiState load, clamp, signal and save their values through an
 * AppState over one settings file. Each test writes INI text into a SettingsTestFile, or leaves it
 * empty, then builds a Session over it and checks the getters or the file's raw keys. Building a
 * second Session over the same file stands for the program's next start. Two Sessions alive at
 * once over one file stand for two running instances whose saves must not undo each other.
 */
#include "AppState.h"
#include "ReadingPreferences.h"
#include "SettingsTestFile.h"
#include "UiState.h"

#include <QMetaProperty>
#include <QRect>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// One start of the program over the test file: settings, store and both
// state objects, made in start-up order.
struct Session
{
    // Members are built in declaration order, not in the order of this list, so state always gets
    // a live settings object and both owners get a built state; reordering the fields would break
    // that.
    explicit Session(const SettingsTestFile &file)
        : settings(file.open()), state(*settings), preferences(state), ui(state)
    { }

    // Declared first so it is built before, and destroyed after, the AppState made over it.
    std::unique_ptr<QSettings> settings;
    AppState state;
    ReadingPreferences preferences;
    UiState ui;
};

// Takes the list by value and returns the sorted copy, so group lists compare equal whatever order
// QSettings reports them in.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

// Each private slot is a test; Qt Test calls a slot's _data function first and then runs the slot
// once per row it adds.
class tst_ReadingState : public QObject
{
    Q_OBJECT

private slots:
    void preferencesClampedOnLoad_data();
    void preferencesClampedOnLoad();
    void uiStateLoadedAsStored();
    void defaultsWithoutFile();
    void setterSignalsOnlyOnChange_data();
    void setterSignalsOnlyOnChange();
    void saveRoundTrip();
    void emptyCustomThemeRemovesGroup();
    void twoInstancesKeepEachOthersChanges_data();
    void twoInstancesKeepEachOthersChanges();
    void windowGeometryKeptWhole_data();
    void windowGeometryKeptWhole();
};

// The rows show the load-time limits: fontSize 8 to 72, lineSpacing at least 0.1 with no upper
// limit shown, and margins at least 0. Keys left out of a row load as the defaults 16, 1.0, 32 and
// 8.
void tst_ReadingState::preferencesClampedOnLoad_data()
{
    QTest::addColumn<QByteArray>("reading");
    QTest::addColumn<int>("fontSize");
    QTest::addColumn<double>("lineSpacing");
    QTest::addColumn<int>("horizontalMargin");
    QTest::addColumn<int>("verticalMargin");

    QTest::addRow("in range") << QByteArray("fontSize=20\nlineSpacing=1.5\nhorizontalMargin=10\n"
                                            "verticalMargin=0\n")
                              << 20 << 1.5 << 10 << 0;
    // fontSize 100 becomes 72, while a spacing of 5.0 passes unchanged. The margins are absent, so
    // they stay 32 and 8.
    QTest::addRow("font too large, spacing huge")
        << QByteArray("fontSize=100\nlineSpacing=5.0\n") << 72 << 5.0 << 32 << 8;
    QTest::addRow("font too small") << QByteArray("fontSize=4\n") << 8 << 1.0 << 32 << 8;
    QTest::addRow("limits themselves")
        << QByteArray("fontSize=72\nlineSpacing=0.11\n") << 72 << 0.11 << 32 << 8;
    QTest::addRow("font at lower limit, spacing at limit")
        << QByteArray("fontSize=8\nlineSpacing=0.1\n") << 8 << 0.1 << 32 << 8;
    QTest::addRow("spacing below limit, negative margins")
        << QByteArray("lineSpacing=0.05\nhorizontalMargin=-5\nverticalMargin=-5\n") << 16 << 0.1
        << 0 << 0;
    QTest::addRow("negative spacing") << QByteArray("lineSpacing=-2\n") << 16 << 0.1 << 32 << 8;
    // Unreadable text gives the lower limits (8, 0.1, 0, 0), not the defaults. "12px" counts as
    // unreadable too.
    QTest::addRow("not numbers") << QByteArray("fontSize=big\nlineSpacing=wide\n"
                                               "horizontalMargin=x\nverticalMargin=12px\n")
                                 << 8 << 0.1 << 0 << 0;
    // Both nan and inf load as the lower spacing limit 0.1. inf is not raised to any upper value.
    QTest::addRow("spacing nan") << QByteArray("lineSpacing=nan\n") << 16 << 0.1 << 32 << 8;
    QTest::addRow("spacing inf") << QByteArray("lineSpacing=inf\n") << 16 << 0.1 << 32 << 8;
    // An empty value is handled like unreadable text, giving the lower limits.
    QTest::addRow("empty values") << QByteArray("fontSize=\nlineSpacing=\n") << 8 << 0.1 << 32 << 8;
    QTest::addRow("group absent") << QByteArray() << 16 << 1.0 << 32 << 8;
}

void tst_ReadingState::preferencesClampedOnLoad()
{
    QFETCH(QByteArray, reading);
    QFETCH(int, fontSize);
    QFETCH(double, lineSpacing);
    QFETCH(int, horizontalMargin);
    QFETCH(int, verticalMargin);

    SettingsTestFile file;
    // An empty row writes only the [General] header, so "group absent" has no [reading] section at
    // all. version=4 is always written because a file of another version loads empty under the
    // store's version rule.
    file.write(
        "[General]\nversion=4\n\n" + (reading.isEmpty() ? reading : "[reading]\n" + reading));
    Session session(file);
    QCOMPARE(session.preferences.fontSize(), fontSize);
    QCOMPARE(session.preferences.lineSpacing(), lineSpacing);
    QCOMPARE(session.preferences.horizontalMargin(), horizontalMargin);
    QCOMPARE(session.preferences.verticalMargin(), verticalMargin);
}

// UiState keeps what it loads without checks: an unknown theme name, a colour key it does not
// know, and window sizes of 0 or 99999 all come back as written.
void tst_ReadingState::uiStateLoadedAsStored()
{
    SettingsTestFile file;
    file.write("[General]\nversion=4\n\n"
               "[ui]\nthemeName=nonsense\nlastPage=history\nsidebarOpen=true\n"
               "barsVisible=false\nlastFilePath=/books/Ünïcode book.epub\n\n"
               "[customTheme]\nsurface=#112233\nnotAColourKey=whatever\n\n"
               "[window]\nwidth=0\nheight=99999\nx=-20\ny=abc\n");
    Session session(file);
    const UiState &ui = session.ui;
    QCOMPARE(ui.themeName(), QStringLiteral("nonsense"));
    QCOMPARE(ui.lastPage(), QStringLiteral("history"));
    QCOMPARE(ui.sidebarOpen(), true);
    QCOMPARE(ui.barsVisible(), false);
    QCOMPARE(ui.lastFilePath(), QString::fromUtf8("/books/Ünïcode book.epub"));
    const QVariantMap colours {
        {"surface", QStringLiteral("#112233")}, {"notAColourKey", QStringLiteral("whatever")}};
    QCOMPARE(ui.customThemeColors(), colours);
    QCOMPARE(ui.windowWidth(), 0);
    QCOMPARE(ui.windowHeight(), 99999);
    QCOMPARE(ui.windowX(), -20);
    // An unreadable y gives 0, not the default of -1 that a missing key gives.
    QCOMPARE(ui.windowY(), 0);
}

void tst_ReadingState::defaultsWithoutFile()
{
    SettingsTestFile file;
    Session session(file);
    QCOMPARE(session.preferences.fontSize(), 16);
    QCOMPARE(session.preferences.lineSpacing(), 1.0);
    QCOMPARE(session.preferences.horizontalMargin(), 32);
    QCOMPARE(session.preferences.verticalMargin(), 8);
    const UiState &ui = session.ui;
    QCOMPARE(ui.themeName(), QStringLiteral("dark"));
    QCOMPARE(ui.lastPage(), QStringLiteral("starter"));
    QCOMPARE(ui.sidebarOpen(), false);
    QCOMPARE(ui.barsVisible(), true);
    QCOMPARE(ui.lastFilePath(), QString());
    QCOMPARE(ui.customThemeColors(), QVariantMap());
    QCOMPARE(ui.windowWidth(), 1024);
    QCOMPARE(ui.windowHeight(), 768);
    QCOMPARE(ui.windowX(), -1);
    QCOMPARE(ui.windowY(), -1);
}

// sameAsDefault equals what a Session over an empty file loads, so writing it must emit nothing.
// newValue is often out of range, such as fontSize 100 or windowHeight -3, and is read back
// unchanged because setters do not clamp.
void tst_ReadingState::setterSignalsOnlyOnChange_data()
{
    QTest::addColumn<bool>("onPreferences");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("sameAsDefault"); // equal to the default: no signal
    QTest::addColumn<QVariant>("newValue"); // stored unclamped, one signal

    QTest::addRow("fontSize") << true << QByteArray("fontSize") << QVariant(16) << QVariant(100);
    // 1.0 + 1e-13 must count as equal to the default 1.0, so the setter compares doubles with a
    // tolerance, not exactly.
    QTest::addRow("lineSpacing, fuzzy")
        << true << QByteArray("lineSpacing") << QVariant(1.0 + 1e-13) << QVariant(0.01);
    QTest::addRow("horizontalMargin")
        << true << QByteArray("horizontalMargin") << QVariant(32) << QVariant(-5);
    QTest::addRow("verticalMargin")
        << true << QByteArray("verticalMargin") << QVariant(8) << QVariant(-1);
    QTest::addRow("themeName") << false << QByteArray("themeName") << QVariant("dark")
                               << QVariant("");
    QTest::addRow("lastPage") << false << QByteArray("lastPage") << QVariant("starter")
                              << QVariant("history");
    QTest::addRow("sidebarOpen") << false << QByteArray("sidebarOpen") << QVariant(false)
                                 << QVariant(true);
    QTest::addRow("barsVisible") << false << QByteArray("barsVisible") << QVariant(true)
                                 << QVariant(false);
    QTest::addRow("lastFilePath") << false << QByteArray("lastFilePath") << QVariant(QString())
                                  << QVariant("/b/a.epub");
    QTest::addRow("customThemeColors")
        << false << QByteArray("customThemeColors") << QVariant(QVariantMap())
        << QVariant(QVariantMap {{"surface", "#010203"}});
    QTest::addRow("windowWidth") << false << QByteArray("windowWidth") << QVariant(1024)
                                 << QVariant(0);
    QTest::addRow("windowHeight") << false << QByteArray("windowHeight") << QVariant(768)
                                  << QVariant(-3);
    QTest::addRow("windowX") << false << QByteArray("windowX") << QVariant(-1) << QVariant(-20000);
    QTest::addRow("windowY") << false << QByteArray("windowY") << QVariant(-1) << QVariant(5);
}

// Drives each property through the meta-object, as QML does.
void tst_ReadingState::setterSignalsOnlyOnChange()
{
    QFETCH(bool, onPreferences);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, sameAsDefault);
    QFETCH(QVariant, newValue);

    SettingsTestFile file;
    Session session(file);
    // The cast gives both branches of the conditional the type QObject *.
    QObject *object = onPreferences ? static_cast<QObject *>(&session.preferences) : &session.ui;
    const QMetaObject *meta = object->metaObject();
    // An unknown name makes indexOfProperty return -1; the property at -1 is invalid, and the
    // check below catches it.
    const QMetaProperty prop = meta->property(meta->indexOfProperty(property.constData()));
    QVERIFY(prop.isValid() && prop.isWritable() && prop.isFinal() && prop.hasNotifySignal());
    QCOMPARE(prop.notifySignal().name(), property + "Changed");

    QSignalSpy spy(object, prop.notifySignal());
    // write reports success even when the value does not change; only the spy tells the two cases
    // apart.
    QVERIFY(prop.write(object, sameAsDefault));
    QCOMPARE(spy.count(), 0);
    QVERIFY(prop.write(object, newValue));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(prop.read(object), newValue);
    // Writing the now-current value again must not add a second signal.
    QVERIFY(prop.write(object, newValue));
    QCOMPARE(spy.count(), 1);
}

void tst_ReadingState::saveRoundTrip()
{
    SettingsTestFile file;
    const QVariantMap colours {{"surface", "#101010"}, {"readingText", "#80ffeedd"}};
    {
        Session session(file);
        // Out-of-range values go into the file as set and are clamped only at the next load: 100
        // comes back as 72 and -4 as 0.
        session.preferences.setFontSize(100);
        session.preferences.setLineSpacing(1.25);
        session.preferences.setHorizontalMargin(0);
        session.preferences.setVerticalMargin(-4);
        session.preferences.save();
        session.ui.setThemeName("custom");
        session.ui.setLastPage("reader");
        session.ui.setSidebarOpen(true);
        session.ui.setBarsVisible(false);
        session.ui.setLastFilePath("/b/x y.fb2");
        session.ui.setCustomThemeColors(colours);
        session.ui.setWindowWidth(800);
        session.ui.setWindowHeight(600);
        session.ui.setWindowX(-20);
        session.ui.setWindowY(40);
        session.ui.save();
    }

    // The file holds exactly these keys, with values as written.
    auto raw = file.open();
    const auto group = [&](const QString &name) {
        raw->beginGroup(name);
        QVariantMap values;
        for (const QString &key : raw->childKeys())
            values.insert(key, raw->value(key).toString());
        raw->endGroup();
        return values;
    };
    QCOMPARE(group("reading"),
        (QVariantMap {{"fontSize", "100"}, {"lineSpacing", "1.25"}, {"horizontalMargin", "0"},
            {"verticalMargin", "-4"}}));
    QCOMPARE(group("ui"),
        (QVariantMap {{"themeName", "custom"}, {"lastPage", "reader"}, {"sidebarOpen", "true"},
            {"barsVisible", "false"}, {"lastFilePath", "/b/x y.fb2"}}));
    QCOMPARE(group("customTheme"), colours);
    QCOMPARE(group("window"),
        (QVariantMap {{"width", "800"}, {"height", "600"}, {"x", "-20"}, {"y", "40"}}));
    // Any group beyond these four, or any missing one, fails the test. Top-level keys such as
    // version are not groups, so they are not listed.
    QCOMPARE(sorted(raw->childGroups()), (QStringList {"customTheme", "reading", "ui", "window"}));

    // The next start: preferences clamped, UI state as stored.
    Session next(file);
    QCOMPARE(next.preferences.fontSize(), 72);
    QCOMPARE(next.preferences.lineSpacing(), 1.25);
    QCOMPARE(next.preferences.horizontalMargin(), 0);
    QCOMPARE(next.preferences.verticalMargin(), 0);
    QCOMPARE(next.ui.themeName(), QStringLiteral("custom"));
    QCOMPARE(next.ui.lastPage(), QStringLiteral("reader"));
    QCOMPARE(next.ui.sidebarOpen(), true);
    QCOMPARE(next.ui.barsVisible(), false);
    QCOMPARE(next.ui.lastFilePath(), QStringLiteral("/b/x y.fb2"));
    QCOMPARE(next.ui.customThemeColors(), colours);
    QCOMPARE(next.ui.windowWidth(), 800);
    QCOMPARE(next.ui.windowHeight(), 600);
    QCOMPARE(next.ui.windowX(), -20);
    QCOMPARE(next.ui.windowY(), 40);
}

void tst_ReadingState::emptyCustomThemeRemovesGroup()
{
    SettingsTestFile file;
    file.write("[General]\nversion=4\n\n[customTheme]\nsurface=#112233\nold=1\n");
    {
        Session session(file);
        QSignalSpy spy(&session.ui, &UiState::customThemeColorsChanged);
        // The map equals the one loaded from the file, where "1" was read as text, so no signal is
        // sent.
        session.ui.setCustomThemeColors({{"surface", "#112233"}, {"old", "1"}});
        QCOMPARE(spy.count(), 0);
        session.ui.setCustomThemeColors({{"surface", "#112233"}, {"old", "1"}, {"more", "2"}});
        QCOMPARE(spy.count(), 1);
        // Saving an empty map must remove the whole [customTheme] section, not leave an empty
        // header; the raw text check below shows this.
        session.ui.setCustomThemeColors({});
        session.ui.save();
    }
    QVERIFY(!file.text().contains("[customTheme]"));
    Session next(file);
    QCOMPARE(next.ui.customThemeColors(), QVariantMap());
}

void tst_ReadingState::twoInstancesKeepEachOthersChanges_data()
{
    QTest::addColumn<bool>("fontInstanceQuitsFirst");
    QTest::addRow("font size instance quits first") << true;
    QTest::addRow("window instance quits first") << false;
}

// Two instances over one file, saving as the program does: everything at
// each change, and again at quit. One sets the font size, the other moves
// and resizes the window; whichever quits last, the file keeps both.
void tst_ReadingState::twoInstancesKeepEachOthersChanges()
{
    QFETCH(bool, fontInstanceQuitsFirst);

    SettingsTestFile file;
    // Each instance loads fontSize 18, width 900 and x 10 from here. A save that blindly wrote
    // back everything an instance loaded would restore these stale values over the other
    // instance's change.
    file.write("[General]\nversion=4\n\n[reading]\nfontSize=18\n\n[window]\nwidth=900\nx=10\n");
    Session fonts(file);
    Session window(file);
    // flush returns true only when the write to the file succeeds.
    const auto saveAll = [](Session &session) {
        session.preferences.save();
        session.ui.save();
        QVERIFY(session.state.flush());
    };

    fonts.preferences.setFontSize(24);
    saveAll(fonts);
    window.ui.setWindowX(300);
    window.ui.setWindowWidth(1200);
    saveAll(window);
    // The quit-time saves run in the order the row picks; the final save must not overwrite the
    // other instance's change with the value it loaded at start.
    saveAll(fontInstanceQuitsFirst ? fonts : window);
    saveAll(fontInstanceQuitsFirst ? window : fonts);

    Session next(file);
    QCOMPARE(next.preferences.fontSize(), 24);
    QCOMPARE(next.ui.windowX(), 300);
    QCOMPARE(next.ui.windowWidth(), 1200);
    // lineSpacing was never stored or changed, so it must stay at its default of 1.0.
    QCOMPARE(next.preferences.lineSpacing(), 1.0);
}

void tst_ReadingState::windowGeometryKeptWhole_data()
{
    QTest::addColumn<bool>("movedQuitsLast");
    QTest::addRow("the moved window quits last") << true;
    QTest::addRow("the resized window quits last") << false;
}

// Two windows, one moved and one resized: the file keeps the place and size
// of the one saved last, never the place of one with the size of the other.
void tst_ReadingState::windowGeometryKeptWhole()
{
    QFETCH(bool, movedQuitsLast);

    SettingsTestFile file;
    // Both instances start from the rectangle (10, 20, 900, 700).
    file.write("[General]\nversion=4\n\n[window]\nwidth=900\nheight=700\nx=10\ny=20\n");
    Session moved(file);
    Session resized(file);
    moved.ui.setWindowX(300);
    moved.ui.setWindowY(40);
    resized.ui.setWindowWidth(1200);
    resized.ui.setWindowHeight(800);
    // Only the order of the saves differs between the rows; the changes themselves are the same.
    Session &first = movedQuitsLast ? resized : moved;
    Session &last = movedQuitsLast ? moved : resized;
    first.ui.save();
    QVERIFY(first.state.flush());
    last.ui.save();
    QVERIFY(last.state.flush());

    Session next(file);
    // With the moved window saved last, the expected rectangle is (300, 40, 900, 700): its new
    // place with the size it loaded. A mix such as (300, 40, 1200, 800) would fail this check.
    QCOMPARE(
        QRect(next.ui.windowX(), next.ui.windowY(), next.ui.windowWidth(), next.ui.windowHeight()),
        movedQuitsLast ? QRect(300, 40, 900, 700) : QRect(10, 20, 1200, 800));
}

// Runs the tests with a QCoreApplication, so signals, timers and QSignalSpy work without a GUI.
QTEST_GUILESS_MAIN(tst_ReadingState)
#include "tst_readingstate.moc"
