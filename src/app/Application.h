#pragma once

// The program. qMain builds every long-lived object through AppObjects, hands
// them to the QML engine, loads the main window, runs Qt's event loop and
// then shuts down within a bound: with the settings written, background
// work is told to stop, the window goes and the pools get half a second to
// drain; then the process ends at once, without returning and without
// tearing down the objects, leaving behind a job still running (stuck in a
// decode nothing can stop). Its exit code is the event loop's, or -1 when
// the main document cannot be created.

#include <QSGRendererInterface>
#include <QUrl>

#include <functional>

class AppObjects;
class QQmlApplicationEngine;

// What a test build of the program changes; the program itself uses none.
struct LaunchHooks
{
    // The main document; empty: "qrc:/Veloran/Main.qml".
    QUrl mainDocument;
    // Called once the main document is loaded, before the event loop runs.
    std::function<void(AppObjects &objects, QQmlApplicationEngine &engine)> started;
    // Called last, with the exit code, as the process ends.
    std::function<void(int exitCode)> ended;
};

int qMain(int argc, char **argv);
int qMain(int argc, char **argv, const LaunchHooks &hooks);

// The name the start-up log line gives a scene graph's graphics API.
const char *graphicsApiName(QSGRendererInterface::GraphicsApi api);
