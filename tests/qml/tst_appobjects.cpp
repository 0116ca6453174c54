/*
 * Checks the builder of the core objects. It checks where the settings file lives and that
 * building and installing write nothing but the version. It checks what an engine sees after
 * installInto, that custom colours are stored as text, and the icon font and window icon
 * resources. Every test works on its own settings file inside one temporary folder shared by the
 * class.
 */
#include "AppObjects.h"
#include "CoreSingletons.h"
#include "ReadingPreferences.h"
#include "UiState.h"

#include <QFile>
#include <QFontDatabase>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRawFont>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The builder the program, the QML tests and the screenshot tool share.
class TestAppObjects : public QObject
{
    Q_OBJECT

private slots:
    void defaultSettingsFileIsWhereQSettingsKeepsIt();
    void buildingWritesNothingButTheVersion();
    void loadsWhatTheFileHolds();
    void installsSingletonsContextAndProviders();
    void customColoursReachTheFileAsText();
    void iconFontDrawsEveryInterfaceGlyph_data();
    void iconFontDrawsEveryInterfaceGlyph();
    void iconFontCloseGlyphIsAnX();
    void windowIconHasEverySize();

private:
    // An unreadable file gives empty bytes, so the comparisons fail instead of the test stopping.
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A QML object that runs `body` against the module in `engine`.
    static std::unique_ptr<QObject> createQml(QQmlEngine &engine, const QByteArray &body)
    {
        QQmlComponent component(&engine);
        // Wraps the body in a QtObject that imports the module. The URL only names the component
        // in error messages.
        component.setData("import QtQuick\nimport Veloran\nQtObject {\n" + body + "\n}\n",
            QUrl(QStringLiteral("qrc:/test/Probe.qml")));
        std::unique_ptr<QObject> object(component.create());
        // On a load error the component's errors are logged and a null object is returned, which
        // the caller's QVERIFY catches.
        if (!object)
            qWarning().noquote() << component.errorString();
        return object;
    }

    // Shared by all tests, which is why each test picks its own file name.
    QTemporaryDir m_dir;
};

// The user's file is named without a QSettings object (which would parse it
// whole and keep that copy), but it must be the file QSettings names. (The
// whole-application tests start the program with a config home of their
// own: QSettings takes its folders once per process.)
void TestAppObjects::defaultSettingsFileIsWhereQSettingsKeepsIt()
{
    AppObjects::configureApplication();
    // Built after configureApplication, so the organisation and application names it reads are the
    // ones the program uses.
    const QSettings settings(QSettings::IniFormat, QSettings::UserScope,
        QCoreApplication::organizationName(), QCoreApplication::applicationName());
    QCOMPARE(AppObjects::defaultSettingsPath(), settings.fileName());
}

void TestAppObjects::buildingWritesNothingButTheVersion()
{
    const QString path = m_dir.filePath(QStringLiteral("fresh.ini"));
    {
        AppObjects objects(AppObjects::isolated(path));
        QQmlEngine engine;
        objects.installInto(engine);
    }
    // Trimmed so a trailing newline does not matter. Any other key in the file fails this.
    QCOMPARE(readFile(path).trimmed(), QByteArray("[General]\nversion=4"));
}

void TestAppObjects::loadsWhatTheFileHolds()
{
    const QString path = m_dir.filePath(QStringLiteral("stored.ini"));
    // One key in each section the builder reads: custom theme, reading and ui.
    const QByteArray stored = "[General]\nversion=4\n\n[customTheme]\nsurface=#112233\n\n"
                              "[reading]\nfontSize=20\n\n[ui]\nthemeName=light\n";
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(stored);
    }
    {
        AppObjects objects(AppObjects::isolated(path));
        QCOMPARE(objects.uiState().themeName(), QStringLiteral("light"));
        QCOMPARE(objects.uiState().customThemeColors().value(QStringLiteral("surface")).toString(),
            QStringLiteral("#112233"));
        QCOMPARE(objects.readingPreferences().fontSize(), 20);
        QQmlEngine engine;
        objects.installInto(engine);
    }
    // Compared byte for byte: loading and installing must not rewrite, reorder or add anything.
    QCOMPARE(readFile(path), stored);
}

void TestAppObjects::installsSingletonsContextAndProviders()
{
    // Kept on the heap so the builder can be destroyed after the engine, and the singleton
    // instances checked after that.
    auto objects = std::make_unique<AppObjects>(
        AppObjects::isolated(m_dir.filePath(QStringLiteral("install.ini"))));
    {
        QQmlEngine engine;
        objects->installInto(engine);
        const auto probe = createQml(engine,
            "property QtObject ui: UiState\n"
            "property QtObject prefs: ReadingPreferences\n"
            "property QtObject uiContext: uiState\n"
            "property QtObject prefsContext: readingPreferences\n"
            "property bool debug: isDebugBuild\n"
            "property QtObject book: Book\n"
            "property QtObject model: ReadingModel\n"
            "property QtObject history: HistoryModel\n"
            "property QtObject bookContext: book\n"
            "property QtObject modelContext: readingModel\n"
            "property QtObject historyContext: historyModel\n"
            "property string version: AppInfo.version\n"
            "property bool infoDebug: AppInfo.isDebugBuild\n");
        QVERIFY(probe);
        // Each object must be reachable both as a singleton and as a context property, and both
        // routes must give the same instance.
        const std::pair<const char *, QObject *> expected[] = {
            {"ui", &objects->uiState()},
            {"prefs", &objects->readingPreferences()},
            {"uiContext", &objects->uiState()},
            {"prefsContext", &objects->readingPreferences()},
            {"book", &objects->book()},
            {"model", &objects->readingModel()},
            {"history", &objects->history()},
            {"bookContext", &objects->book()},
            {"modelContext", &objects->readingModel()},
            {"historyContext", &objects->history()},
        };
        // The property name is the failure message, so a failure shows which route broke.
        for (const auto &[name, object] : expected)
            QVERIFY2(probe->property(name).value<QObject *>() == object, name);
        QCOMPARE(probe->property("debug").toBool(), false);
        QCOMPARE(probe->property("infoDebug").toBool(), false);
        QCOMPARE(probe->property("version").toString(), QStringLiteral("0.1.4"));
        // Each of these ids needs an image provider registered on the engine.
        for (const char *id : {"fileicon", "web", "cbz", "cbr", "dir", "epub", "fb2"})
            QVERIFY2(engine.imageProvider(QString::fromLatin1(id)), id);
        QVERIFY(QFontDatabase::families().contains(QStringLiteral("Material Icons Outlined")));
    }
    // The engine never owns the singletons; the builder clears them when it goes.
    QCOMPARE(UiStateQmlSingleton::s_instance, &objects->uiState());
    // Destroying the builder must null every singleton instance, not just the one checked above.
    objects.reset();
    QCOMPARE(UiStateQmlSingleton::s_instance, nullptr);
    QCOMPARE(ReadingPreferencesQmlSingleton::s_instance, nullptr);
    QCOMPARE(BookQmlSingleton::s_instance, nullptr);
    QCOMPARE(ReadingModelQmlSingleton::s_instance, nullptr);
    QCOMPARE(HistoryModelQmlSingleton::s_instance, nullptr);
}

// Applied in one run, the custom colours come back in the next as the same
// colours: the file holds colour texts, not opaque variants.
void TestAppObjects::customColoursReachTheFileAsText()
{
    const QString path = m_dir.filePath(QStringLiteral("colours.ini"));
    {
        AppObjects objects(AppObjects::isolated(path));
        QQmlEngine engine;
        objects.installInto(engine);
        const auto probe = createQml(engine,
            "Component.onCompleted: {\n"
            "    ThemeManager.customTheme.surface = Qt.rgba(1, 0, 0, 0.5);\n"
            "    ThemeManager.applyCustomColors();\n"
            "}\n");
        QVERIFY(probe);
        objects.uiState().save();
    }
    const QByteArray text = readFile(path);
    // In INI files QSettings marks values it cannot store as text with "@Variant". Its absence
    // shows the colours went in as strings.
    QVERIFY2(!text.contains("@Variant"), text.constData());
    // Hex is alpha first: 0.5 of 255 rounds to 0x80, then ff red and zero green and blue. The file
    // also holds colours the probe never touched.
    QVERIFY2(text.contains("\nsurface=#80ff0000\n"), text.constData());
    QVERIFY2(text.contains("\ndivider=#1fffffff\n"), text.constData());
    QVERIFY2(text.contains("\nbackgroundDeepest=#010620\n"), text.constData());

    // A second builder over the same file stands for the next run. The colour must come back as
    // the same ARGB text.
    AppObjects objects(AppObjects::isolated(path));
    QQmlEngine engine;
    objects.installInto(engine);
    const auto probe = createQml(engine,
        "property string surface\n"
        "Component.onCompleted: {\n"
        "    ThemeManager.loadCustomColors(UiState.customThemeColors);\n"
        "    surface = String(ThemeManager.customTheme.surface);\n"
        "}\n");
    QVERIFY(probe);
    QCOMPARE(probe->property("surface").toString(), QStringLiteral("#80ff0000"));
}

void TestAppObjects::iconFontDrawsEveryInterfaceGlyph_data()
{
    // One data row per code point, named by its hex value, so a failure names the glyph.
    QTest::addColumn<char32_t>("codePoint");
    // Every glyph the interface shows.
    for (char32_t codePoint : {0xE02F, 0xE30A, 0xE3A6, 0xE3A9, 0xE3C9, 0xE40A, 0xE5CB, 0xE5CD,
             0xE5DC, 0xE863, 0xE865, 0xE872, 0xE8B8, 0xE923})
        QTest::addRow("U+%04X", unsigned(codePoint)) << codePoint;
}

void TestAppObjects::iconFontDrawsEveryInterfaceGlyph()
{
    QFETCH(char32_t, codePoint);
    // The family only exists once the font is loaded, so loading must succeed first.
    QVERIFY(AppObjects::loadIconFont());
    QFont font(QStringLiteral("Material Icons Outlined"));
    font.setPixelSize(48);
    const QRawFont raw = QRawFont::fromFont(font);
    // Checking the family shows the raw font is the icon font and not a fallback the font database
    // chose.
    QCOMPARE(raw.familyName(), QStringLiteral("Material Icons Outlined"));
    const QList<quint32> glyphs = raw.glyphIndexesForString(QString::fromUcs4(&codePoint, 1));
    QCOMPARE(glyphs.size(), 1);
    // Glyph index 0 is the font's missing-glyph shape, so a non-zero index means the code point is
    // really in the font.
    QVERIFY(glyphs.first() != 0);
    // Glyph paths put the baseline at y = 0 with y growing downward, so a glyph inside its 48 px
    // em square lies in x 0..48 and y -48..0. Above 8 px means wider and taller than a sixth of
    // the em.
    const QRectF bounds = raw.pathForGlyph(glyphs.first()).boundingRect();
    // An icon covers a good part of its one-em square and stays inside it.
    QVERIFY2(bounds.width() > 8 && bounds.height() > 8, qPrintable(QDebug::toString(bounds)));
    QVERIFY(
        bounds.left() >= 0 && bounds.right() <= 48 && bounds.top() >= -48 && bounds.bottom() <= 0);
}

// U+E5CD is "close": the same shape mirrored left to right and top to bottom.
void TestAppObjects::iconFontCloseGlyphIsAnX()
{
    QVERIFY(AppObjects::loadIconFont());
    // White image, black glyph drawn centred in the full 48 by 48 square.
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("Material Icons Outlined"));
    font.setPixelSize(48);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(0, 0, 48, 48), Qt::AlignCenter, QString(QChar(0xE5CD)));
    painter.end();
    int ink = 0;
    int asymmetric = 0;
    // Mirroring both ways is a half turn, which leaves an X over itself. A pixel counts as ink
    // when its grey is below 128.
    const QImage mirrored = image.mirrored(true, true);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 48; ++x) {
            const bool inked = qGray(image.pixel(x, y)) < 128;
            ink += inked;
            asymmetric += inked != (qGray(mirrored.pixel(x, y)) < 128);
        }
    }
    // At least 100 ink pixels, and mismatches under a tenth of them. For example, with 400 ink
    // pixels at most 39 may differ from the mirrored image.
    QVERIFY2(ink > 100, qPrintable(QString::number(ink)));
    QVERIFY2(
        asymmetric * 10 < ink, qPrintable(QStringLiteral("%1 of %2").arg(asymmetric).arg(ink)));
}

// Each size is a picture of its own in the resources, not one scaled.
void TestAppObjects::windowIconHasEverySize()
{
    const QIcon icon = AppObjects::windowIcon();
    const QList<QSize> sizes {QSize(16, 16), QSize(32, 32), QSize(48, 48), QSize(64, 64),
        QSize(128, 128), QSize(256, 256), QSize(512, 512)};
    // The list must match exactly, in this order, so an extra or missing size fails.
    QCOMPARE(icon.availableSizes(), sizes);
    for (const QSize &size : sizes) {
        // Each size is loaded straight from its own resource path, not taken from the icon.
        const QImage image(QStringLiteral(":/Veloran/packaging/icons/%1x%2/veloran-qt.png")
                               .arg(size.width())
                               .arg(size.height()));
        QCOMPARE(image.size(), size);
        // Opaque in the middle, transparent in the corners: a rounded tile.
        QCOMPARE(qAlpha(image.pixel(size.width() / 2, size.height() / 2)), 255);
        // The top-left corner must be fully transparent.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    }
}

QTEST_MAIN(TestAppObjects)
#include "tst_appobjects.moc"
