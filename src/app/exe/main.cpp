// Minimal start-up until the application core lands: load the main window.
#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Veloran"));
    QApplication::setOrganizationName(QStringLiteral("Veloran"));
    QApplication::setApplicationVersion(QStringLiteral("0.1.4"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
        [] { QTimer::singleShot(0, [] { QCoreApplication::exit(-1); }); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Veloran/Main.qml")));
    return app.exec();
}
