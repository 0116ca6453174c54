#pragma once

// Closing the program as a user does: through its window, so the shutdown
// runs the same path as a click on the close button.

#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

namespace BenchWindow {

inline void close(QQmlApplicationEngine &engine)
{
    const QList<QObject *> roots = engine.rootObjects();
    auto *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    if (window)
        window->close();
    else
        QCoreApplication::quit();
}

} // namespace BenchWindow
