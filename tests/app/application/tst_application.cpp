// The whole program, one process per scenario. The test runs its own
// executable again as the program: with VELORAN_TEST_SCENARIO set, main()
// calls qMain with a start-up hook that drives the window's objects through
// the scenario and quits (or dies). Each run gets empty configuration, cache
// and runtime folders; the checks read its standard output and its settings
// file.

#include "AppCoordinator.h"
#include "AppObjects.h"
#include "Application.h"
#include "Book.h"
#include "BookFixtures.h"
#include "FileFixture.h"
#include "HistoryModel.h"
#include "ReadingModel.h"
#include "ReadingPreferences.h"
#include "../SettingsTestFile.h"
#include "TestSupport.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif

namespace {

const char kScenarioVariable[] = "VELORAN_TEST_SCENARIO";
const char kDocumentVariable[] = "VELORAN_TEST_DOCUMENT";

// Started by a scenario that times its shutdown, when it asks the program to quit.
QElapsedTimer s_quitClock;

// --- The program's side: scenarios run inside qMain ----------------------

// Runs `action` once the open book is laid out where it was left (or
// reports a failed open and quits). A safety timer ends a run that hangs.
void whenRestored(AppObjects &objects, std::function<void(int chunk, double offset)> action)
{
    Book &book = objects.book();
    ReadingModel &model = objects.readingModel();
    QObject::connect(&model, &ReadingModel::restoreReady, &model,
        [&book, action](int chunk, double offset) {
            qInfo("Restored %s at %d %.1f", qUtf8Printable(book.filePath()), chunk, offset);
            // Text books announce this inside the book's installation: act after it.
            QTimer::singleShot(0, &book, [action, chunk, offset] { action(chunk, offset); });
        });
    QObject::connect(&book, &Book::errorMessageChanged, &book, [&book] {
        if (!book.errorMessage().isEmpty()) {
            qInfo("Open failed: %s", qUtf8Printable(book.errorMessage()));
            QCoreApplication::quit();
        }
    });
    QTimer::singleShot(20000, &book, [] {
        qInfo("Nothing opened");
        QCoreApplication::quit();
    });
}

// --- Scenarios through the window, as a user drives it ------------------

// The parts of the real window a scenario reads and drives, found by their
// object names. A wait that times out is logged and ends the run.
class WindowDriver
{
public:
    explicit WindowDriver(QQmlApplicationEngine &engine)
    {
        const QList<QObject *> roots = engine.rootObjects();
        m_window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    }

    QQuickWindow *window() const { return m_window; }

    QQuickItem *item(const char *name) const
    {
        return m_window ? m_window->findChild<QQuickItem *>(QString::fromLatin1(name)) : nullptr;
    }

    bool waitFor(const char *what, const std::function<bool()> &condition) const
    {
        if (m_window && QTest::qWaitFor(condition, 20000))
            return true;
        qInfo("Timed out waiting for %s", what);
        return false;
    }

    QString page() const { return m_window->property("currentPage").toString(); }

    // The reader page shows the restored book and nothing moves any more.
    bool waitForReader(ReadingModel &model) const
    {
        return waitFor("the reader page", [&] {
            const QQuickItem *view = item(model.isTextMode() ? "scrollPageView" : "internalPageView");
            const char *ready = model.isTextMode() ? "restoreReady" : "contentReady";
            return page() == QLatin1String("reader") && view && view->property(ready).toBool()
                && !model.measuring();
        });
    }

    void click(QQuickItem *target, QPointF point) const
    {
        // A missing item shows as the wait that follows the click.
        if (!target)
            return;
        QTest::mouseClick(m_window, Qt::LeftButton, {}, target->mapToScene(point).toPoint());
    }

    void click(QQuickItem *target) const
    {
        click(target, QPointF(target->width() / 2, target->height() / 2));
    }

    void key(Qt::Key key) const
    {
        QTest::keyClick(m_window, key);
        // Past the text view's scroll animation.
        QTest::qWait(300);
    }

    // The list row at the top of the text view, as the view reports it.
    int topChunk() const
    {
        QQuickItem *list = item("chunkListView");
        int row = -1;
        QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, row),
            Q_ARG(qreal, list->width() / 2), Q_ARG(qreal, list->property("contentY").toReal() + 10));
        return row;
    }

    // The page pair the image view shows, with its pages.
    QString pair(ReadingModel &model) const
    {
        const int index = item("internalPageView")->property("currentPair").toInt();
        QStringList pages;
        for (const QVariant &page : model.pagePair(index))
            pages.append(page.toString());
        return QStringLiteral("%1 pages %2").arg(index).arg(pages.join(QLatin1Char(',')));
    }

    // The user closes the window; the program quits as after any last window.
    void close() const { m_window->close(); }

    // An item by its name in the visual tree under `from` (the whole scene
    // when null): also what a Repeater or a dialog made. With `shownOnly`,
    // only one that shows.
    QQuickItem *find(const QString &name, QQuickItem *from = nullptr, bool shownOnly = false) const
    {
        return findItem(from ? from : m_window->contentItem(), [&](QQuickItem *item) {
            return item->objectName() == name && (!shownOnly || item->isVisible());
        });
    }

    // A shown button of a dialog, by its text.
    QQuickItem *button(const QString &text) const
    {
        return findItem(m_window->contentItem(), [&](QQuickItem *item) {
            return item->isVisible() && item->property("text").toString() == text
                && item->metaObject()->indexOfSignal("clicked()") >= 0;
        });
    }

    // The drawer, open as a start without a book leaves it.
    bool waitForDrawer() const
    {
        QQuickItem *sidebar = item("sidebar");
        return waitFor("the drawer", [&] { return sidebar && sidebar->width() == 240; });
    }

    // A row of the drawer; `zone` is its main click zone or its right icon.
    void clickRow(const char *row, const char *zone = "mouseArea") const
    {
        QQuickItem *found = find(QString::fromLatin1(row));
        click(found ? find(QString::fromLatin1(zone), found) : nullptr);
    }

    // Picks a new colour for a row of the custom theme page in the row's
    // own dialog, as a user does; returns the colour text the row shows.
    QString pickColour(const QString &key) const
    {
        QQuickItem *row = find(QStringLiteral("colorRow_") + key);
        QQuickItem *hex = row ? find(QStringLiteral("hexText"), row) : nullptr;
        if (!hex) {
            qInfo("No colour row %s", qUtf8Printable(key));
            return QString();
        }
        const QString before = hex->property("text").toString();
        click(find(QStringLiteral("swatchArea"), row));
        QQuickItem *hue = nullptr;
        const auto dialogShown = [&] {
            hue = find(QStringLiteral("hueSlider"), nullptr, true);
            return hue && hue->width() > 0;
        };
        if (!waitFor("the colour dialog", dialogShown))
            return QString();
        click(hue, QPointF(hue->width() * 0.3, hue->height() / 2));
        if (!waitFor("a new colour", [&] { return hex->property("text").toString() != before; }))
            return QString();
        click(button(QStringLiteral("OK")));
        if (!waitFor("the dialog to close", [&] { return !hue->isVisible(); }))
            return QString();
        return hex->property("text").toString();
    }

private:
    static QQuickItem *findItem(QQuickItem *from, const std::function<bool(QQuickItem *)> &match)
    {
        if (match(from))
            return from;
        for (QQuickItem *child : from->childItems()) {
            if (QQuickItem *found = findItem(child, match))
                return found;
        }
        return nullptr;
    }

    QQuickWindow *m_window = nullptr;
};

// Reads a text book by the keys, makes the font larger in the settings
// panel reached through the drawer, and closes the window.
void scrollAndEnlargeText(AppObjects &objects, const WindowDriver &ui)
{
    ReadingModel &model = objects.readingModel();
    if (!ui.waitForReader(model))
        return QCoreApplication::quit();
    for (int i = 0; i < 3; ++i)
        ui.key(Qt::Key_PageDown);
    qInfo("Top chunk after scrolling %d", ui.topChunk());
    ui.click(ui.item("menuButton"));
    QQuickItem *sidebar = ui.item("sidebar");
    if (!ui.waitFor("the drawer", [&] { return sidebar->width() == 240; }))
        return QCoreApplication::quit();
    ui.click(ui.item("settingsRow"), QPointF(60, 24));
    QQuickItem *slider = ui.item("fontSizeRow")->findChild<QQuickItem *>(QStringLiteral("slider"));
    if (!ui.waitFor("the settings panel", [&] { return slider->isVisible(); }))
        return QCoreApplication::quit();
    ui.click(slider, QPointF(slider->width() * 0.75, slider->height() / 2));
    ReadingPreferences &preferences = objects.readingPreferences();
    if (!ui.waitFor("the new font size", [&] { return preferences.fontSize() != 16; }))
        return QCoreApplication::quit();
    // The book is measured again at the new size and put back where it was.
    QTest::qWait(200);
    if (!ui.waitForReader(model))
        return QCoreApplication::quit();
    QTest::qWait(300);
    qInfo("Font size %d", preferences.fontSize());
    qInfo("Top chunk %d", ui.topChunk());
    ui.close();
}

// Turns three pages of a book of page images with the Left key.
void turnImagePages(AppObjects &objects, const WindowDriver &ui)
{
    ReadingModel &model = objects.readingModel();
    if (!ui.waitForReader(model))
        return QCoreApplication::quit();
    qInfo("Right to left: %s", model.mangaRTL() ? "yes" : "no");
    for (int i = 0; i < 3; ++i)
        ui.key(Qt::Key_Left);
    qInfo("Pair %s", qUtf8Printable(ui.pair(model)));
    ui.close();
}

// Reports where the book came back and closes the window.
void reportReader(AppObjects &objects, const WindowDriver &ui)
{
    ReadingModel &model = objects.readingModel();
    if (!ui.waitForReader(model))
        return QCoreApplication::quit();
    QTest::qWait(300);
    if (model.isTextMode()) {
        qInfo("Font size %d", objects.readingPreferences().fontSize());
        qInfo("Top chunk %d", ui.topChunk());
    } else {
        qInfo("Pair %s", qUtf8Printable(ui.pair(model)));
    }
    ui.close();
}

// Waits for the error card, reports it, dismisses it with its own button and
// closes the window. A second book on the command line is opened over the
// first once that one is read, as the drawer's file dialog hands a book over.
void dismissError(AppObjects &objects, const WindowDriver &ui)
{
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 2) {
        if (!ui.waitForReader(objects.readingModel()))
            return QCoreApplication::quit();
        objects.book().openFromPath(arguments.at(2));
    }
    QQuickItem *popup = ui.item("errorPopup");
    if (!ui.waitFor("the error card", [&] { return popup->isVisible(); }))
        return QCoreApplication::quit();
    const QQuickItem *message = ui.find(QStringLiteral("message"), popup);
    qInfo("Error card: %s", qUtf8Printable(message->property("text").toString()));
    qInfo("Page under the card: %s", qUtf8Printable(ui.page()));
    ui.click(ui.find(QStringLiteral("okButton"), popup));
    if (!ui.waitFor("the card to go", [&] { return !popup->isVisible(); }))
        return QCoreApplication::quit();
    qInfo("Page after Ok: %s", qUtf8Printable(ui.page()));
    ui.close();
}

// Opens the custom theme page through the drawer's right icon and picks a
// new surface colour there.
bool pickOnCustomPage(const WindowDriver &ui, bool underDarkTheme)
{
    if (!ui.waitForDrawer())
        return false;
    ui.clickRow("customRow", "rightIconArea");
    if (!ui.waitFor("the custom theme page", [&] { return ui.page() == QLatin1String("customTheme"); }))
        return false;
    if (underDarkTheme)
        ui.clickRow("darkRow");
    const QString picked = ui.pickColour(QStringLiteral("surface"));
    if (picked.isEmpty())
        return false;
    qInfo("Picked %s", qUtf8Printable(picked));
    return true;
}

// The window closed with the page shown under the custom theme.
void pickColourAndClose(AppObjects &, const WindowDriver &ui)
{
    if (!pickOnCustomPage(ui, false))
        return QCoreApplication::quit();
    ui.close();
}

// Picked under the dark theme, the page left for the history, the custom
// theme chosen there: nothing was applied when the window is closed.
void pickColourUnapplied(AppObjects &, const WindowDriver &ui)
{
    if (!pickOnCustomPage(ui, true))
        return QCoreApplication::quit();
    ui.clickRow("historyRow");
    ui.clickRow("customRow");
    qInfo("Closing on %s", qUtf8Printable(ui.page()));
    ui.close();
}

// The custom colours and the page the window starts with.
void reportColours(AppObjects &, const WindowDriver &ui)
{
    if (!ui.waitFor("the start-up", [&] { return ui.window()->opacity() == 1; }))
        return QCoreApplication::quit();
    QQuickItem *row = ui.find(QStringLiteral("colorRow_surface"));
    const QQuickItem *hex = row ? ui.find(QStringLiteral("hexText"), row) : nullptr;
    const QColor header = ui.item("header")->property("color").value<QColor>();
    qInfo("Surface row %s", hex ? qUtf8Printable(hex->property("text").toString()) : "missing");
    qInfo("Header colour %s", qUtf8Printable(header.name()));
    qInfo("Page %s", qUtf8Printable(ui.page()));
    ui.close();
}

// Opens a book of one huge paragraph and keeps the event loop's pulse: a
// timer that logs how late it fired at the worst. Once the paragraph is laid
// out and shown, the window is closed; the peak memory is logged at exit.
void readHugeParagraph(AppObjects &objects, const WindowDriver &ui)
{
    ReadingModel &model = objects.readingModel();
    auto *pulse = new QTimer(&model);
    auto *clock = new QElapsedTimer;
    auto *latest = new qint64(0);
    auto *ticksWhileLaying = new int(0);
    pulse->setInterval(20);
    QObject::connect(pulse, &QTimer::timeout, &model, [&model, clock, latest, ticksWhileLaying] {
        *latest = std::max(*latest, clock->restart() - 20);
        if (model.measuring())
            ++*ticksWhileLaying;
    });
    clock->start();
    pulse->start();
    if (!ui.waitForReader(model))
        return QCoreApplication::quit();
    // A few frames of the laid-out paragraph, painted where it was left.
    QTest::qWait(300);
    qInfo("Ticks while laying out: %d", *ticksWhileLaying);
    qInfo("Longest stall: %lld ms", *latest);
    qInfo("Row height %.0f", model.data(model.index(0), ReadingModel::PixelHeightRole).toDouble());
    pulse->stop();
    ui.close();
}

void drive(const QByteArray &scenario, AppObjects &objects, QQmlApplicationEngine &engine)
{
    ReadingModel &model = objects.readingModel();
    const auto throughWindow = [&objects, &engine](void (*steps)(AppObjects &, const WindowDriver &)) {
        QTimer::singleShot(0, &objects.book(), [&objects, &engine, steps] {
            steps(objects, WindowDriver(engine));
        });
    };
    if (scenario == "scroll-and-enlarge-text") {
        throughWindow(scrollAndEnlargeText);
    } else if (scenario == "turn-image-pages") {
        throughWindow(turnImagePages);
    } else if (scenario == "report-reader") {
        throughWindow(reportReader);
    } else if (scenario == "dismiss-error") {
        throughWindow(dismissError);
    } else if (scenario == "pick-colour-and-close") {
        throughWindow(pickColourAndClose);
    } else if (scenario == "pick-colour-unapplied") {
        throughWindow(pickColourUnapplied);
    } else if (scenario == "report-colours") {
        throughWindow(reportColours);
    } else if (scenario == "read-huge-paragraph") {
        throughWindow(readHugeParagraph);
    } else if (scenario == "report-window") {
        // After the window's geometry has been saved once.
        QTimer::singleShot(600, &model, [&engine] {
            const WindowDriver ui(engine);
            const QRect frame = ui.window()->geometry();
            const QRect screen = ui.window()->screen()->geometry();
            qInfo("Window %dx%d at %d,%d on a screen of %dx%d at %d,%d", frame.width(), frame.height(),
                frame.x(), frame.y(), screen.width(), screen.height(), screen.x(), screen.y());
            ui.close();
        });
    } else if (scenario == "quit") {
        qInfo("At start: %d history rows, font size %d", objects.history().count(),
            objects.readingPreferences().fontSize());
        // After the window's start-up timer has run.
        QTimer::singleShot(100, &model, &QCoreApplication::quit);
    } else if (scenario == "read") {
        whenRestored(objects, [](int, double) { QCoreApplication::quit(); });
    } else if (scenario == "read-and-move") {
        whenRestored(objects, [&model](int, double) {
            model.setScrollPosition(2, 7.5, 0.5);
            QCoreApplication::quit();
        });
    } else if (scenario == "kill") {
        whenRestored(objects, [&objects](int, double) {
            objects.readingPreferences().setFontSize(20);
#ifdef Q_OS_UNIX
            // After the delayed save of the font size.
            QTimer::singleShot(AppCoordinator::kStateSaveDelayMs + 500,
                [] { ::kill(::getpid(), SIGKILL); });
#endif
        });
    } else if (scenario == "relayout") {
        whenRestored(objects, [&model](int, double) {
            // A new width lays the whole book out again on the pool, shortly
            // after the last change. Wide lines of long paragraphs make it slow.
            model.updateLayoutMetrics(2000, 16, 1.0);
            QTimer::singleShot(ReadingModel::kRelayoutDelayMs + 50, &model, [] {
                const bool busy = QThreadPool::globalInstance()->activeThreadCount() > 0;
                qInfo("Quitting during the relayout: %s", busy ? "yes" : "no");
                s_quitClock.start();
                QCoreApplication::quit();
            });
        });
    } else if (scenario == "quit-while-loading") {
        Book &book = objects.book();
        QObject::connect(&book, &Book::loadingChanged, &book, [&book] {
            if (book.loading()) {
                QTimer::singleShot(5, &book, [&book] {
                    qInfo("Quitting while loading: %s", book.loading() ? "yes" : "no");
                    QCoreApplication::quit();
                });
            }
        });
    } else {
        qCritical("No scenario %s", scenario.constData());
        QTimer::singleShot(0, &model, [] { QCoreApplication::exit(2); });
    }
}

int runScenario(const QByteArray &scenario, int argc, char **argv)
{
    LaunchHooks hooks;
    const QString document = qEnvironmentVariable(kDocumentVariable);
    if (!document.isEmpty())
        hooks.mainDocument = QUrl::fromLocalFile(document);
    hooks.started = [scenario](AppObjects &objects, QQmlApplicationEngine &engine) {
        drive(scenario, objects, engine);
    };
    const int exitCode = qMain(argc, argv, hooks);
    if (s_quitClock.isValid())
        qInfo("Shut down in %lld ms", s_quitClock.elapsed());
    QFile status(QStringLiteral("/proc/self/status"));
    if (scenario == "read-huge-paragraph" && status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                qInfo("Peak memory %s", line.mid(6).simplified().constData());
        }
    }
    return exitCode;
}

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
    QString settingsPath() const { return folder("config") + QStringLiteral("/Veloran/Veloran.ini"); }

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

Run runProgram(const Profile &profile, const char *scenario, const QStringList &arguments,
    const QString &workingFolder = QString(), const QString &document = QString())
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

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workingFolder.isEmpty() ? profile.folder("scratch") : workingFolder);
    process.start(QCoreApplication::applicationFilePath(), arguments);
    Run run;
    run.finished = process.waitForFinished(60000);
    if (!run.finished)
        process.kill();
    run.status = process.exitStatus();
    run.exitCode = process.exitCode();
    run.lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// A run that ended by itself, cleanly, with code 0.
#define VERIFY_CLEAN_EXIT(run)                                                                     \
    do {                                                                                           \
        QVERIFY2((run).finished && !(run).crashed(), qPrintable((run).output()));                 \
        QVERIFY2((run).exitCode == 0, qPrintable((run).output()));                                 \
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
    void hugeParagraphKeepsMemoryAndWindow();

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
    QVERIFY(run.lines.last().endsWith(QStringLiteral("Settings saved to: \"")
        + profile.settingsPath() + QLatin1Char('"')));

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
        {"window/x", -1},
        {"window/y", -1},
    };
    for (const auto &[key, value] : defaults)
        QVERIFY2(settings->value(QString::fromLatin1(key)).toString() == value.toString(), key);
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
    QVERIFY2(run.find(QStringLiteral("Restored ") + QRegularExpression::escape(m_textBook)).hasMatch(),
        qPrintable(run.output()));
    QCOMPARE(profile.settings()->value(QStringLiteral("ui/lastFilePath")).toString(), m_textBook);
}

void tst_Application::relativeArgumentStoredAbsolute()
{
    Profile profile;
    const Run run = runProgram(profile, "read", {QStringLiteral("small.txt")}, m_books.path());
    VERIFY_CLEAN_EXIT(run);
    QVERIFY2(run.find(QStringLiteral("Restored ") + QRegularExpression::escape(m_textBook)).hasMatch(),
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
    const QRegularExpressionMatch shutdown = run.find(QStringLiteral("Shut down in (\\d+) ms"));
    QVERIFY2(shutdown.hasMatch(), qPrintable(run.output()));
    QVERIFY2(shutdown.captured(1).toInt() < 1000, qPrintable(shutdown.captured(0)));
    QCOMPARE(profile.settings()->value(QStringLiteral("ui/lastFilePath")).toString(), m_bigBook);
}

void tst_Application::quitWhileLoading_data()
{
    QTest::addColumn<QString>("book");
    QTest::newRow("text book") << m_bigBook;
    QTest::newRow("corpus EPUB") << TestSupport::corpusPath(QStringLiteral("epub/childrens-literature.epub"));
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
    QTest::newRow("fits") << QByteArray("width=640\nheight=480\nx=30\ny=40\n") << QSize(640, 480) << true;
    QTest::newRow("unplugged screen") << QByteArray("width=640\nheight=480\nx=5000\ny=40\n") << QSize(640, 480) << false;
    QTest::newRow("edited by hand") << QByteArray("width=wide\nheight=0\nx=30\ny=40\n") << QSize(1024, 768) << true;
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
    const QRegularExpressionMatch window = run.find(
        QStringLiteral("Window (\\d+)x(\\d+) at (-?\\d+),(-?\\d+) on a screen of (\\d+)x(\\d+) at (-?\\d+),(-?\\d+)$"));
    QVERIFY2(window.hasMatch(), qPrintable(run.output()));
    const auto number = [&window](int i) { return window.captured(i).toInt(); };
    QCOMPARE(QSize(number(1), number(2)), size);
    const QPoint place(number(3), number(4));
    const QRect screen(number(7), number(8), number(5), number(6));
    if (placeKept)
        QCOMPARE(place, QPoint(30, 40));
    else
        QVERIFY2(screen.intersected(QRect(place, size)).width() >= 100, qPrintable(window.captured(0)));
    const auto settings = profile.settings();
    QCOMPARE(settings->value(QStringLiteral("window/width")).toInt(), size.width());
    QCOMPARE(settings->value(QStringLiteral("window/height")).toInt(), size.height());
    QCOMPARE(QPoint(settings->value(QStringLiteral("window/x")).toInt(), settings->value(QStringLiteral("window/y")).toInt()), place);
}

// Reading with the keys, a larger font chosen in the settings panel, the
// window closed: the next start shows the same chunk at the top.
void tst_Application::textBookThroughTheWindow()
{
    Profile profile;
    const Run first = runProgram(profile, "scroll-and-enlarge-text", {m_longTextBook});
    VERIFY_CLEAN_EXIT(first);
    const QRegularExpressionMatch scrolled = first.find(QStringLiteral("Top chunk after scrolling (\\d+)$"));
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
    QVERIFY2(second.find(QStringLiteral("Font size ") + font.captured(1) + QLatin1Char('$')).hasMatch(),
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
    QVERIFY2(first.find(QStringLiteral("Right to left: yes$")).hasMatch(), qPrintable(first.output()));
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
    const QStringList arguments = overABook ? QStringList {m_textBook, broken} : QStringList {broken};
    const Run run = runProgram(profile, "dismiss-error", arguments);
    VERIFY_CLEAN_EXIT(run);
    const QRegularExpressionMatch logged
        = run.find(QStringLiteral(R"re(\[WARNING\] .*Book load failed: "(.*)" — "(.*)"$)re"));
    QVERIFY2(logged.hasMatch(), qPrintable(run.output()));
    QCOMPARE(logged.captured(1), broken);
    QVERIFY2(logged.captured(2).contains(broken), qPrintable(logged.captured(2)));
    // The reader's own reason, as the log has it.
    QVERIFY2(run.ends(QStringLiteral("Error card: ") + logged.captured(2)), qPrintable(run.output()));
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
    QCOMPARE(settings->value(QStringLiteral("ui/lastPage")).toString(), QStringLiteral("customTheme"));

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

// One paragraph of millions of break opportunities (short words between
// zero-width spaces): a row millions of pixels tall. The window keeps
// answering while it is laid out, the program's memory stays bounded, and it
// closes cleanly.
void tst_Application::hugeParagraphKeepsMemoryAndWindow()
{
#ifndef Q_OS_LINUX
    QSKIP("peak memory is read from /proc");
#endif
    Profile profile;
    const QString book = profile.folder("scratch") + QStringLiteral("/paragraph.fb2");
    {
        QFile file(book);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook "
                   "xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\"><description><title-info>"
                   "<book-title>One paragraph</book-title></title-info></description><body>"
                   "<section><p>");
        const QByteArray word = QStringLiteral("ab\u200b").toUtf8();
        QByteArray words;
        for (int i = 0; i < 100000; ++i)
            words += word;
        for (int i = 0; i < 20; ++i) // two million words
            QCOMPARE(file.write(words), words.size());
        file.write("end</p></section></body></FictionBook>\n");
    }
    const Run run = runProgram(profile, "read-huge-paragraph", {book});
    VERIFY_CLEAN_EXIT(run);
    QVERIFY2(run.find(QStringLiteral("Settings saved to:")).hasMatch(), qPrintable(run.output()));
    const QRegularExpressionMatch ticks = run.find(QStringLiteral("Ticks while laying out: (\\d+)$"));
    QVERIFY2(ticks.hasMatch(), qPrintable(run.output()));
    QVERIFY2(ticks.captured(1).toInt() > 0, "the event loop ran while the paragraph was laid out");
    const QRegularExpressionMatch height = run.find(QStringLiteral("Row height (\\d+)$"));
    QVERIFY2(height.hasMatch() && height.captured(1).toDouble() > 1e5, qPrintable(run.output()));
    const QRegularExpressionMatch peak = run.find(QStringLiteral("Peak memory (\\d+) kB$"));
    QVERIFY2(peak.hasMatch(), qPrintable(run.output()));
    QVERIFY2(peak.captured(1).toLongLong() < 1536LL * 1024, qPrintable(peak.captured(0)));
}

int main(int argc, char **argv)
{
    const QByteArray scenario = qgetenv(kScenarioVariable);
    if (!scenario.isEmpty())
        return runScenario(scenario, argc, argv);
    QCoreApplication app(argc, argv);
    tst_Application test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_application.moc"
