#include "Application.h"

#include "AppCoordinator.h"
#include "AppObjects.h"
#include "AppState.h"
#include "HttpFetch.h"
#include "MessageHandler.h"
#include "PictureWarmup.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSettings>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

const QUrl kMainDocument(QStringLiteral("qrc:/Veloran/Main.qml"));

// How long the shutdown lets background jobs end by themselves. Nothing
// they make is kept (the settings are written before, cache files are
// written whole or not at all), so the wait is short: a close ends the
// process within a second even when the GUI thread took the click late on
// a busy machine and the settings' sync was slow.
constexpr int kJobWaitMs = 200;

void logRenderingApi(const QQmlApplicationEngine &engine)
{
    const QList<QObject *> roots = engine.rootObjects();
    auto *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    if (!window || !window->rendererInterface())
        return;
    qInfo("Rendering API: %s", graphicsApiName(window->rendererInterface()->graphicsApi()));
}

// Ends the process without running destructors. Everything that must
// reach the disk is written by then; tearing down a large book's objects
// and the QML scene could take longer than the close may. Jobs still
// running (stuck in a call nothing can stop) are left behind.
[[noreturn]] void endProcess(
    AppObjects &objects, const LaunchHooks &hooks, int exitCode, bool jobsEnded)
{
    // Saves made since the quit-time flush, if any.
    const bool saved = objects.appState().flush();
    if (!jobsEnded) {
        qInfo("Quit with %d background jobs still running, not waited for",
            AppObjects::runningPoolJobs());
        // The settings file stays named in the last line.
        AppCoordinator::logSaveAtQuit(objects.appState(), saved);
    }
    if (hooks.ended)
        hooks.ended(exitCode);
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

// After the event loop. The settings are on disk already: the coordinator
// answered the application's quit signal by saving the history, the
// preferences and the UI state and flushing the settings writer, which
// writes the file through QSaveFile (synced to disk, then renamed over the
// old file) before the flush returns.
//
// Then every job is told to stop, the window goes (painting ends, and its
// images cancel their pending requests, so jobs not started yet skip their
// work) and the pools get a bounded wait. A job still running at the
// deadline may be stuck in a call nothing can stop (a decode, a header
// read, a parse, a font registration), so nothing waits for it; nor does
// the process wait for its own teardown: it ends at once, so no object a
// stuck job uses is destroyed under it.
[[noreturn]] void shutDown(
    AppObjects &objects, QQmlApplicationEngine &engine, const LaunchHooks &hooks, int exitCode)
{
    const QDeadlineTimer deadline(kJobWaitMs);
    // A web fetch in flight returns at once and later ones fail at once;
    // otherwise a resolver fetch could hold the wait for its whole timeout.
    HttpFetcher::defaultInstance().close();
    objects.beginShutdown();
    qDeleteAll(engine.rootObjects());
    endProcess(objects, hooks, exitCode, AppObjects::waitForPoolJobs(deadline));
}

} // namespace

const char *graphicsApiName(QSGRendererInterface::GraphicsApi api)
{
    // By value: newer Qt versions know more APIs than this one names.
    switch (int(api)) {
    case 1:
        return "Software";
    case 3:
        return "OpenGL";
    case 4:
        return "Direct3D 11";
    case 5:
        return "Vulkan";
    case 6:
        return "Metal";
    case 7:
        return "Null";
    case 8:
        return "Direct3D 12";
    default:
        return "Unknown";
    }
}

int qMain(int argc, char **argv)
{
    return qMain(argc, argv, LaunchHooks());
}

int qMain(int argc, char **argv, const LaunchHooks &hooks)
{
    qInstallMessageHandler(myMessageHandler);
    QSettings::setDefaultFormat(QSettings::IniFormat);

    QApplication app(argc, argv);
    AppObjects::configureApplication();

    AppObjects::Options options;
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() >= 2)
        options.openPath = arguments.at(1);
    {
        AppObjects objects(std::move(options));
        auto engine = std::make_unique<QQmlApplicationEngine>();
        objects.installInto(*engine);

        // Queued: the event loop starts, ends at once with -1, and the
        // quit-time saving still runs.
        QObject::connect(
            engine.get(), &QQmlApplicationEngine::objectCreationFailed, &app,
            [] { QCoreApplication::exit(-1); }, Qt::QueuedConnection);
        engine->load(hooks.mainDocument.isEmpty() ? kMainDocument : hooks.mainDocument);
        logRenderingApi(*engine);
        const QList<QObject *> roots = engine->rootObjects();
        PictureWarmup::install(qobject_cast<QQuickWindow *>(roots.value(0)));
        if (hooks.started)
            hooks.started(objects, *engine);

        shutDown(objects, *engine, hooks, QApplication::exec());
    }
}
