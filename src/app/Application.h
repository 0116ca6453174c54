#pragma once

// The program. qMain builds every long-lived object through AppObjects, hands
// them to the QML engine, loads the main window, runs Qt's event loop and
// then shuts down in a bounded order: background work is told to stop, the
// window goes, the pools are drained, the engine goes, the pools are drained
// again, and only then are the core objects destroyed. The pools get half a
// second in all: a job still running then (stuck in a decode nothing can
// stop) is left behind, and the process ends at once, with the settings
// written, without returning. The process entry calls qMain and exits with
// its result: the event loop's, or -1 when the main document cannot be
// created.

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
    // Called last, with the exit code, once the shutdown has ended; also
    // when the process ends without returning.
    std::function<void(int exitCode)> ended;
};

int qMain(int argc, char **argv);
int qMain(int argc, char **argv, const LaunchHooks &hooks);

// The name the start-up log line gives a scene graph's graphics API.
const char *graphicsApiName(QSGRendererInterface::GraphicsApi api);
