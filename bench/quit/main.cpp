// The program as a user runs it, closed by its window: how long the process
// still runs after the window has closed, and, given a book, how soon its
// first screen (or its error) came. With the history that
// bench/make-edge-books.sh --history 100 writes (100 plain-text books of
// 20 MB), the metadata reads still queued at that moment are what a quit
// could wait for; with --history 100 --covers (EPUBs with 4000 x 4000
// covers) the history page's cover reads are. The window closes after
// --close-after milliseconds (3000).
//
//   XDG_CONFIG_HOME=<out>/history/config QT_QPA_PLATFORM=offscreen
//       bench_quit [BOOK] [--close-after MS]

#include "AppObjects.h"
#include "Application.h"
#include "Book.h"
#include "HistoryModel.h"
#include "ReadingModel.h"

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
QElapsedTimer s_sinceStart;

} // namespace

int main(int argc, char **argv)
{
    s_sinceStart.start();
    int closeAfterMs = 3000;
    char *program[] = {argv[0], nullptr, nullptr};
    int programArgc = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--close-after") == 0 && i + 1 < argc)
            closeAfterMs = std::atoi(argv[++i]);
        else if (programArgc == 1)
            program[programArgc++] = argv[i];
    }

    LaunchHooks hooks;
    hooks.started = [closeAfterMs](AppObjects &objects, QQmlApplicationEngine &engine) {
        std::fprintf(stderr, "history: %d books\n", objects.history().count());
        QObject::connect(&objects.readingModel(), &ReadingModel::restoreReady, &engine, [] {
            std::fprintf(stderr, "first screen: %lld ms\n", s_sinceStart.elapsed());
        });
        QObject::connect(&objects.book(), &Book::errorMessageChanged, &engine, [&objects] {
            if (!objects.book().errorMessage().isEmpty())
                std::fprintf(stderr, "error shown: %lld ms\n", s_sinceStart.elapsed());
        });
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
    const int code = qMain(programArgc, program, hooks);
    std::fprintf(stderr, "window closed to end of qMain: %lld ms\n",
        s_sinceClose.isValid() ? s_sinceClose.elapsed() : -1LL);
    return code;
}
