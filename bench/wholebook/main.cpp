// One book in the program as a user runs it, from start until the whole book
// is measured: when its first screen came, when the last row's height was
// known, how late the event loop answered at the worst (a 10 ms timer's
// lateness) and how often by more than 100 ms, whether the book was kept
// whole, and the process's peak memory. The window is closed once the book is
// measured, or after --limit seconds (600). One line of JSON on standard
// output. Use a private profile (bench/run-whole-books.sh sets one up):
//
//   XDG_CONFIG_HOME=... QT_QPA_PLATFORM=offscreen bench_wholebook BOOK [--limit S]

#include "AppObjects.h"
#include "Application.h"
#include "BenchWindow.h"
#include "Book.h"
#include "FormatReader.h"
#include "ReadingModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kTickMs = 10;
constexpr qint64 kStallMs = 100;

struct Figures
{
    QElapsedTimer sinceStart;
    qint64 firstScreenMs = -1;
    qint64 measuredMs = -1;
    qint64 longestStallMs = 0;
    int stalls = 0; // answers later than kStallMs
    QStringList stallTimes; // "at+late" in ms since start, the first few
    qint64 characters = 0;
    qint64 rows = 0;
    bool leftOut = false;
    QString error;
    // The pulse's clock, and since when no row is left to measure.
    QElapsedTimer tickClock;
    qint64 idleSince = -1;
    int idleLooks = 0;
};

Figures s_figures;

qint64 peakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).simplified().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The pulse stops first: what the shutdown takes is not a stall a reader sees.
void closeWindow(QQmlApplicationEngine &engine)
{
    for (QTimer *timer : engine.findChildren<QTimer *>(QStringLiteral("pulse")))
        timer->stop();
    BenchWindow::close(engine);
}

// The paragraph the program adds where it left part of a book out: one
// italic paragraph of its own that starts with one of these. A book's own
// prose may say "left out" anywhere.
bool isLeftOutNote(const ContentChunk &chunk)
{
    if (chunk.blocks.size() != 1)
        return false;
    QString text;
    for (const InlineItem &run : chunk.blocks.constFirst().inlines) {
        if (!run.style.italic)
            return false;
        text += run.text;
    }
    return text.startsWith(QLatin1String("The rest of this book was left out: "))
        || text.startsWith(QLatin1String("This part of the book was left out: "));
}

void countBook(const FormatReader *reader)
{
    if (!reader)
        return;
    const QList<ContentChunk> chunks = reader->chunks();
    s_figures.rows = chunks.size();
    for (const ContentChunk &chunk : chunks) {
        s_figures.characters += chunk.weight;
        s_figures.leftOut = s_figures.leftOut || isLeftOutNote(chunk);
    }
}

} // namespace

int main(int argc, char **argv)
{
    s_figures.sinceStart.start();
    int limitSeconds = 600;
    char *program[] = {argv[0], nullptr, nullptr};
    int programArgc = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--limit") == 0 && i + 1 < argc)
            limitSeconds = std::atoi(argv[++i]);
        else if (programArgc == 1)
            program[programArgc++] = argv[i];
    }
    if (programArgc < 2) {
        std::fprintf(stderr, "usage: bench_wholebook BOOK [--limit SECONDS]\n");
        return 2;
    }

    LaunchHooks hooks;
    hooks.started = [limitSeconds](AppObjects &objects, QQmlApplicationEngine &engine) {
        ReadingModel &model = objects.readingModel();
        auto *pulse = new QTimer(&engine);
        pulse->setObjectName(QStringLiteral("pulse"));
        pulse->setInterval(kTickMs);
        s_figures.tickClock.start();
        QObject::connect(pulse, &QTimer::timeout, &engine, [] {
            const qint64 late = s_figures.tickClock.restart() - kTickMs;
            s_figures.longestStallMs = std::max(s_figures.longestStallMs, late);
            if (late <= kStallMs)
                return;
            ++s_figures.stalls;
            if (s_figures.stallTimes.size() < 20)
                s_figures.stallTimes.append(
                    QStringLiteral("%1+%2").arg(s_figures.sinceStart.elapsed() - late).arg(late));
        });
        pulse->start();
        QObject::connect(&model, &ReadingModel::restoreReady, &engine, [] {
            if (s_figures.firstScreenMs < 0)
                s_figures.firstScreenMs = s_figures.sinceStart.elapsed();
        });
        // Counted once the pulse has stopped, while the book is still open.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, &engine,
            [&objects] { countBook(objects.book().reader()); });
        // Measured: a first screen came and no row has been left to measure
        // for ten looks in a row (a pass may start shortly after the screen);
        // the time is that of the first of them.
        auto *watch = new QTimer(&model);
        watch->setInterval(kTickMs);
        QObject::connect(watch, &QTimer::timeout, &model, [&model, &engine, watch] {
            if (s_figures.firstScreenMs < 0 || model.measuring()) {
                s_figures.idleLooks = 0;
                return;
            }
            if (s_figures.idleLooks++ == 0)
                s_figures.idleSince = s_figures.sinceStart.elapsed();
            if (s_figures.idleLooks < 10)
                return;
            s_figures.measuredMs = s_figures.idleSince;
            watch->stop();
            closeWindow(engine);
        });
        watch->start();
        QObject::connect(&objects.book(), &Book::errorMessageChanged, &engine, [&objects, &engine] {
            if (objects.book().errorMessage().isEmpty())
                return;
            s_figures.error = objects.book().errorMessage();
            closeWindow(engine);
        });
        QTimer::singleShot(limitSeconds * 1000, &engine, [&engine] { closeWindow(engine); });
    };
    // Also when the program ends without returning, leaving jobs behind.
    hooks.ended = [book = program[1]](int) {
        const QByteArray error = s_figures.error.toUtf8().replace('"', '\'');
        std::printf("{\"book\":\"%s\",\"firstScreenMs\":%lld,\"measuredMs\":%lld,"
                    "\"longestStallMs\":%lld,\"stallsOver100Ms\":%d,\"characters\":%lld,"
                    "\"rows\":%lld,\"leftOut\":%s,\"peakKb\":%lld,\"stalls\":\"%s\","
                    "\"error\":\"%s\"}\n",
            book, s_figures.firstScreenMs, s_figures.measuredMs, s_figures.longestStallMs,
            s_figures.stalls, s_figures.characters, s_figures.rows,
            s_figures.leftOut ? "true" : "false", peakResidentKb(),
            qPrintable(s_figures.stallTimes.join(QLatin1Char(' '))), error.constData());
    };
    return qMain(programArgc, program, hooks);
}
