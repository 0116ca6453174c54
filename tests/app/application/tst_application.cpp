// The whole program, one process per scenario. The test runs its own
// executable again as the program: with VELORAN_TEST_SCENARIO set, main()
// calls qMain with a start-up hook that drives the window's objects through
// the scenario and quits (or dies). Each run gets empty configuration, cache
// and runtime folders; the checks read its standard output and its settings
// file.

#include "../SettingsTestFile.h"
#include "AppCoordinator.h"
#include "AppObjects.h"
#include "Application.h"
#include "ApplicationDriver.h"
#include "Book.h"
#include "BookFixtures.h"
#include "CostlyRowBooks.h"
#include "FileFixture.h"
#include "HeldDecoder.h"
#include "HistoryModel.h"
#include "ReadingModel.h"
#include "ReadingPreferences.h"
#include "RowShapes.h"
#include "TestSupport.h"
#include "UiState.h"
#include "ZipFixture.h"

#include <QColor>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

namespace {

using ApplicationDriver::kDocumentVariable;
using ApplicationDriver::kScenarioVariable;

// --- The test's side -----------------------------------------------------

const QRegularExpression kLogLine(QStringLiteral(
    R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[(DEBUG|INFO|WARNING|CRITICAL|FATAL)\] \S)"));

// Private configuration, cache and runtime folders, as a new user has.
class Profile
{
public:
    Profile()
    {
        QVERIFY(m_dir.isValid());
        for (const char *folder : {"config", "cache", "runtime", "scratch"})
            QVERIFY(QDir(m_dir.path()).mkpath(QString::fromLatin1(folder)));
        QFile::setPermissions(m_dir.filePath(QStringLiteral("runtime")),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QString folder(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    QString settingsPath() const
    {
        return folder("config") + QStringLiteral("/Veloran/Veloran.ini");
    }

    void writeSettings(const QByteArray &ini) const
    {
        QVERIFY(QDir().mkpath(QFileInfo(settingsPath()).absolutePath()));
        QFile file(settingsPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(ini), ini.size());
    }

    // The settings file as the run left it.
    std::unique_ptr<QSettings> settings() const
    {
        return SettingsTestFile::snapshot(settingsPath(), folder("scratch"));
    }

private:
    QTemporaryDir m_dir;
};

struct Run
{
    bool finished = false;
    QProcess::ExitStatus status = QProcess::NormalExit;
    int exitCode = 0;
    QStringList lines;
    QString errors;

    bool crashed() const { return status == QProcess::CrashExit; }
    // The first output line that matches, with its captures; no match: invalid.
    QRegularExpressionMatch find(const QString &pattern) const
    {
        const QRegularExpression expression(pattern);
        for (const QString &line : lines) {
            const QRegularExpressionMatch match = expression.match(line);
            if (match.hasMatch())
                return match;
        }
        return {};
    }
    QString output() const { return lines.join(QLatin1Char('\n')) + QLatin1Char('\n') + errors; }
    // Whether a line ends with `text`.
    bool ends(const QString &text) const
    {
        return find(QRegularExpression::escape(text) + QLatin1Char('$')).hasMatch();
    }
};

// Starts the program in `profile` on `scenario`; the run's folder is the
// profile's scratch folder unless `workingFolder` is given.
void startProgram(QProcess &process, const Profile &profile, const char *scenario,
    const QStringList &arguments, const QString &workingFolder = QString(),
    const QString &document = QString())
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kScenarioVariable), QString::fromLatin1(scenario));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), profile.folder("config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), profile.folder("cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), profile.folder("runtime"));
    environment.remove(QString::fromLatin1(kDocumentVariable));
    if (!document.isEmpty())
        environment.insert(QString::fromLatin1(kDocumentVariable), document);

    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(
        workingFolder.isEmpty() ? profile.folder("scratch") : workingFolder);
    process.start(QCoreApplication::applicationFilePath(), arguments);
}

Run runProgram(const Profile &profile, const char *scenario, const QStringList &arguments,
    const QString &workingFolder = QString(), const QString &document = QString())
{
    QProcess process;
    startProgram(process, profile, scenario, arguments, workingFolder, document);
    Run run;
    // A hang guard only: a scenario waits on conditions, never on the clock,
    // and gives up on a step past its patience.
    run.finished = process.waitForFinished(ApplicationDriver::kPatienceMs + 120000);
    if (!run.finished)
        process.kill();
    run.status = process.exitStatus();
    run.exitCode = process.exitCode();
    run.lines = QString::fromUtf8(process.readAllStandardOutput())
                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// A program started in the background, until it has written `line` (or
// ended): whether it has. What it wrote is added to `output`.
bool waitForLine(QProcess &process, QByteArray &output, const QByteArray &line)
{
    return QTest::qWaitFor(
               [&] {
                   process.waitForReadyRead(100);
                   output += process.readAllStandardOutput();
                   return output.contains(line) || process.state() == QProcess::NotRunning;
               },
               ApplicationDriver::kPatienceMs)
        && output.contains(line);
}

// Starts the program on a scenario that reads `book` until told to go on,
// and waits until it reads; whether it does.
bool startReading(QProcess &process, QByteArray &output, const Profile &profile,
    const char *scenario, const QString &book)
{
    startProgram(process, profile, scenario, {book});
    return waitForLine(process, output, "Reading until told");
}

// Tells a program on "read-until-told" or "move-window-when-told" to go on,
// and waits for it to end cleanly.
bool tellAndWait(QProcess &process, QByteArray &output, const Profile &profile)
{
    if (!FileFixture::write(profile.folder("scratch") + QStringLiteral("/quit-now"), ""))
        return false;
    const bool ended = process.waitForFinished(ApplicationDriver::kPatienceMs);
    output += process.readAllStandardOutput();
    return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A history of `paths` in the profile, the first opened last, each a
// minute before the one above it; then `olderBooks` older books that are not
// there, each with a reading position, as a long reader's file has.
void writeHistory(const Profile &profile, const QStringList &paths, int olderBooks = 0)
{
    QByteArray ini = "[General]\nversion=4\n\n[history]\n";
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < paths.size() + olderBooks; ++i) {
        const QByteArray item = QByteArray::number(i + 1) + "\\";
        const QByteArray path = i < paths.size()
            ? paths.at(i).toUtf8()
            : "/nowhere/Some Author/Book number " + QByteArray::number(i) + ".epub";
        ini += item + "filePath=" + path + "\n" + item
            + "lastOpened=" + now.addSecs(-60 * (i + 1)).toString(Qt::ISODate).toUtf8() + "\n"
            + item + "progress=0.25\n";
    }
    ini += "size=" + QByteArray::number(paths.size() + olderBooks) + "\n";
    if (olderBooks > 0) {
        ini += "\n[saved-progress]\n";
        for (int i = 0; i < olderBooks; ++i) {
            const QByteArray group
                = QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Md5).toHex()
                + "\\";
            ini += group + "chunkIndex=12\n" + group + "intraOffset=-3.5\n" + group
                + "mangaRTL=true\n" + group + "pageShift=true\n" + group + "progress=0.5\n" + group
                + "useBookColours=false\n";
        }
    }
    profile.writeSettings(ini);
}

QStringList historyPaths(QSettings &settings)
{
    QStringList paths;
    for (const auto &[path, progress] : SettingsTestFile::history(settings))
        paths.append(path);
    return paths;
}

// A run that ended by itself, cleanly, with code 0. The argument is taken
// once: given a call that starts the program, it starts it once.
#define VERIFY_CLEAN_EXIT(run)                                                                     \
    do {                                                                                           \
        const Run &checked = (run);                                                                \
        QVERIFY2(checked.finished && !checked.crashed(), qPrintable(checked.output()));            \
        QVERIFY2(checked.exitCode == 0, qPrintable(checked.output()));                             \
    } while (false)

// A settings group as the run left it, key by key.
QVariantMap group(QSettings &settings, const QString &name)
{
    QVariantMap values;
    settings.beginGroup(name);
    for (const QString &key : settings.childKeys())
        values.insert(key, settings.value(key));
    settings.endGroup();
    return values;
}

// A FictionBook whose one section holds one paragraph: `text` written
// `times` over, then "end".
bool writeOneParagraphBook(
    const QString &path, const char *title, const QByteArray &text, int times)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook "
               "xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\"><description><title-info>"
               "<book-title>");
    file.write(title);
    file.write("</book-title></title-info></description><body><section><p>");
    for (int i = 0; i < times; ++i) {
        if (file.write(text) != text.size())
            return false;
    }
    return file.write("end</p></section></body></FictionBook>\n") > 0 && file.flush();
}

// An EPUB of one chapter that opens on a picture, `picture` its bytes.
bool writePictureEpub(const QString &path, const QByteArray &picture)
{
    return ZipFixture::write(path,
        {{QStringLiteral("mimetype"), "application/epub+zip"},
            {QStringLiteral("META-INF/container.xml"),
                "<?xml version=\"1.0\"?><container version=\"1.0\" "
                "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
                "<rootfile full-path=\"content.opf\" "
                "media-type=\"application/oebps-package+xml\"/></rootfiles></container>"},
            {QStringLiteral("content.opf"),
                "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" "
                "version=\"3.0\" unique-identifier=\"id\"><metadata "
                "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Picture</dc:title>"
                "<dc:identifier id=\"id\">picture</dc:identifier></metadata><manifest>"
                "<item id=\"c\" href=\"c.xhtml\" media-type=\"application/xhtml+xml\"/>"
                "<item id=\"p\" href=\"picture.gif\" media-type=\"image/gif\"/></manifest>"
                "<spine><itemref idref=\"c\"/></spine></package>"},
            {QStringLiteral("c.xhtml"),
                "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
                "<title>c</title></head><body><p><img alt=\"\" src=\"picture.gif\"/></p>"
                "<p>Under the picture.</p></body></html>"},
            {QStringLiteral("picture.gif"), picture}},
        ZipFixture::Method::Deflated);
}

} // namespace

class tst_Application : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void freshProfile();
    void bookAsFirstArgument_data();
    void bookAsFirstArgument();
    void missingArgumentKeepsTheLastFile();
    void relativeArgumentStoredAbsolute();
    void otherSettingsVersionWipedBeforeLoading();
    void brokenMainDocument();
    void historySurvivesAKill();
    void quitDuringRelayout();
    void quitWhileLoading_data();
    void quitWhileLoading();
    void storedWindowGeometry_data();
    void storedWindowGeometry();
    void textBookThroughTheWindow();
    void imageBookThroughTheWindow();
    void brokenBookDismissed_data();
    void brokenBookDismissed();
    void pickedColourKeptAtQuit();
    void unappliedColourNotKept();
    void damagedArraySizeStillStarts();
    void damagedSettingsLineKeepsWhatFollows_data();
    void damagedSettingsLineKeepsWhatFollows();
    void longHistoryKeptWhole();
    void unwritableSettingsTold();
    void settingsNotBackedUpLeftAsTheyAre();
    void twoInstancesKeepBothHistoryRows();
    void historyProgressSurvivesAKill();
    void tallParagraphPagesAndResizes();
    void hugeParagraphKeepsMemoryAndWindow_data();
    void hugeParagraphKeepsMemoryAndWindow();
    void oneLineBookReadWithinItsSize();
    void removedHistoryRowSurvivesAKill_data();
    void removedHistoryRowSurvivesAKill();
    void historyRowRemovedInAnotherInstanceStaysRemoved();
    void twoInstancesKeepEachOthersSettings();
    void placeInsideLongParagraphRestored();
    void veryLongBookOpensWhole();
    void readingShowsNoEmptyRows_data();
    void readingShowsNoEmptyRows();
    void costlyRowKeepsTheWindowTurning_data();
    void costlyRowKeepsTheWindowTurning();
    void programKeepsItsNameAndEnvironment_data();
    void programKeepsItsNameAndEnvironment();
    void windowClosedDuringSlowOpen();
    void windowClosedDuringHeldRead_data();
    void windowClosedDuringHeldRead();

private:
    QString m_textBook;
    QString m_longTextBook;
    QString m_imageFolder;
    QString m_longImageFolder;
    QString m_bigBook;
    QTemporaryDir m_books;
};

void tst_Application::initTestCase()
{
    QVERIFY(m_books.isValid());
    m_textBook = m_books.filePath(QStringLiteral("small.txt"));
    QVERIFY(BookFixtures::writeTextBook(m_textBook, 40));
    m_imageFolder = m_books.filePath(QStringLiteral("pages"));
    QVERIFY(BookFixtures::writeImageFolder(m_imageFolder,
        {QSize(60, 80), QSize(60, 80), QSize(60, 80), QSize(60, 80), QSize(60, 80)}));
    m_longTextBook = m_books.filePath(QStringLiteral("long.txt"));
    QVERIFY(BookFixtures::writeTextBook(m_longTextBook, 400));
    m_longImageFolder = m_books.filePath(QStringLiteral("nine pages"));
    QVERIFY(BookFixtures::writeImageFolder(m_longImageFolder, QList<QSize>(9, QSize(60, 80))));
    // Long paragraphs, 4.9 MB: laying the whole book out takes a while.
    m_bigBook = m_books.filePath(QStringLiteral("big.txt"));
    QFile big(m_bigBook);
    QVERIFY(big.open(QIODevice::WriteOnly));
    for (int paragraph = 0; paragraph < 800; ++paragraph) {
        QStringList sentences;
        for (int i = 1; i <= 50; ++i)
            sentences.append(BookFixtures::paragraphText(paragraph * 50 + i));
        big.write(sentences.join(QLatin1Char(' ')).toUtf8() + "\n\n");
    }
}

void tst_Application::freshProfile()
{
    Profile profile;
    const Run run = runProgram(profile, "quit", {});
    VERIFY_CLEAN_EXIT(run);
    for (const QString &line : run.lines)
        QVERIFY2(kLogLine.match(line).hasMatch(), qPrintable(line));
    QVERIFY2(run.find(QStringLiteral(R"(\[INFO\] (\[[^]]+\] )?Rendering API: \w+)")).hasMatch(),
        qPrintable(run.output()));
    QVERIFY(run.lines.last().contains(QStringLiteral("[INFO] ")));
    QVERIFY(run.lines.last().endsWith(
        QStringLiteral("Settings saved to: \"") + profile.settingsPath() + QLatin1Char('"')));

    const auto settings = profile.settings();
    QCOMPARE(settings->value(QStringLiteral("version")).toInt(), 4);
    const std::pair<const char *, QVariant> defaults[] = {
        {"reading/fontSize", 16},
        {"reading/lineSpacing", 1.0},
        {"reading/horizontalMargin", 32},
        {"reading/verticalMargin", 8},
        {"ui/themeName", QStringLiteral("dark")},
        {"ui/lastPage", QStringLiteral("starter")},
        {"ui/lastFilePath", QString()},
        // A start without a book opens the drawer and shows the bars.
        {"ui/sidebarOpen", true},
        {"ui/barsVisible", true},
        {"window/width", 1024},
        {"window/height", 768},
    };
    for (const auto &[key, value] : defaults)
        QVERIFY2(settings->value(QString::fromLatin1(key)).toString() == value.toString(), key);
    // The system's place (-1) until the window has saved where it was put,
    // which a busy machine may let it do before the quit.
    const QRegularExpressionMatch window = run.find(QStringLiteral("Window at (-?\\d+),(-?\\d+)$"));
    QVERIFY2(window.hasMatch(), qPrintable(run.output()));
    const QPoint stored(settings->value(QStringLiteral("window/x")).toInt(),
        settings->value(QStringLiteral("window/y")).toInt());
    QVERIFY2(stored == QPoint(-1, -1)
            || stored == QPoint(window.captured(1).toInt(), window.captured(2).toInt()),
        qPrintable(window.captured(0)));
    QCOMPARE(SettingsTestFile::history(*settings).size(), 0);
}

void tst_Application::bookAsFirstArgument_data()
{
    QTest::addColumn<QString>("book");
    QTest::addColumn<double>("offset"); // restored with a page image book: always 0
    QTest::newRow("text book") << m_textBook << 7.5;
    QTest::newRow("image folder") << m_imageFolder << 0.0;
}

void tst_Application::bookAsFirstArgument()
{
    QFETCH(QString, book);
    QFETCH(double, offset);
    Profile profile;
    const Run first = runProgram(profile, "read-and-move", {book});
    VERIFY_CLEAN_EXIT(first);
    QVERIFY2(first.find(QStringLiteral("Restored ") + QRegularExpression::escape(book) + " at 0 ")
                 .hasMatch(),
        qPrintable(first.output()));
    const auto settings = profile.settings();
    QCOMPARE(settings->value(QStringLiteral("ui/lastFilePath")).toString(), book);
    using Rows = QList<std::pair<QString, double>>;
    QCOMPARE(SettingsTestFile::history(*settings), (Rows {{book, 0.5}}));

    // No argument: the book of the last run, where it was left.
    const Run second = runProgram(profile, "read", {});
    VERIFY_CLEAN_EXIT(second);
    const QRegularExpressionMatch restored
        = second.find(QStringLiteral("Restored (.*) at (\\d+) ([\\d.]+)$"));
    QVERIFY2(restored.hasMatch(), qPrintable(second.output()));
    QCOMPARE(restored.captured(1), book);
    QCOMPARE(restored.captured(2).toInt(), 2);
    QCOMPARE(restored.captured(3).toDouble(), offset);
}

void tst_Application::missingArgumentKeepsTheLastFile()
{
    Profile profile;
    VERIFY_CLEAN_EXIT(runProgram(profile, "read", {m_textBook}));
    const Run run = runProgram(profile, "read", {m_books.filePath(QStringLiteral("gone.txt"))});
    VERIFY_CLEAN_EXIT(run);
    QVERIFY2(
        run.find(QStringLiteral("Restored ") + QRegularExpression::escape(m_textBook)).hasMatch(),
        qPrintable(run.output()));
    QCOMPARE(profile.settings()->value(QStringLiteral("ui/lastFilePath")).toString(), m_textBook);
}

void tst_Application::relativeArgumentStoredAbsolute()
{
    Profile profile;
    const Run run = runProgram(profile, "read", {QStringLiteral("small.txt")}, m_books.path());
    VERIFY_CLEAN_EXIT(run);
    QVERIFY2(
        run.find(QStringLiteral("Restored ") + QRegularExpression::escape(m_textBook)).hasMatch(),
        qPrintable(run.output()));
    const auto settings = profile.settings();
    QCOMPARE(settings->value(QStringLiteral("ui/lastFilePath")).toString(), m_textBook);
    QCOMPARE(SettingsTestFile::history(*settings).value(0).first, m_textBook);
}

void tst_Application::otherSettingsVersionWipedBeforeLoading()
{
    Profile profile;
    const QByteArray old = "[General]\nversion=3\n\n[history]\n1\\filePath=" + m_textBook.toUtf8()
        + "\n1\\lastOpened=2026-01-01T10:00:00Z\n1\\progress=0.5\nsize=1\n\n"
          "[reading]\nfontSize=30\n";
    profile.writeSettings(old);
    const Run run = runProgram(profile, "quit", {});
    VERIFY_CLEAN_EXIT(run);
    QVERIFY2(run.find(QStringLiteral("At start: 0 history rows, font size 16$")).hasMatch(),
        qPrintable(run.output()));
    const auto settings = profile.settings();
    QCOMPARE(settings->value(QStringLiteral("version")).toInt(), 4);
    QCOMPARE(settings->value(QStringLiteral("reading/fontSize")).toInt(), 16);
    QCOMPARE(SettingsTestFile::history(*settings).size(), 0);
    QCOMPARE(SettingsTestFile::readFile(profile.settingsPath() + QStringLiteral(".bak")), old);
}

void tst_Application::brokenMainDocument()
{
    Profile profile;
    const QString document = profile.folder("scratch") + QStringLiteral("/Broken.qml");
    {
        QFile file(document);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("import QtQuick\nItem { noSuchProperty: 1 }\n");
    }
    const Run run = runProgram(profile, "quit", {}, QString(), document);
    QVERIFY2(run.finished && !run.crashed(), qPrintable(run.output()));
    QCOMPARE(run.exitCode, 255);
    QVERIFY2(!run.find(QStringLiteral("Rendering API:")).hasMatch(), qPrintable(run.output()));
    QVERIFY2(run.find(QStringLiteral("Settings saved to:")).hasMatch(), qPrintable(run.output()));
    const auto settings = profile.settings();
    QCOMPARE(settings->value(QStringLiteral("reading/fontSize")).toInt(), 16);
    QCOMPARE(settings->value(QStringLiteral("ui/themeName")).toString(), QStringLiteral("dark"));
}

void tst_Application::historySurvivesAKill()
{
#ifndef Q_OS_UNIX
    QSKIP("the run kills itself with SIGKILL");
#endif
    Profile profile;
    const Run run = runProgram(profile, "kill", {m_textBook});
    QVERIFY2(run.finished && run.crashed(), qPrintable(run.output()));
    QVERIFY(!run.find(QStringLiteral("Settings saved to:")).hasMatch());
    const auto settings = profile.settings();
    using Rows = QList<std::pair<QString, double>>;
    QCOMPARE(SettingsTestFile::history(*settings), (Rows {{m_textBook, 0.0}}));
    QCOMPARE(settings->value(QStringLiteral("reading/fontSize")).toInt(), 20);
    // The book open at the kill may be what killed the program: not reopened.
    QCOMPARE(settings->value(QStringLiteral("ui/lastFilePath")).toString(), QString());
}

void tst_Application::quitDuringRelayout()
{
    Profile profile;
    const Run run = runProgram(profile, "relayout", {m_bigBook});
    VERIFY_CLEAN_EXIT(run);
    QVERIFY2(run.find(QStringLiteral("Quitting during the relayout: yes")).hasMatch(),
        qPrintable(run.output()));
    // How fast is bench_shutdown's to say; here, only that it ends.
    QVERIFY2(
        run.find(QStringLiteral("Shut down in (\\d+) ms")).hasMatch(), qPrintable(run.output()));
    QCOMPARE(profile.settings()->value(QStringLiteral("ui/lastFilePath")).toString(), m_bigBook);
}

void tst_Application::quitWhileLoading_data()
{
    QTest::addColumn<QString>("book");
    QTest::newRow("text book") << m_bigBook;
    QTest::newRow("corpus EPUB") << TestSupport::corpusPath(
        QStringLiteral("epub/childrens-literature.epub"));
}

void tst_Application::quitWhileLoading()
{
    QFETCH(QString, book);
    if (!QFileInfo::exists(book))
        VELORAN_REQUIRE_CORPUS();
    Profile profile;
    const Run run = runProgram(profile, "quit-while-loading", {book});
    VERIFY_CLEAN_EXIT(run);
    QVERIFY2(run.find(QStringLiteral("Quitting while loading: yes")).hasMatch(),
        qPrintable(run.output()));
    QVERIFY(run.find(QStringLiteral("Settings saved to:")).hasMatch());
    // The book was not open yet at quit: the next start opens nothing.
    QCOMPARE(profile.settings()->value(QStringLiteral("ui/lastFilePath")).toString(), QString());
}

void tst_Application::storedWindowGeometry_data()
{
    QTest::addColumn<QByteArray>("stored"); // the group "window" as the file holds it
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("placeKept");
    QTest::newRow("fits") << QByteArray("width=640\nheight=480\nx=30\ny=40\n") << QSize(640, 480)
                          << true;
    QTest::newRow("unplugged screen")
        << QByteArray("width=640\nheight=480\nx=5000\ny=40\n") << QSize(640, 480) << false;
    QTest::newRow("edited by hand")
        << QByteArray("width=wide\nheight=0\nx=30\ny=40\n") << QSize(1024, 768) << true;
    QTest::newRow("nothing stored") << QByteArray() << QSize(1024, 768) << false;
}

// A stored geometry is checked against the screens before it is applied;
// what the window then has is written back at quit.
void tst_Application::storedWindowGeometry()
{
    QFETCH(QByteArray, stored);
    QFETCH(QSize, size);
    QFETCH(bool, placeKept);
    Profile profile;
    profile.writeSettings("[General]\nversion=4\n\n[window]\n" + stored);
    const Run run = runProgram(profile, "report-window", {});
    VERIFY_CLEAN_EXIT(run);
    const QRegularExpressionMatch window
        = run.find(QStringLiteral("Window (\\d+)x(\\d+) at (-?\\d+),(-?\\d+) on a screen of "
                                  "(\\d+)x(\\d+) at (-?\\d+),(-?\\d+)$"));
    QVERIFY2(window.hasMatch(), qPrintable(run.output()));
    const auto number = [&window](int i) { return window.captured(i).toInt(); };
    QCOMPARE(QSize(number(1), number(2)), size);
    const QPoint place(number(3), number(4));
    const QRect screen(number(7), number(8), number(5), number(6));
    if (placeKept)
        QCOMPARE(place, QPoint(30, 40));
    else
        QVERIFY2(
            screen.intersected(QRect(place, size)).width() >= 100, qPrintable(window.captured(0)));
    const auto settings = profile.settings();
    QCOMPARE(settings->value(QStringLiteral("window/width")).toInt(), size.width());
    QCOMPARE(settings->value(QStringLiteral("window/height")).toInt(), size.height());
    QCOMPARE(QPoint(settings->value(QStringLiteral("window/x")).toInt(),
                 settings->value(QStringLiteral("window/y")).toInt()),
        place);
}

// Reading with the keys, a larger font chosen in the settings panel, the
// window closed: the next start shows the same chunk at the top.
void tst_Application::textBookThroughTheWindow()
{
    Profile profile;
    const Run first = runProgram(profile, "scroll-and-enlarge-text", {m_longTextBook});
    VERIFY_CLEAN_EXIT(first);
    const QRegularExpressionMatch scrolled
        = first.find(QStringLiteral("Top chunk after scrolling (\\d+)$"));
    const QRegularExpressionMatch left = first.find(QStringLiteral("Top chunk (\\d+)$"));
    const QRegularExpressionMatch font = first.find(QStringLiteral("Font size (\\d+)$"));
    QVERIFY2(scrolled.hasMatch() && left.hasMatch() && font.hasMatch(), qPrintable(first.output()));
    QVERIFY2(scrolled.captured(1).toInt() > 0, "the page keys moved the book");
    QVERIFY2(font.captured(1).toInt() > 16, qPrintable(font.captured(0)));
    const auto settings = profile.settings();
    QCOMPARE(settings->value(QStringLiteral("reading/fontSize")).toString(), font.captured(1));
    QCOMPARE(settings->value(QStringLiteral("ui/lastFilePath")).toString(), m_longTextBook);
    QCOMPARE(settings->value(QStringLiteral("ui/lastPage")).toString(), QStringLiteral("reader"));

    const Run second = runProgram(profile, "report-reader", {});
    VERIFY_CLEAN_EXIT(second);
    QVERIFY2(
        second.find(QStringLiteral("Font size ") + font.captured(1) + QLatin1Char('$')).hasMatch(),
        qPrintable(second.output()));
    const QRegularExpressionMatch back = second.find(QStringLiteral("Top chunk (\\d+)$"));
    QVERIFY2(back.hasMatch(), qPrintable(second.output()));
    QCOMPARE(back.captured(1), left.captured(1));
}

// Three pages turned right to left with the Left key, the window closed:
// the next start shows the same spread.
void tst_Application::imageBookThroughTheWindow()
{
    Profile profile;
    const Run first = runProgram(profile, "turn-image-pages", {m_longImageFolder});
    VERIFY_CLEAN_EXIT(first);
    QVERIFY2(
        first.find(QStringLiteral("Right to left: yes$")).hasMatch(), qPrintable(first.output()));
    const QRegularExpressionMatch left = first.find(QStringLiteral("Pair (3 pages .*)$"));
    QVERIFY2(left.hasMatch(), qPrintable(first.output()));

    const Run second = runProgram(profile, "report-reader", {});
    VERIFY_CLEAN_EXIT(second);
    const QRegularExpressionMatch back = second.find(QStringLiteral("Pair (.*)$"));
    QVERIFY2(back.hasMatch(), qPrintable(second.output()));
    QCOMPARE(back.captured(1), left.captured(1));
}

void tst_Application::brokenBookDismissed_data()
{
    QTest::addColumn<bool>("overABook"); // opened while a good book is read
    QTest::addColumn<QString>("page"); // under the card and after Ok
    // A failed open leaves only the reader; the start page stays at start-up.
    QTest::newRow("given on the command line") << false << QStringLiteral("starter");
    QTest::newRow("opened over a book on the reader") << true << QStringLiteral("history");
}

// The reason a book did not open shows in the error card until its Ok
// button; the broken book is not tried again at the next start.
void tst_Application::brokenBookDismissed()
{
    QFETCH(bool, overABook);
    QFETCH(QString, page);
    Profile profile;
    const QString broken = profile.folder("scratch") + QStringLiteral("/broken.epub");
    QVERIFY(FileFixture::write(broken, "no zip archive"));
    const QStringList arguments
        = overABook ? QStringList {m_textBook, broken} : QStringList {broken};
    const Run run = runProgram(profile, "dismiss-error", arguments);
    VERIFY_CLEAN_EXIT(run);
    const QRegularExpressionMatch logged
        = run.find(QStringLiteral(R"re(\[WARNING\] .*Book load failed: "(.*)" — "(.*)"$)re"));
    QVERIFY2(logged.hasMatch(), qPrintable(run.output()));
    QCOMPARE(logged.captured(1), broken);
    QVERIFY2(logged.captured(2).contains(broken), qPrintable(logged.captured(2)));
    // The reader's own reason, as the log has it.
    QVERIFY2(
        run.ends(QStringLiteral("Error card: ") + logged.captured(2)), qPrintable(run.output()));
    QVERIFY2(run.ends(QStringLiteral("Page under the card: ") + page), qPrintable(run.output()));
    QVERIFY2(run.ends(QStringLiteral("Page after Ok: ") + page), qPrintable(run.output()));

    const auto settings = profile.settings();
    QCOMPARE(settings->value(QStringLiteral("ui/lastFilePath")).toString(), QString());
    using Rows = QList<std::pair<QString, double>>;
    QCOMPARE(SettingsTestFile::history(*settings), overABook ? (Rows {{m_textBook, 0.0}}) : Rows());
}

// The window closed over the custom theme page under the custom theme:
// the colour picked there is stored with the others and comes back at the
// next start, on the start page.
void tst_Application::pickedColourKeptAtQuit()
{
    Profile profile;
    const Run first = runProgram(profile, "pick-colour-and-close", {});
    VERIFY_CLEAN_EXIT(first);
    const QRegularExpressionMatch picked = first.find(QStringLiteral("Picked (#[0-9A-F]{6})$"));
    QVERIFY2(picked.hasMatch(), qPrintable(first.output()));
    const QString colour = picked.captured(1).toLower();
    QVERIFY(colour != QLatin1String("#191d35"));
    const auto settings = profile.settings();
    const QVariantMap stored = group(*settings, QStringLiteral("customTheme"));
    QCOMPARE(stored.size(), 20);
    QCOMPARE(stored.value(QStringLiteral("surface")).toString(), colour);
    QCOMPARE(stored.value(QStringLiteral("headerBg")).toString(), QStringLiteral("#14172c"));
    QCOMPARE(settings->value(QStringLiteral("ui/themeName")).toString(), QStringLiteral("custom"));
    QCOMPARE(
        settings->value(QStringLiteral("ui/lastPage")).toString(), QStringLiteral("customTheme"));

    const Run second = runProgram(profile, "report-colours", {});
    VERIFY_CLEAN_EXIT(second);
    // The start page: the custom theme page is not brought back.
    for (const QString &line : {QStringLiteral("Surface row ") + picked.captured(1),
             QStringLiteral("Header colour ") + colour, QStringLiteral("Page starter")})
        QVERIFY2(second.ends(line), qPrintable(second.output()));
    QCOMPARE(group(*profile.settings(), QStringLiteral("customTheme")), stored);
}

// A colour picked under the dark theme and never applied is gone at the
// next start, and starting applies nothing: the stored set stays as it was.
void tst_Application::unappliedColourNotKept()
{
    Profile profile;
    profile.writeSettings(
        "[General]\nversion=4\n\n[ui]\nthemeName=custom\n\n[customTheme]\nsurface=#abcdef\n");
    const QVariantMap stored {{QStringLiteral("surface"), QStringLiteral("#abcdef")}};
    const Run first = runProgram(profile, "pick-colour-unapplied", {});
    VERIFY_CLEAN_EXIT(first);
    const QRegularExpressionMatch picked = first.find(QStringLiteral("Picked (#[0-9A-F]{6})$"));
    QVERIFY2(picked.hasMatch(), qPrintable(first.output()));
    QVERIFY(picked.captured(1) != QLatin1String("#ABCDEF"));
    QVERIFY2(first.ends(QStringLiteral("Closing on history")), qPrintable(first.output()));
    auto settings = profile.settings();
    QCOMPARE(group(*settings, QStringLiteral("customTheme")), stored);
    QCOMPARE(settings->value(QStringLiteral("ui/themeName")).toString(), QStringLiteral("custom"));

    const Run second = runProgram(profile, "report-colours", {});
    VERIFY_CLEAN_EXIT(second);
    for (const char *line : {"Surface row #ABCDEF", "Header colour #abcdef", "Page history"})
        QVERIFY2(second.ends(QString::fromLatin1(line)), qPrintable(second.output()));
    QCOMPARE(group(*profile.settings(), QStringLiteral("customTheme")), stored);
}

// A current file whose history records billions of items: the window comes
// up with the one item there is, and the file is usable again afterwards.
void tst_Application::damagedArraySizeStillStarts()
{
    Profile profile;
    profile.writeSettings("[General]\nversion=4\n\n[history]\n1\\filePath=" + m_textBook.toUtf8()
        + "\n1\\lastOpened=2026-01-01T10:00:00Z\n1\\progress=0.5\nsize=2147483647\n");
    const Run run = runProgram(profile, "quit", {});
    VERIFY_CLEAN_EXIT(run);
    QVERIFY2(run.find(QStringLiteral("Rendering API: ")).hasMatch(), qPrintable(run.output()));
    QVERIFY2(
        run.find(QStringLiteral("At start: 1 history rows")).hasMatch(), qPrintable(run.output()));
    QVERIFY2(
        run.ends(QStringLiteral("Settings array \"history\" records 2147483647 items; 1 read")),
        qPrintable(run.output()));
    using Rows = QList<std::pair<QString, double>>;
    QCOMPARE(SettingsTestFile::history(*profile.settings()), (Rows {{m_textBook, 0.5}}));
}

void tst_Application::damagedSettingsLineKeepsWhatFollows_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("foreignPath"); // Foreign/path as QSettings reads the file
    QTest::newRow("the program's value cut inside quotes")
        << QByteArray("[General]\nversion=4\n\n[ui]\nthemeName=\"dark") << QString();
    QTest::newRow("a foreign value cut inside quotes, last") << QByteArray(
        "[General]\nversion=4\n\n[Foreign]\npath=\"C:\\\\Us") << QStringLiteral("C:\\Us");
}

// A file cut short inside a quoted value, started and quit three times: each
// run's settings read back through QSettings whole, the value as the file
// held it, and the file no longer grows from run to run.
void tst_Application::damagedSettingsLineKeepsWhatFollows()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, foreignPath);
    Profile profile;
    profile.writeSettings(ini);
    QList<qint64> sizes;
    for (int run = 0; run < 3; ++run) {
        const Run started = runProgram(profile, "quit", {});
        VERIFY_CLEAN_EXIT(started);
        QVERIFY2(started.find(QStringLiteral("At start: 0 history rows, font size 16$")).hasMatch(),
            qPrintable(started.output()));
        const auto settings = profile.settings();
        QCOMPARE(
            settings->value(QStringLiteral("ui/themeName")).toString(), QStringLiteral("dark"));
        QCOMPARE(settings->value(QStringLiteral("reading/fontSize")).toInt(), 16);
        QCOMPARE(settings->value(QStringLiteral("window/width")).toInt(), 1024);
        QCOMPARE(settings->value(QStringLiteral("Foreign/path")).toString(), foreignPath);
        sizes.append(QFileInfo(profile.settingsPath()).size());
    }
    QCOMPARE(sizes.at(2), sizes.at(1));
}

// A history of 100 000 books, each with a reading position: the window comes
// up with every row, and the quit writes every row back.
void tst_Application::longHistoryKeptWhole()
{
    constexpr int kBooks = 100000;
    Profile profile;
    writeHistory(profile, {}, kBooks);
    const Run run = runProgram(profile, "quit", {});
    VERIFY_CLEAN_EXIT(run);
    QVERIFY2(run.find(QStringLiteral("At start: %1 history rows").arg(kBooks)).hasMatch(),
        qPrintable(run.output()));
    const auto settings = profile.settings();
    const QStringList paths = historyPaths(*settings);
    QCOMPARE(paths.size(), kBooks);
    QCOMPARE(paths.first(), QStringLiteral("/nowhere/Some Author/Book number 0.epub"));
    QCOMPARE(
        paths.last(), QStringLiteral("/nowhere/Some Author/Book number %1.epub").arg(kBooks - 1));
}

// Settings that cannot be written: the error card tells the user, and the
// last line does not claim they were saved.
void tst_Application::unwritableSettingsTold()
{
    Profile profile;
    // A regular file where the settings folder should be: nobody can write
    // there, root included.
    QVERIFY(
        FileFixture::write(profile.folder("config") + QStringLiteral("/Veloran"), "not a folder"));
    const Run run = runProgram(profile, "dismiss-error", {});
    VERIFY_CLEAN_EXIT(run);
    QVERIFY2(run.find(QStringLiteral(
                          "Error card: Your reading position and history cannot be saved: \\S"))
                 .hasMatch(),
        qPrintable(run.output()));
    QVERIFY2(run.find(QStringLiteral("Page after Ok: ")).hasMatch(), qPrintable(run.output()));
    QVERIFY2(!run.find(QStringLiteral("Settings saved to")).hasMatch(), qPrintable(run.output()));
    QVERIFY2(run.lines.last().contains(QStringLiteral("[WARNING] Settings could not be saved to \"")
                 + profile.settingsPath() + QStringLiteral("\": ")),
        qPrintable(run.output()));
}

// A file of another version with a folder where its backup goes: the user
// is told, reads and changes the font size, and the file is left byte for
// byte as it was. The next start, the folder gone, backs it up and clears it.
void tst_Application::settingsNotBackedUpLeftAsTheyAre()
{
    Profile profile;
    const QByteArray old = "[General]\nversion=3\n\n[history]\n1\\filePath=" + m_textBook.toUtf8()
        + "\n1\\lastOpened=2026-01-01T10:00:00Z\n1\\progress=0.5\nsize=1\n\n"
          "[reading]\nfontSize=30\n";
    profile.writeSettings(old);
    const QString backup = profile.settingsPath() + QStringLiteral(".bak");
    QVERIFY(QDir().mkpath(backup));
    const QDir settingsFolder = QFileInfo(profile.settingsPath()).dir();
    const QStringList entries
        = settingsFolder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    const Run run = runProgram(profile, "dismiss-error-and-read", {m_textBook});
    VERIFY_CLEAN_EXIT(run);
    QVERIFY2(run.ends(QStringLiteral("Error card: ") + AppCoordinator::otherVersionKeptText()),
        qPrintable(run.output()));
    QVERIFY2(
        run.find(QStringLiteral(
                     "\\[WARNING\\] Settings in \".*\" left as they are, nothing saved this run: "))
            .hasMatch(),
        qPrintable(run.output()));
    // Driven past the card: the book read at the defaults, the font made larger.
    const QRegularExpressionMatch font = run.find(QStringLiteral("Font size (\\d+)$"));
    QVERIFY2(font.hasMatch() && font.captured(1).toInt() > 16, qPrintable(run.output()));
    QVERIFY2(!run.find(QStringLiteral("Settings saved to")).hasMatch(), qPrintable(run.output()));
    QVERIFY2(run.lines.last().contains(QStringLiteral("[WARNING] Settings could not be saved to \"")
                 + profile.settingsPath() + QStringLiteral("\": ")),
        qPrintable(run.output()));
    QCOMPARE(SettingsTestFile::readFile(profile.settingsPath()), old);
    QCOMPARE(
        settingsFolder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entries);

    QVERIFY(QDir(backup).removeRecursively());
    const Run next = runProgram(profile, "quit", {});
    VERIFY_CLEAN_EXIT(next);
    QVERIFY2(next.find(QStringLiteral("At start: 0 history rows, font size 16$")).hasMatch(),
        qPrintable(next.output()));
    QCOMPARE(SettingsTestFile::readFile(backup), old);
    QCOMPARE(profile.settings()->value(QStringLiteral("version")).toInt(), 4);
}

// Two windows on one profile, the second closed first: the history keeps
// the book of each.
void tst_Application::twoInstancesKeepBothHistoryRows()
{
    Profile profile;
    QProcess first;
    QByteArray firstOutput;
    QVERIFY2(startReading(first, firstOutput, profile, "read-until-told", m_textBook),
        firstOutput.constData());

    const Run second = runProgram(profile, "read", {m_longTextBook});
    VERIFY_CLEAN_EXIT(second);
    QVERIFY2(tellAndWait(first, firstOutput, profile), firstOutput.constData());

    using Rows = QList<std::pair<QString, double>>;
    QCOMPARE(SettingsTestFile::history(*profile.settings()),
        (Rows {{m_textBook, 0.0}, {m_longTextBook, 0.0}}));
}

// Killed right after a place was written: the history row has the progress
// of that place, not the one of the last quit.
void tst_Application::historyProgressSurvivesAKill()
{
#ifndef Q_OS_UNIX
    QSKIP("the run kills itself with SIGKILL");
#endif
    Profile profile;
    const Run run = runProgram(profile, "move-and-kill", {m_textBook});
    QVERIFY2(run.finished && run.crashed(), qPrintable(run.output()));
    const auto settings = profile.settings();
    using Rows = QList<std::pair<QString, double>>;
    QCOMPARE(SettingsTestFile::history(*settings), (Rows {{m_textBook, 0.5}}));
    const QStringList groups = [&] {
        settings->beginGroup(QStringLiteral("saved-progress"));
        const QStringList names = settings->childGroups();
        settings->endGroup();
        return names;
    }();
    QCOMPARE(groups.size(), 1);
    QCOMPARE(
        settings->value(QStringLiteral("saved-progress/%1/chunkIndex").arg(groups.first())).toInt(),
        2);
}

void tst_Application::hugeParagraphKeepsMemoryAndWindow_data()
{
    QTest::addColumn<QByteArray>("text"); // written 20 times over
    // Two million words.
    QTest::addRow("words joined by zero-width spaces")
        << QStringLiteral("ab\u200b").toUtf8().repeated(100000);
    // Two hundred thousand spans, one row however long.
    QTest::addRow("200 000 spans")
        << QByteArray("<emphasis>lorem</emphasis> <strong>ipsum</strong> ").repeated(5000);
}

// One paragraph of millions of break opportunities (short words between
// zero-width spaces), or of a great many styled spans. The window keeps
// answering while it is laid out, the program's memory stays bounded, and it
// closes cleanly.
void tst_Application::hugeParagraphKeepsMemoryAndWindow()
{
#ifndef Q_OS_LINUX
    QSKIP("peak memory is read from /proc");
#endif
    QFETCH(QByteArray, text);
    Profile profile;
    const QString book = profile.folder("scratch") + QStringLiteral("/paragraph.fb2");
    QVERIFY(writeOneParagraphBook(book, "One paragraph", text, 20));
    const Run run = runProgram(profile, "read-huge-paragraph", {book});
    VERIFY_CLEAN_EXIT(run);
    QVERIFY2(run.find(QStringLiteral("Settings saved to:")).hasMatch(), qPrintable(run.output()));
    const QRegularExpressionMatch ticks
        = run.find(QStringLiteral("Ticks while laying out: (\\d+)$"));
    QVERIFY2(ticks.hasMatch(), qPrintable(run.output()));
    QVERIFY2(ticks.captured(1).toInt() > 0, "the event loop ran while the paragraph was laid out");
    const QRegularExpressionMatch peak = run.find(QStringLiteral("Peak memory (\\d+) kB$"));
    QVERIFY2(peak.hasMatch(), qPrintable(run.output()));
    // The figures for the eye; bench/run-whole-books.sh measures them.
    qInfo("%s, %s", qPrintable(peak.captured(0)),
        qPrintable(run.find(QStringLiteral("Longest stall: \\d+ ms$")).captured(0)));
    QVERIFY2(peak.captured(1).toLongLong() < 1536LL * 1024, qPrintable(peak.captured(0)));
}

// A plain-text book of one line of millions of characters, one justified
// row: it opens, the window answers while the row is laid out, pages down
// show its words, and no frame shows the row without text unless work let
// into a frame ran far past its estimate. The peak is logged for the eye
// (bench/run-whole-books.sh measures 60 million characters); a row that
// kept every word placed took ten times its text.
void tst_Application::oneLineBookReadWithinItsSize()
{
    Profile profile;
    const QString book = profile.folder("scratch") + QStringLiteral("/one-line.txt");
    QByteArray line;
    for (int i = 0; line.size() < 20000000; ++i)
        line += "The reader turns page " + QByteArray::number(i) + " of a story that never ends. ";
    QVERIFY(FileFixture::write(book, line + '\n'));
    const Run run = runProgram(profile, "read-one-paragraph", {book});
    VERIFY_CLEAN_EXIT(run);
    const QRegularExpressionMatch ticks
        = run.find(QStringLiteral("Ticks while laying out: (\\d+)$"));
    QVERIFY2(ticks.hasMatch(), qPrintable(run.output()));
    QVERIFY2(ticks.captured(1).toInt() > 0, "the event loop ran while the row was laid out");
    const QRegularExpressionMatch top
        = run.find(QStringLiteral("Top line row 0 offset (\\d+)\\.\\d line \\d+ of (\\d+): (.*)$"));
    QVERIFY2(top.hasMatch(), qPrintable(run.output()));
    QVERIFY2(top.captured(1).toInt() > 0, qPrintable(top.captured(0)));
    QVERIFY2(top.captured(2).toInt() > 10000, qPrintable(top.captured(0)));
    QVERIFY2(top.captured(3).contains(QLatin1String("page")), qPrintable(top.captured(0)));
    // Work the frame budget let in that ran far past its estimate (a loaded
    // machine) goes to the pool, and its part may show late.
    const QRegularExpressionMatch blank
        = run.find(QStringLiteral("Frames without text: (\\d+), overruns (\\d+)$"));
    QVERIFY2(blank.hasMatch(), qPrintable(run.output()));
    // The whole run told when this fails: what the model did around the
    // blank frames is the only trace of why.
    QVERIFY2(blank.captured(1).toInt() == 0 || blank.captured(2).toInt() > 0,
        qPrintable(blank.captured(0) + QLatin1Char('\n') + run.output()));
    const QRegularExpressionMatch peak = run.find(QStringLiteral("Peak memory (\\d+) kB$"));
    QVERIFY2(peak.hasMatch(), qPrintable(run.output()));
    qInfo("%s, %s", qPrintable(peak.captured(0)),
        qPrintable(run.find(QStringLiteral("Longest stall: \\d+ ms$")).captured(0)));
    QVERIFY2(peak.captured(1).toLongLong() < 1024LL * 1024, qPrintable(peak.captured(0)));
}

// One paragraph far taller than the window, paged through with the keys and
// narrowed once: every step ends with the window showing the book again, and
// the step's worst wait is logged for the benchmark's eye.
void tst_Application::tallParagraphPagesAndResizes()
{
    Profile profile;
    const QString book = profile.folder("scratch") + QStringLiteral("/tall.fb2");
    QByteArray words;
    for (int i = 0; i < 50000; ++i)
        words += "lorem <emphasis>ipsum</emphasis> dolor ";
    QVERIFY(writeOneParagraphBook(book, "Tall paragraph", words, 1));
    const Run run = runProgram(profile, "page-and-resize", {book});
    VERIFY_CLEAN_EXIT(run);
    for (const char *step : {"opening", "paging", "resizing"}) {
        QVERIFY2(run.find(QStringLiteral("Longest stall %1: \\d+ ms$").arg(QLatin1String(step)))
                     .hasMatch(),
            qPrintable(run.output()));
    }
    const QRegularExpressionMatch scrolled = run.find(QStringLiteral("Scrolled to (\\d+)$"));
    QVERIFY2(scrolled.hasMatch(), qPrintable(run.output()));
    QVERIFY2(scrolled.captured(1).toInt() > 0, qPrintable(scrolled.captured(0)));
    QVERIFY2(run.find(QStringLiteral("Peak memory \\d+ kB$")).hasMatch(), qPrintable(run.output()));
}

// A book removed on the history page is written by itself, without a quit,
// and stays removed when the program is killed as soon as that write has
// ended: its path is nowhere in the file, its removal is recorded, and the
// next start does not list it. So too in the long history of a reader of
// 1 000 books, each with a reading position. How soon the write comes is
// bench_settings' to measure.
void tst_Application::removedHistoryRowSurvivesAKill_data()
{
    QTest::addColumn<int>("olderBooks");
    QTest::newRow("two books") << 0;
    QTest::newRow("1 000 books") << 998;
}

void tst_Application::removedHistoryRowSurvivesAKill()
{
#ifndef Q_OS_UNIX
    QSKIP("the run kills itself with SIGKILL");
#endif
    QFETCH(int, olderBooks);
    Profile profile;
    writeHistory(profile, {m_textBook, m_longTextBook}, olderBooks);
    const Run run
        = runProgram(profile, "remove-history-row-and-kill", {m_textBook, m_longTextBook});
    QVERIFY2(run.finished && run.crashed(), qPrintable(run.output()));
    QVERIFY2(run.ends(QStringLiteral("History rows after the removal: %1").arg(1 + olderBooks)),
        qPrintable(run.output()));
    const auto settings = profile.settings();
    const QStringList paths = historyPaths(*settings);
    QCOMPARE(paths.size(), 1 + olderBooks);
    QCOMPARE(paths.constFirst(), m_textBook);
    QCOMPARE(settings->value(QStringLiteral("historyRemovals/1/pathHash")).toString(),
        QString::fromLatin1(
            QCryptographicHash::hash(m_longTextBook.toUtf8(), QCryptographicHash::Sha256).toHex()));
    const QByteArray text = SettingsTestFile::readFile(profile.settingsPath());
    QVERIFY2(!text.contains(m_longTextBook.toUtf8()), text.left(4096).constData());
    // Every reading position kept.
    settings->beginGroup(QStringLiteral("saved-progress"));
    QVERIFY2(settings->childGroups().size() >= olderBooks,
        qPrintable(QString::number(settings->childGroups().size())));
    settings->endGroup();

    const Run next = runProgram(profile, "quit", {});
    VERIFY_CLEAN_EXIT(next);
    QVERIFY2(next.find(QStringLiteral("At start: %1 history rows").arg(1 + olderBooks)).hasMatch(),
        qPrintable(next.output()));
}

// One window removes a book from the history while another, which still
// lists it, reads on and quits last: the book stays removed.
void tst_Application::historyRowRemovedInAnotherInstanceStaysRemoved()
{
    Profile profile;
    writeHistory(profile, {m_textBook, m_longTextBook});
    QProcess first;
    QByteArray firstOutput;
    QVERIFY2(startReading(first, firstOutput, profile, "read-until-told", m_textBook),
        firstOutput.constData());

    const Run second
        = runProgram(profile, "remove-history-row-and-quit", {m_textBook, m_longTextBook});
    VERIFY_CLEAN_EXIT(second);
    QVERIFY2(second.ends(QStringLiteral("History rows after the removal: 1")),
        qPrintable(second.output()));
    QVERIFY2(tellAndWait(first, firstOutput, profile), firstOutput.constData());

    QCOMPARE(historyPaths(*profile.settings()), QStringList {m_textBook});
    const QByteArray text = SettingsTestFile::readFile(profile.settingsPath());
    QVERIFY2(!text.contains(m_longTextBook.toUtf8()), text.constData());
}

// One window is moved, the other sets a larger font, and the moved one
// quits last: the file keeps both.
void tst_Application::twoInstancesKeepEachOthersSettings()
{
    Profile profile;
    QProcess first;
    QByteArray firstOutput;
    QVERIFY2(startReading(first, firstOutput, profile, "move-window-when-told", m_textBook),
        firstOutput.constData());

    const Run second = runProgram(profile, "scroll-and-enlarge-text", {m_longTextBook});
    VERIFY_CLEAN_EXIT(second);
    const QRegularExpressionMatch font = second.find(QStringLiteral("Font size (\\d+)$"));
    QVERIFY2(font.hasMatch() && font.captured(1).toInt() > 16, qPrintable(second.output()));
    QVERIFY2(tellAndWait(first, firstOutput, profile), firstOutput.constData());
    const QRegularExpressionMatch moved
        = QRegularExpression(QStringLiteral("Window moved to (-?\\d+),(-?\\d+)"))
              .match(QString::fromUtf8(firstOutput));
    QVERIFY2(moved.hasMatch(), firstOutput.constData());

    const auto settings = profile.settings();
    QCOMPARE(settings->value(QStringLiteral("reading/fontSize")).toString(), font.captured(1));
    QCOMPARE(settings->value(QStringLiteral("window/x")).toString(), moved.captured(1));
    QCOMPARE(settings->value(QStringLiteral("window/y")).toString(), moved.captured(2));
}

// A book of one paragraph of some 110 000 characters, paged a dozen screens
// into it and closed: the next start shows the same line of it at the top.
void tst_Application::placeInsideLongParagraphRestored()
{
    Profile profile;
    QStringList sentences;
    for (int i = 1; i <= 900; ++i)
        sentences.append(BookFixtures::paragraphText(i));
    const QString book = profile.folder("scratch") + QStringLiteral("/one-paragraph.txt");
    QVERIFY(FileFixture::write(book, sentences.join(QLatin1Char(' ')).toUtf8() + '\n'));

    const QString place
        = QStringLiteral("Top line row (\\d+) offset ([\\d.]+) line (\\d+) of (\\d+): (.+)$");
    const Run first = runProgram(profile, "page-into-paragraph", {book});
    VERIFY_CLEAN_EXIT(first);
    const QRegularExpressionMatch left = first.find(place);
    QVERIFY2(left.hasMatch(), qPrintable(first.output()));
    // Inside the paragraph, the book's one row: neither its first line nor its last.
    QCOMPARE(left.captured(1).toInt(), 0);
    QVERIFY2(
        left.captured(3).toInt() > 0 && left.captured(3).toInt() + 1 < left.captured(4).toInt(),
        qPrintable(left.captured(0)));

    const Run second = runProgram(profile, "report-top-line", {});
    VERIFY_CLEAN_EXIT(second);
    const QRegularExpressionMatch back = second.find(place);
    QVERIFY2(back.hasMatch(), qPrintable(second.output()));
    QCOMPARE(back.captured(1), left.captured(1));
    QVERIFY2(std::abs(back.captured(2).toDouble() - left.captured(2).toDouble()) < 1.0,
        qPrintable(back.captured(0) + QLatin1String(" / ") + left.captured(0)));
    QCOMPARE(back.captured(3), left.captured(3));
    QCOMPARE(back.captured(4), left.captured(4));
    QCOMPARE(back.captured(5), left.captured(5));
}

// A plain-text book of some 60 million characters, as omnibus editions hold:
// it opens whole, with no note that anything was left out, the window keeps
// answering while the whole book is measured, and the peak memory is logged.
void tst_Application::veryLongBookOpensWhole()
{
#ifndef Q_OS_LINUX
    QSKIP("peak memory is read from /proc");
#endif
    Profile profile;
    const QString book = profile.folder("scratch") + QStringLiteral("/omnibus.txt");
    {
        QFile file(book);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Paragraphs of five sentences, some 620 characters each.
        QByteArray block;
        for (int i = 1; i <= 1000; i += 5) {
            QStringList sentences;
            for (int k = i; k < i + 5; ++k)
                sentences.append(BookFixtures::paragraphText(k));
            block += sentences.join(QLatin1Char(' ')).toUtf8() + "\n\n";
        }
        while (file.size() < 60LL * 1000 * 1000)
            QCOMPARE(file.write(block), block.size());
    }
    const qint64 characters = QFileInfo(book).size();
    const Run run = runProgram(profile, "open-long-book", {book});
    VERIFY_CLEAN_EXIT(run);
    const QRegularExpressionMatch opened
        = run.find(QStringLiteral("Opened (\\d+) characters in (\\d+) rows; left out: (\\w+)$"));
    QVERIFY2(opened.hasMatch(), qPrintable(run.output()));
    QCOMPARE(opened.captured(3), QStringLiteral("no"));
    // The text less its line feeds.
    QVERIFY2(opened.captured(1).toLongLong() > characters * 9 / 10, qPrintable(opened.captured(0)));
    const QRegularExpressionMatch ticks
        = run.find(QStringLiteral("Ticks while measuring: (\\d+)$"));
    QVERIFY2(ticks.hasMatch(), qPrintable(run.output()));
    QVERIFY2(ticks.captured(1).toInt() > 0, "the event loop ran while the book was measured");
    const QRegularExpressionMatch peak = run.find(QStringLiteral("Peak memory (\\d+) kB$"));
    QVERIFY2(peak.hasMatch(), qPrintable(run.output()));
    // The figures for the eye; bench/run-whole-books.sh measures them.
    qInfo("%s characters: %s, %s", qPrintable(opened.captured(1)), qPrintable(peak.captured(0)),
        qPrintable(run.find(QStringLiteral("Longest stall: \\d+ ms$")).captured(0)));
    QVERIFY2(peak.captured(1).toLongLong() < 1536LL * 1024, qPrintable(peak.captured(0)));
}

void tst_Application::readingShowsNoEmptyRows_data()
{
    QTest::addColumn<QString>("book");
    // Whether every frame shows its text: in an ordinary book, yes. Rows
    // past a frame's budget come from the pool and show when ready, which
    // on a busy machine may be a frame after they come into view.
    QTest::addColumn<bool>("everyFrame");
    QTest::newRow("paragraphs of 6000 characters") << QString() << true;
    QTest::newRow("paragraphs of costly shapes") << QStringLiteral("shapes") << false;
    QTest::newRow("corpus: Pepys' diary")
        << TestSupport::corpusPath(QStringLiteral("epub/samuel-pepys_the-diary.epub")) << true;
}

// Paging and the wheel through an ordinary book: every row in view shows
// its text in every frame, unless work the frame budget let in ran far past
// its estimate (an overrun: a loaded machine), which the pool then finishes.
// Through rows that cost more than a frame, the reading still goes down and
// back.
void tst_Application::readingShowsNoEmptyRows()
{
    QFETCH(QString, book);
    QFETCH(bool, everyFrame);
    Profile profile;
    if (book.isEmpty()) {
        book = profile.folder("scratch") + QStringLiteral("/long paragraphs.txt");
        QStringList paragraphs;
        for (int p = 1; p <= 80; ++p) {
            QString text;
            for (int i = 1; text.size() < 6000; ++i)
                text += BookFixtures::paragraphText(p * 1000 + i) + QLatin1Char(' ');
            paragraphs.append(text.left(6000).trimmed());
        }
        QVERIFY(BookFixtures::writeParagraphs(book, paragraphs));
    } else if (book == QLatin1String("shapes")) {
        // Rows of what costs most to lay out, in turn: some the GUI thread
        // takes, some it leaves to the pool.
        book = profile.folder("scratch") + QStringLiteral("/costly shapes.txt");
        using RowShapes::Shape;
        const QList<Shape> shapes {Shape::CombiningMarks, Shape::NewWords, Shape::Arabic,
            Shape::Japanese, Shape::OneLetterWords, Shape::LongWords};
        QStringList paragraphs;
        for (int p = 0; p < 80; ++p) {
            QStringList parts;
            const ContentChunk row
                = RowShapes::withCharacters(shapes.at(p % shapes.size()), 6000, quint32(p));
            for (const BlockItem &block : row.blocks) {
                for (const InlineItem &item : block.inlines)
                    parts.append(item.text.trimmed());
            }
            paragraphs.append(parts.join(QLatin1Char(' ')));
        }
        QVERIFY(BookFixtures::writeParagraphs(book, paragraphs));
    } else if (!QFileInfo::exists(book)) {
        VELORAN_REQUIRE_CORPUS();
    }
    const Run run = runProgram(profile, "read-without-blanks", {book});
    VERIFY_CLEAN_EXIT(run);
    const QRegularExpressionMatch read
        = run.find(QStringLiteral("Read (-?\\d+) px down and back$"));
    const QRegularExpressionMatch frames
        = run.find(QStringLiteral("Frames (\\d+), without text (\\d+), overruns (\\d+)$"));
    QVERIFY2(read.hasMatch() && frames.hasMatch(), qPrintable(run.output()));
    qInfo("%s; %s", qPrintable(read.captured(0)), qPrintable(frames.captured(0)));
    QVERIFY2(read.captured(1).toInt() > 0, qPrintable(read.captured(0)));
    QVERIFY2(frames.captured(1).toInt() > 0, qPrintable(frames.captured(0)));
    if (everyFrame) {
        QVERIFY2(frames.captured(2).toInt() == 0 || frames.captured(3).toInt() > 0,
            qPrintable(frames.captured(0)));
    }
}

void tst_Application::costlyRowKeepsTheWindowTurning_data()
{
    QTest::addColumn<int>("row"); // CostlyRows::Row
    QTest::addColumn<int>("units");
    using CostlyRows::Row;
    QTest::newRow("a span per character, each in a missing family")
        << int(Row::MissingFamilies) << 2000;
    QTest::newRow("PNGs with huge private chunks") << int(Row::ChunkedPngs) << 12;
    QTest::newRow("an SVG of 400 000 path commands") << int(Row::HugeSvg) << 400000;
    QTest::newRow("distinct CJK characters") << int(Row::DistinctCjk) << 5000;
    QTest::newRow("distinct Hangul syllables") << int(Row::DistinctHangul) << 11000;
    QTest::newRow("words under combining marks") << int(Row::CombiningMarks) << 3000;
}

// A row that costs far more than its length tells, paged into and then
// opened on: its text arrives, however long a loaded machine takes to bring
// it, and the program closes cleanly. What the frame budget let into the GUI
// thread's turns and how much of it ran far past its estimate (overruns: a
// loaded machine, the first fonts of a process) are logged for the eye; the
// milliseconds are bench_hold's.
void tst_Application::costlyRowKeepsTheWindowTurning()
{
    QFETCH(int, row);
    QFETCH(int, units);
    Profile profile;
    const QString book = profile.folder("scratch") + QStringLiteral("/costly.epub");
    QVERIFY(CostlyRows::writeEpub(book,
        CostlyRows::make(CostlyRows::Row(row), units, 16 * 1000 * 1000), QStringLiteral("costly")));
    const QString shown
        = QStringLiteral("Row \\d+ shown at \\d+; longest turn \\d+ us, overruns \\d+$");
    for (const char *scenario : {"page-to-costly-row", "open-on-costly-row"}) {
        const Run run = runProgram(profile, scenario, {book});
        VERIFY_CLEAN_EXIT(run);
        const QRegularExpressionMatch match = run.find(shown);
        QVERIFY2(match.hasMatch(), qPrintable(run.output()));
        qInfo("%s: %s", scenario, qPrintable(match.captured(0)));
    }
}

void tst_Application::programKeepsItsNameAndEnvironment_data()
{
    QTest::addColumn<QString>("tunables"); // GLIBC_TUNABLES as given; empty: none
    QTest::newRow("none given") << QString();
    QTest::newRow("given") << QStringLiteral("glibc.malloc.tcache_count=7");
}

// The real executable, seen from outside once its window is up: the process
// has the program's name and runs with exactly the environment it was given,
// as it would not after starting itself again.
void tst_Application::programKeepsItsNameAndEnvironment()
{
#ifndef Q_OS_LINUX
    QSKIP("the process is read from /proc");
#endif
    QFETCH(QString, tunables);
    Profile profile;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), profile.folder("config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), profile.folder("cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), profile.folder("runtime"));
    environment.remove(QStringLiteral("GLIBC_TUNABLES"));
    if (!tunables.isEmpty())
        environment.insert(QStringLiteral("GLIBC_TUNABLES"), tunables);

    QProcess program;
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(profile.folder("scratch"));
    program.start(QStringLiteral(VELORAN_PROGRAM), {});
    QVERIFY2(
        program.waitForStarted(ApplicationDriver::kPatienceMs), qPrintable(program.errorString()));
    QByteArray output;
    const auto windowUp = [&] {
        program.waitForReadyRead(100);
        output += program.readAllStandardOutput();
        return output.contains("Rendering API:");
    };
    QTRY_VERIFY_WITH_TIMEOUT(
        windowUp() || program.state() == QProcess::NotRunning, ApplicationDriver::kPatienceMs);
    QVERIFY2(program.state() == QProcess::Running, output.constData());

    const QString proc = QStringLiteral("/proc/%1/").arg(program.processId());
    QFile comm(proc + QStringLiteral("comm"));
    QVERIFY(comm.open(QIODevice::ReadOnly));
    const QByteArray name = comm.readAll().trimmed();
    QFile startEnvironment(proc + QStringLiteral("environ"));
    QVERIFY(startEnvironment.open(QIODevice::ReadOnly));
    QStringList seen
        = QString::fromLocal8Bit(startEnvironment.readAll()).split(QChar(0), Qt::SkipEmptyParts);
    program.kill();
    QVERIFY(program.waitForFinished(ApplicationDriver::kPatienceMs));

    QCOMPARE(name, QByteArray("veloran"));
    const QStringList given = seen.filter(QRegularExpression(QStringLiteral("^GLIBC_TUNABLES=")));
    QCOMPARE(given,
        tunables.isEmpty() ? QStringList()
                           : QStringList {QStringLiteral("GLIBC_TUNABLES=") + tunables});
    QStringList expected = environment.toStringList();
    expected.sort();
    seen.sort();
    QCOMPARE(seen, expected);
}

// The window closed while a long book is still being opened: the open
// stops, the program ends cleanly with its settings saved, and neither the
// book nor an error about it ever shows.
void tst_Application::windowClosedDuringSlowOpen()
{
    Profile profile;
    const QString book = profile.folder("scratch") + QStringLiteral("/slow.txt");
    {
        // Some 30 million characters: seconds of work, where the close
        // comes within moments of the open.
        QFile file(book);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray block;
        for (int i = 1; i <= 200; ++i)
            block += BookFixtures::paragraphText(i).toUtf8() + "\n\n";
        while (file.size() < 30LL * 1000 * 1000)
            QCOMPARE(file.write(block), block.size());
    }
    const Run run = runProgram(profile, "close-while-opening", {book});
    VERIFY_CLEAN_EXIT(run);
    QVERIFY2(run.ends(QStringLiteral("Closing the window while loading: yes")),
        qPrintable(run.output()));
    QVERIFY2(run.find(QStringLiteral("Book load stopped: ")).hasMatch(), qPrintable(run.output()));
    QVERIFY2(!run.find(QStringLiteral("Book opened: |Book load failed")).hasMatch(),
        qPrintable(run.output()));
    QVERIFY2(run.find(QStringLiteral("Settings saved to:")).hasMatch(), qPrintable(run.output()));
}

void tst_Application::windowClosedDuringHeldRead_data()
{
    QTest::addColumn<QString>("format"); // the book's
    QTest::addColumn<QByteArray>("picture");
    // The page's size is read in the open, or its pixels when it is shown.
    QTest::newRow("comic page") << "cbz" << HeldDecoder::image(HeldDecoder::kHeldHeader);
    // The picture is decoded to be painted.
    QTest::newRow("EPUB picture") << "epub" << HeldDecoder::image(HeldDecoder::kHeldPixels);
}

// A read of a book's picture that never returns, as Qt's readers may take
// minutes over a costly SVG: the window is closed meanwhile, and the program
// ends with its settings saved, leaving the read behind.
void tst_Application::windowClosedDuringHeldRead()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, picture);
    Profile profile;
    const QString book = profile.folder("scratch") + QStringLiteral("/held.") + format;
    if (format == QLatin1String("cbz"))
        QVERIFY(ZipFixture::write(book, {{QStringLiteral("001.gif"), picture}}));
    else
        QVERIFY(writePictureEpub(book, picture));
    // The program finds the plugin first; this process never reads a picture.
    const bool hadPluginPath = qEnvironmentVariableIsSet("QT_PLUGIN_PATH");
    const QByteArray pluginPath = qgetenv("QT_PLUGIN_PATH");
    qputenv("QT_PLUGIN_PATH", HeldDecoder::kPluginPath);
    const Run run = runProgram(profile, "close-on-held-read", {book});
    if (hadPluginPath)
        qputenv("QT_PLUGIN_PATH", pluginPath);
    else
        qunsetenv("QT_PLUGIN_PATH");
    VERIFY_CLEAN_EXIT(run);
    const QRegularExpressionMatch closing
        = run.find(QStringLiteral("Closing the window on a held read; book open: (yes|no)"));
    QVERIFY2(closing.hasMatch(), qPrintable(run.output()));
    QVERIFY2(run.find(QStringLiteral("Settings saved to:")).hasMatch(), qPrintable(run.output()));
    QVERIFY2(run.find(QStringLiteral("Quit with \\d+ background jobs still running")).hasMatch(),
        qPrintable(run.output()));

    // As the close found them.
    const bool opened = closing.captured(1) == QLatin1String("yes");
    QVERIFY(opened || format == QLatin1String("cbz")); // a comic may still be opening
    const auto settings = profile.settings();
    QCOMPARE(settings->value(QStringLiteral("reading/fontSize")).toInt(), 20);
    QCOMPARE(
        settings->value(QStringLiteral("ui/lastFilePath")).toString(), opened ? book : QString());
    QCOMPARE(historyPaths(*settings), opened ? QStringList {book} : QStringList());
}

int main(int argc, char **argv)
{
    const QByteArray scenario = qgetenv(kScenarioVariable);
    if (!scenario.isEmpty())
        return ApplicationDriver::runScenario(scenario, argc, argv);
    QCoreApplication app(argc, argv);
    tst_Application test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_application.moc"
