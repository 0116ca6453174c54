// Minimal start-up until the application core lands: build the core objects,
// hand them to the engine and load the main window.
#include "AppObjects.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    AppObjects::configureApplication();

    AppObjects objects;
    // Declared after the objects so that it goes first: QML may still read
    // the singletons while the engine tears down.
    QQmlApplicationEngine engine;
    objects.installInto(engine);
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
        [] { QTimer::singleShot(0, [] { QCoreApplication::exit(-1); }); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Veloran/Main.qml")));
    return app.exec();
}
