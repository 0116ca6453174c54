// The time from the quit to the end of the program, while the whole of a
// long text book is laid out again on the pool after a width change: the
// program must not wait for that pass. Each run is a fresh process with a
// private profile, as a user quitting the application. Budget: under 1 s.
//
//   bench_shutdown [--runs 5]

#include "AppObjects.h"
#include "Application.h"
#include "BenchProfile.h"
#include "BenchStats.h"
#include "Book.h"
#include "BookFixtures.h"
#include "ReadingModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr double kBudgetMs = 1000.0;
constexpr char kOnceArgument[] = "--once";
// Begins the line of a run's figures, among the program's log lines.
constexpr char kFigure[] = "shutdown-ms";

QElapsedTimer s_quitClock;
bool s_busyAtQuit = false;

// Long paragraphs, laid out at a great width: a slow pass.
bool writeBigBook(const QString &path)
{
    QFile big(path);
    if (!big.open(QIODevice::WriteOnly))
        return false;
    for (int paragraph = 0; paragraph < 800; ++paragraph) {
        QStringList sentences;
        for (int i = 1; i <= 50; ++i)
            sentences.append(BookFixtures::paragraphText(paragraph * 50 + i));
        big.write(sentences.join(QLatin1Char(' ')).toUtf8() + "\n\n");
    }
    return true;
}

// One run inside the program: once the book is back where it was, widen the
// text, and quit as soon as the relayout has been handed to the pool.
int runOnce(int argc, char **argv)
{
    LaunchHooks hooks;
    hooks.started = [](AppObjects &objects, QQmlApplicationEngine &) {
        ReadingModel &model = objects.readingModel();
        QObject::connect(&model, &ReadingModel::restoreReady, &model, [&model] {
            QTimer::singleShot(0, &model, [&model] {
                model.updateLayoutMetrics(2000, 16, 1.0);
                // Timers of one thread fire in order: the model's relayout first.
                QTimer::singleShot(ReadingModel::kRelayoutDelayMs + 1, &model, [] {
                    s_busyAtQuit = QThreadPool::globalInstance()->activeThreadCount() > 0;
                    s_quitClock.start();
                    QCoreApplication::quit();
                });
            });
        });
    };
    // Also when the program ends without returning, leaving jobs behind.
    hooks.ended = [](int) {
        if (s_quitClock.isValid()) {
            std::printf(
                "%s %.1f %d\n", kFigure, BenchStats::elapsedMs(s_quitClock), s_busyAtQuit ? 1 : 0);
        }
    };
    return qMain(argc, argv, hooks);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 2 && qstrcmp(argv[1], kOnceArgument) == 0) {
        // The book becomes the program's first argument.
        argv[1] = argv[0];
        return runOnce(argc - 1, argv + 1);
    }

    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qsizetype runsAt = args.indexOf(QStringLiteral("--runs"));
    const int runs = runsAt > 0 ? qMax(1, args.value(runsAt + 1).toInt()) : 5;

    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("big.txt"));
    if (!dir.isValid() || !writeBigBook(book)) {
        std::fprintf(stderr, "cannot write the book\n");
        return 2;
    }
    QList<double> times;
    for (int run = 0; run < runs; ++run) {
        const QString profile = dir.filePath(QStringLiteral("profile-%1").arg(run));
        QProcessEnvironment environment = BenchProfile::environment(profile);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(app.applicationFilePath(), {QString::fromLatin1(kOnceArgument), book});
        if (!process.waitForFinished(120000) || process.exitCode() != 0) {
            std::fprintf(stderr, "run %d failed: %s\n", run + 1,
                process.readAllStandardError().right(2000).constData());
            return 1;
        }
        // The program logs too.
        QList<QByteArray> words;
        for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
            if (line.startsWith(kFigure))
                words = line.trimmed().split(' ');
        }
        if (words.isEmpty()) {
            std::fprintf(stderr, "run %d told no figure\n", run + 1);
            return 1;
        }
        const double ms = words.value(1).toDouble();
        times.append(ms);
        std::printf("run %d: shut down in %.1f ms%s\n", run + 1, ms,
            words.value(2) == "1" ? " (relayout running at quit)" : " (pool idle at quit)");
    }
    const double median = BenchStats::median(times);
    std::printf("shutdown during a relayout: median %.1f ms, worst %.1f ms, budget %.0f ms: %s\n",
        median, *std::max_element(times.begin(), times.end()), kBudgetMs,
        median < kBudgetMs ? "within" : "OVER");
    return 0;
}
