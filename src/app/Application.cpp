#include "Application.h"

#include "AppObjects.h"
#include "HttpFetch.h"
#include "MessageHandler.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSettings>

#include <memory>

namespace {

const QUrl kMainDocument(QStringLiteral("qrc:/Veloran/Main.qml"));

void logRenderingApi(const QQmlApplicationEngine &engine)
{
    const QList<QObject *> roots = engine.rootObjects();
    auto *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    if (!window || !window->rendererInterface())
        return;
    qInfo("Rendering API: %s", graphicsApiName(window->rendererInterface()->graphicsApi()));
}

// After the event loop. Every step before a pool wait makes that wait
// short.
void shutDown(AppObjects &objects, std::unique_ptr<QQmlApplicationEngine> engine)
{
    // A web fetch in flight returns at once and later ones fail at once;
    // otherwise a resolver fetch could hold the wait for its whole timeout.
    HttpFetcher::defaultInstance().close();
    objects.beginShutdown();
    // The window first: painting ends, and its images cancel their pending
    // requests, so jobs not started yet skip their work.
    qDeleteAll(engine->rootObjects());
    AppObjects::waitForPoolJobs();
    engine.reset();
    // Requests queued on Qt Quick's image thread can start jobs late.
    AppObjects::waitForPoolJobs();
    // The objects go with `objects`, in reverse order of creation.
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
    int exitCode = 0;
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
        if (hooks.started)
            hooks.started(objects, *engine);

        exitCode = QApplication::exec();
        shutDown(objects, std::move(engine));
    }
    if (hooks.ended)
        hooks.ended(exitCode);
    return exitCode;
}
