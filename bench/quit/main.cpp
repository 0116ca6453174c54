// The program as a user runs it, closed by its window: how long the process
// still runs after the window has closed.
//
// In this process, with the history that bench/make-edge-books.sh
// --history 100 writes (100 plain-text books of 20 MB), the metadata reads
// still queued at that moment are what a quit could wait for; with
// --history 100 --covers (EPUBs with 4000 x 4000 covers) the history page's
// cover reads are. Given a book, it also tells how soon its first screen (or
// its error) came. The window closes after --close-after milliseconds (3000).
//
//   XDG_CONFIG_HOME=<out>/history/config QT_QPA_PLATFORM=offscreen
//       bench_quit [BOOK] [--close-after MS]
//
// With --opening, every book is opened in fresh processes with a private
// profile, and the window closes while the open runs, --close-after
// milliseconds after the load began (a list: each delay is run); the time
// from the close to the end of the process is taken from outside and set
// against the budget of 1 s. bench/run-quit.sh runs it over the big and the
// hostile books.
//
//   bench_quit --opening [--runs 3] [--close-after 100,1000] BOOK...

#include "AppObjects.h"
#include "Application.h"
#include "BenchProfile.h"
#include "BenchStats.h"
#include "BenchWindow.h"
#include "Book.h"
#include "HistoryModel.h"
#include "ReadingModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kBudgetMs = 1000.0;
constexpr char kOpeningChild[] = "--close-while-opening";

QElapsedTimer s_sinceClose;
QElapsedTimer s_sinceStart;

// The monotonic clock, the same in every process of the machine.
qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The program closed a while into a quit: the history case.
int runInProcess(int argc, char **argv)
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
        QObject::connect(&objects.readingModel(), &ReadingModel::restoreReady, &engine,
            [] { std::fprintf(stderr, "first screen: %lld ms\n", s_sinceStart.elapsed()); });
        QObject::connect(&objects.book(), &Book::errorMessageChanged, &engine, [&objects] {
            if (!objects.book().errorMessage().isEmpty())
                std::fprintf(stderr, "error shown: %lld ms\n", s_sinceStart.elapsed());
        });
        QTimer::singleShot(closeAfterMs, &engine, [&engine] {
            std::fprintf(stderr, "closing the window; pool jobs running: %d\n",
                QThreadPool::globalInstance()->activeThreadCount());
            s_sinceClose.start();
            BenchWindow::close(engine);
        });
    };
    const int code = qMain(programArgc, program, hooks);
    std::fprintf(stderr, "window closed to end of qMain: %lld ms\n",
        s_sinceClose.isValid() ? s_sinceClose.elapsed() : -1LL);
    return code;
}

// One run of --opening, inside the program: the window closes closeAfterMs
// after the book's load began. Tells on stderr when the user closed it (a
// busy GUI thread takes the close later, as it would take a click later)
// and whether the open was still running then.
int runClosingWhileOpening(int closeAfterMs, char *program, char *book)
{
    char *argv[] = {program, book, nullptr};
    LaunchHooks hooks;
    hooks.started = [closeAfterMs](AppObjects &objects, QQmlApplicationEngine &engine) {
        Book &book = objects.book();
        QObject::connect(
            &book, &Book::loadingChanged, &engine,
            [&book, &engine, closeAfterMs] {
                const qint64 clickNs = steadyNs() + qint64(closeAfterMs) * 1000000;
                QTimer::singleShot(
                    closeAfterMs, Qt::PreciseTimer, &engine, [&book, &engine, clickNs] {
                        std::fprintf(stderr, "closed at %lld opening %s\n", clickNs,
                            book.loading() ? "yes" : "no");
                        BenchWindow::close(engine);
                    });
            },
            Qt::SingleShotConnection);
    };
    return qMain(2, argv, hooks);
}

struct Opening
{
    double ms = -1.0; // from the close to the end of the process
    bool wasOpening = false; // the open still ran at the close
};

Opening openAndClose(const QString &book, int closeAfterMs, const QString &profile)
{
    QProcessEnvironment environment = BenchProfile::environment(profile);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QCoreApplication::applicationFilePath(),
        {QString::fromLatin1(kOpeningChild), QString::number(closeAfterMs), book});
    Opening opening;
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return opening;
    const qint64 endedNs = steadyNs();
    for (const QByteArray &line : process.readAllStandardError().split('\n')) {
        if (!line.startsWith("closed at "))
            continue;
        const QList<QByteArray> words = line.split(' ');
        opening.ms = double(endedNs - words.value(2).trimmed().toLongLong()) / 1.0e6;
        opening.wasOpening = line.endsWith("opening yes");
    }
    return opening;
}

int runOpening(const QStringList &args)
{
    int runs = 3;
    QList<int> delays {100, 1000};
    QStringList books;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--runs") && i + 1 < args.size()) {
            runs = qMax(1, args.at(++i).toInt());
        } else if (args.at(i) == QLatin1String("--close-after") && i + 1 < args.size()) {
            delays.clear();
            for (const QString &delay : args.at(++i).split(QLatin1Char(',')))
                delays.append(delay.toInt());
        } else {
            books.append(args.at(i));
        }
    }
    QTemporaryDir profiles;
    bool over = false;
    int runNumber = 0;
    std::printf("%-36s %8s %10s %10s %8s  %s\n", "book", "close", "median ms", "worst ms",
        "opening", "budget");
    for (const QString &book : books) {
        for (const int delay : delays) {
            QList<double> times;
            int opening = 0;
            for (int run = 0; run < runs; ++run) {
                const Opening result = openAndClose(QFileInfo(book).absoluteFilePath(), delay,
                    profiles.filePath(QString::number(++runNumber)));
                if (result.ms < 0) {
                    std::printf("%-36s %6d ms: the run failed\n",
                        qPrintable(QFileInfo(book).fileName()), delay);
                    over = true;
                    continue;
                }
                times.append(result.ms);
                opening += result.wasOpening ? 1 : 0;
            }
            if (times.isEmpty())
                continue;
            const double median = BenchStats::median(times);
            const double worst = *std::max_element(times.begin(), times.end());
            over = over || median > kBudgetMs;
            std::printf("%-36s %5d ms %10.1f %10.1f %5d/%-2lld  %s\n",
                qPrintable(QFileInfo(book).fileName()), delay, median, worst, opening,
                qint64(times.size()), median <= kBudgetMs ? "within" : "OVER");
            std::fflush(stdout);
        }
    }
    return over ? 3 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], kOpeningChild) == 0)
        return runClosingWhileOpening(std::atoi(argv[2]), argv[0], argv[3]);
    if (argc > 1 && std::strcmp(argv[1], "--opening") == 0) {
        QCoreApplication app(argc, argv);
        return runOpening(app.arguments().mid(2));
    }
    return runInProcess(argc, argv);
}
