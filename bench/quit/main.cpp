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
//
// With --history-rows N, a profile whose history holds N books (none of them
// on disk, as after years of reading) is written once and copied for each
// run; the window closes --close-after milliseconds (3000) after the start,
// and the time from the close to the end of the process is set against the
// same budget. Whether the quit wrote the settings file is told too.
//
//   bench_quit --history-rows 300000 [--runs 3] [--close-after 3000]
//
// A program that has not ended a minute after the close, or has not taken
// the close a minute after it was due (its GUI thread held), is killed and
// reported as such.

#include "AppObjects.h"
#include "Application.h"
#include "BenchProfile.h"
#include "BenchStats.h"
#include "BenchWindow.h"
#include "Book.h"
#include "HistoryModel.h"
#include "ReadingModel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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
// A program still running this long after the close will not end by itself.
constexpr qint64 kGiveUpMs = 60000;
constexpr char kOpeningChild[] = "--close-while-opening";
constexpr char kStartedChild[] = "--close-after-start";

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
    // Also when the program ends without returning, leaving jobs behind.
    hooks.ended = [](int) {
        std::fprintf(stderr, "window closed to end of qMain: %lld ms\n",
            s_sinceClose.isValid() ? s_sinceClose.elapsed() : -1LL);
    };
    return qMain(programArgc, program, hooks);
}

// Closes the window at `clickNs` on the monotonic clock (a busy GUI thread
// takes the close later, as it would take a click later), telling on
// stderr when the user closed it and whether an open still ran then.
void closeAt(qint64 clickNs, Book &book, QQmlApplicationEngine &engine)
{
    std::fprintf(stderr, "close due at %lld\n", clickNs);
    const qint64 delayMs = std::max<qint64>(0, (clickNs - steadyNs()) / 1000000);
    QTimer::singleShot(delayMs, Qt::PreciseTimer, &engine, [&book, &engine, clickNs] {
        std::fprintf(stderr, "closed at %lld taken at %lld opening %s\n", clickNs, steadyNs(),
            book.loading() ? "yes" : "no");
        BenchWindow::close(engine);
    });
}

// One run of --opening, inside the program: the window closes closeAfterMs
// after the book's load began.
int runClosingWhileOpening(int closeAfterMs, char *program, char *book)
{
    char *argv[] = {program, book, nullptr};
    LaunchHooks hooks;
    hooks.started = [closeAfterMs](AppObjects &objects, QQmlApplicationEngine &engine) {
        Book &book = objects.book();
        QObject::connect(
            &book, &Book::loadingChanged, &engine,
            [&book, &engine, closeAfterMs] {
                closeAt(steadyNs() + qint64(closeAfterMs) * 1000000, book, engine);
            },
            Qt::SingleShotConnection);
    };
    return qMain(2, argv, hooks);
}

// One run of --history-rows, inside the program: the window closes
// closeAfterMs after the start.
int runClosingAfterStart(int closeAfterMs, char *program)
{
    char *argv[] = {program, nullptr};
    const qint64 clickNs = steadyNs() + qint64(closeAfterMs) * 1000000;
    LaunchHooks hooks;
    hooks.started = [clickNs](AppObjects &objects, QQmlApplicationEngine &engine) {
        std::fprintf(stderr, "history: %d books\n", objects.history().count());
        closeAt(clickNs, objects.book(), engine);
    };
    return qMain(1, argv, hooks);
}

struct Closing
{
    double ms = -1.0; // from the close to the end of the process; < 0: failed
    double takenMs = -1.0; // from when the GUI thread took the close to the end
    bool gaveUp = false; // still running kGiveUpMs after the close: killed
    bool notTaken = false; // the close not taken kGiveUpMs after it was due: killed
    bool wasOpening = false; // the open still ran at the close
    bool saved = false; // the quit wrote the settings file
};

// Runs this executable as the program with `arguments` in `profile`, and
// times it from the close it reports to its end.
Closing timeClose(const QStringList &arguments, const QString &profile)
{
    QProcessEnvironment environment = BenchProfile::environment(profile);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QCoreApplication::applicationFilePath(), arguments);
    Closing closing;
    QByteArray errors;
    QByteArray output;
    QElapsedTimer sinceStart;
    sinceStart.start();
    QElapsedTimer sinceClose;
    qint64 dueNs = 0;
    while (!process.waitForFinished(50) && process.state() != QProcess::NotRunning) {
        errors += process.readAllStandardError();
        output += process.readAllStandardOutput();
        if (!sinceClose.isValid() && errors.contains("closed at "))
            sinceClose.start();
        const qsizetype due = errors.indexOf("close due at ");
        if (due >= 0 && dueNs == 0)
            dueNs = errors.mid(due + 13, errors.indexOf('\n', due) - due - 13).toLongLong();
        // A GUI thread held this long takes no close at all.
        closing.notTaken
            = !sinceClose.isValid() && dueNs > 0 && steadyNs() - dueNs > kGiveUpMs * 1000000;
        closing.gaveUp = sinceClose.isValid() && sinceClose.elapsed() > kGiveUpMs;
        if (closing.notTaken || closing.gaveUp || sinceStart.elapsed() > 10 * kGiveUpMs) {
            process.kill();
            process.waitForFinished();
            return closing;
        }
    }
    const qint64 endedNs = steadyNs();
    errors += process.readAllStandardError();
    output += process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return closing;
    closing.saved = output.contains("Settings saved to:");
    for (const QByteArray &line : errors.split('\n')) {
        if (!line.startsWith("closed at "))
            continue;
        const QList<QByteArray> words = line.split(' ');
        closing.ms = double(endedNs - words.value(2).toLongLong()) / 1.0e6;
        closing.takenMs = double(endedNs - words.value(5).toLongLong()) / 1.0e6;
        closing.wasOpening = line.endsWith("opening yes");
    }
    return closing;
}

void printHeader()
{
    // "taken": from when the GUI thread took the close (a busy one takes it
    // late) to the end of the process, the median.
    std::printf("%-36s %8s %10s %10s %10s %8s  %s\n", "book", "close", "median ms", "worst ms",
        "taken ms", "opening", "budget");
}

// One line of figures for `runs` closes of `name`; whether they kept the budget.
bool report(const QString &name, int delay, const QList<Closing> &runs)
{
    QList<double> times;
    QList<double> fromTaken;
    int opening = 0;
    int saved = 0;
    int gaveUp = 0;
    int notTaken = 0;
    for (const Closing &run : runs) {
        gaveUp += run.gaveUp ? 1 : 0;
        notTaken += run.notTaken ? 1 : 0;
        if (run.gaveUp || run.notTaken) {
            times.append(double(kGiveUpMs));
            continue;
        }
        if (run.ms < 0) {
            std::printf("%-36s %5d ms: a run failed\n", qPrintable(name), delay);
            continue;
        }
        times.append(run.ms);
        fromTaken.append(run.takenMs);
        opening += run.wasOpening ? 1 : 0;
        saved += run.saved ? 1 : 0;
    }
    if (times.isEmpty())
        return false;
    const double median = BenchStats::median(times);
    const double worst = *std::max_element(times.begin(), times.end());
    const bool within = median <= kBudgetMs && gaveUp == 0 && notTaken == 0;
    QString killed;
    if (gaveUp > 0)
        killed += QStringLiteral("; %1 still running %2 s after the close")
                      .arg(gaveUp)
                      .arg(kGiveUpMs / 1000);
    if (notTaken > 0)
        killed += QStringLiteral("; %1 not taking the close %2 s after it was due")
                      .arg(notTaken)
                      .arg(kGiveUpMs / 1000);
    if (!killed.isEmpty())
        killed += QStringLiteral(", killed");
    std::printf("%-36s %5d ms %10.1f %10.1f %10.1f %5d/%-2lld  %s; settings saved %d/%lld%s\n",
        qPrintable(name), delay, median, worst,
        fromTaken.isEmpty() ? -1.0 : BenchStats::median(fromTaken), opening, qint64(times.size()),
        within ? "within" : "OVER", saved, qint64(times.size()), qPrintable(killed));
    std::fflush(stdout);
    return within;
}

struct Options
{
    int runs = 3;
    QList<int> delays;
    QStringList rest;
};

Options parseOptions(const QStringList &args, QList<int> delays)
{
    Options options;
    options.delays = std::move(delays);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--runs") && i + 1 < args.size()) {
            options.runs = qMax(1, args.at(++i).toInt());
        } else if (args.at(i) == QLatin1String("--close-after") && i + 1 < args.size()) {
            options.delays.clear();
            for (const QString &delay : args.at(++i).split(QLatin1Char(',')))
                options.delays.append(delay.toInt());
        } else {
            options.rest.append(args.at(i));
        }
    }
    return options;
}

int runOpening(const QStringList &args)
{
    const Options options = parseOptions(args, {100, 1000});
    QTemporaryDir profiles;
    bool within = true;
    int runNumber = 0;
    printHeader();
    for (const QString &book : options.rest) {
        for (const int delay : options.delays) {
            QList<Closing> runs;
            for (int run = 0; run < options.runs; ++run) {
                runs.append(timeClose({QString::fromLatin1(kOpeningChild), QString::number(delay),
                                          QFileInfo(book).absoluteFilePath()},
                    profiles.filePath(QString::number(++runNumber))));
            }
            within = report(QFileInfo(book).fileName(), delay, runs) && within;
        }
    }
    return within ? 0 : 3;
}

// The settings file of a reader with `rows` books in the history, the
// newest first, a minute apart; none of the books is on disk any more.
bool writeHistoryProfile(const QString &settingsPath, int rows)
{
    if (!QDir().mkpath(QFileInfo(settingsPath).absolutePath()))
        return false;
    QFile file(settingsPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QDateTime newest = QDateTime::currentDateTimeUtc().addSecs(-60);
    QByteArray text = "[General]\nversion=4\n\n[history]\n";
    for (int row = 1; row <= rows; ++row) {
        const QByteArray item = QByteArray::number(row) + '\\';
        text += item + "filePath=/nowhere/Author " + QByteArray::number(row % 997) + "/Book number "
            + QByteArray::number(row) + ".epub\n" + item
            + "lastOpened=" + newest.addSecs(-60LL * row).toString(Qt::ISODate).toUtf8() + '\n'
            + item + "progress=0.25\n";
        if (text.size() > (1 << 20)) {
            if (file.write(text) != text.size())
                return false;
            text.clear();
        }
    }
    text += "size=" + QByteArray::number(rows) + '\n';
    return file.write(text) == text.size() && file.flush();
}

int runHistoryRows(int rows, const QStringList &args)
{
    const Options options = parseOptions(args, {3000});
    QTemporaryDir profiles;
    const QString written = profiles.filePath(QStringLiteral("history.ini"));
    if (!profiles.isValid() || !writeHistoryProfile(written, rows)) {
        std::fprintf(stderr, "cannot write the history\n");
        return 2;
    }
    bool within = true;
    int runNumber = 0;
    printHeader();
    for (const int delay : options.delays) {
        QList<Closing> runs;
        for (int run = 0; run < options.runs; ++run) {
            const QString profile = profiles.filePath(QString::number(++runNumber));
            // Every run quits from the same history: a quit rewrites the file.
            const QString settings = profile + QStringLiteral("/config/Veloran/Veloran.ini");
            QDir().mkpath(QFileInfo(settings).absolutePath());
            if (!QFile::copy(written, settings)) {
                std::fprintf(stderr, "cannot copy the history\n");
                return 2;
            }
            runs.append(
                timeClose({QString::fromLatin1(kStartedChild), QString::number(delay)}, profile));
        }
        within = report(QStringLiteral("history of %1 rows").arg(rows), delay, runs) && within;
    }
    return within ? 0 : 3;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], kOpeningChild) == 0)
        return runClosingWhileOpening(std::atoi(argv[2]), argv[0], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], kStartedChild) == 0)
        return runClosingAfterStart(std::atoi(argv[2]), argv[0]);
    if (argc > 1 && std::strcmp(argv[1], "--opening") == 0) {
        QCoreApplication app(argc, argv);
        return runOpening(app.arguments().mid(2));
    }
    if (argc > 2 && std::strcmp(argv[1], "--history-rows") == 0) {
        QCoreApplication app(argc, argv);
        return runHistoryRows(std::max(1, std::atoi(argv[2])), app.arguments().mid(3));
    }
    return runInProcess(argc, argv);
}
