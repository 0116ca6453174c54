// The program as a user runs it, closed by its window: how long the process
// still runs after the window has closed. With the history that
// bench/make-edge-books.sh --history 100 writes (100 plain-text books of
// 20 MB), the metadata reads still queued at that moment are what a quit
// could wait for. The window closes after --close-after milliseconds (3000).
//
//   XDG_CONFIG_HOME=<out>/history/config QT_QPA_PLATFORM=offscreen
//       bench_quit [--close-after MS]

#include "AppObjects.h"
#include "Application.h"
#include "HistoryModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <cstdlib>

namespace {

QElapsedTimer s_sinceClose;

} // namespace

int main(int argc, char **argv)
{
    int closeAfterMs = 3000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--close-after") == 0)
            closeAfterMs = std::atoi(argv[i + 1]);
    }
    char *programOnly[] = {argv[0], nullptr};
    int programArgc = 1;

    LaunchHooks hooks;
    hooks.started = [closeAfterMs](AppObjects &objects, QQmlApplicationEngine &engine) {
        std::fprintf(stderr, "history: %d books\n", objects.history().count());
        QTimer::singleShot(closeAfterMs, &engine, [&engine] {
            const QList<QObject *> roots = engine.rootObjects();
            auto *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
            std::fprintf(stderr, "closing the window; pool jobs running: %d\n",
                QThreadPool::globalInstance()->activeThreadCount());
            s_sinceClose.start();
            if (window)
                window->close();
            else
                QCoreApplication::quit();
        });
    };
    const int code = qMain(programArgc, programOnly, hooks);
    std::fprintf(stderr, "window closed to end of qMain: %lld ms\n",
        s_sinceClose.isValid() ? s_sinceClose.elapsed() : -1LL);
    return code;
}
