// How long the program's GUI thread is held while a costly row comes into
// view, and how soon the program ends once its window closes with that row
// in view.
//
// Books are written with one such row between a chapter of ordinary text
// and a short last one (tests/support/CostlyRows.h: a span per character in
// missing font families, PNGs with huge private chunks, a huge SVG, distinct
// CJK and Hangul characters, combining marks), and Moby-Dick from the
// corpus stands for an ordinary book. Each book runs in fresh processes of
// the program, through its own start-up (qMain), in an X server as users
// meet it (a virtual one of its own, xvfb-run, when $DISPLAY is unset;
// offscreen only when QT_QPA_PLATFORM says so):
//
//   1. opened at its start in a fresh private profile, then paged down (as
//      the Page Down key does, every 250 ms) until the row is in view with
//      its text; then closed;
//   2. started again in another fresh profile that holds only the place the
//      first run saved (no caches: Qt's shader and font caches, fontconfig's
//      and Mesa's are cold, as on a first open), so that the book opens on
//      the row; then closed;
//   3. started again on the row and closed by a click 200 ms after the
//      place is restored, the row's text there or not ("click": from the
//      click to the end of the process, however late the GUI thread takes
//      it);
//   4. started again only to see that the third run saved its place (each
//      run opens where the one before it closed).
//
// A thread of the program pings its GUI thread every 5 ms, as a window
// manager pings a window: the longest a ping waited for the event loop is
// the longest hold. It counts from the first page down (1) or from the
// window's first frame (2) until a second after the row's text is shown.
// The time from the close to the end of the process is taken from outside,
// as bench_quit does. Budgets: 50 ms a hold while paging; an open on a
// costly row at most 50 ms above the ordinary book's open (the window's
// first frames cost the same for every book); 1 s a close.
//
//   bench_hold [--only NAME[,NAME...]] [--books FOLDER] [--runs N]
//   bench_hold --estimates   each row's estimates against its cost on a thread
//                            that has met nothing (Estimates.cpp)
//
// With --runs N the books are run in N rounds, the ordinary book first in
// each, and each row's opens are listed together at the end.
//
// --books keeps the written books in FOLDER and reuses them (the PNGs take
// a while to deflate). NAME: moby-dick, families-8000, families-2000,
// pngs-90, pngs-4, svg, drawn-svgs, cjk, hangul, marks. Pin it for steadier figures:
// taskset -c 0-3 bench_hold. VELORAN_HOLD_TRACE=1 in the environment of a
// child (bench_hold --child open BOOK) samples what the GUI and render
// threads do while the GUI thread is held (HoldTrace.h); in bench_hold's,
// each child's holds are summed up under its row, with the steady clock's
// time of its first frame; with VELORAN_HOLD_TRACE_TO=PREFIX as well, each
// child's standard error, samples and all, is added to the file PREFIX-MODE.

#include "AppObjects.h"
#include "Application.h"
#include "BenchProfile.h"
#include "BenchStats.h"
#include "BenchWindow.h"
#include "Book.h"
#include "CostlyRowBooks.h"
#include "Estimates.h"
#include "HoldTrace.h"
#include "KnuthPlassItem.h"
#include "ReadingModel.h"
#include "RowInView.h"
#include "ZipFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr double kHoldBudgetMs = 50.0;
constexpr double kCloseBudgetMs = 1000.0;
constexpr int kProbeMs = 5;
constexpr int kPageDownMs = 250;
constexpr int kSettleMs = 1000;
constexpr int kGiveUpMs = 120000;
constexpr int kClickAfterMs = 200;
constexpr char kChild[] = "--child";

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- The books ----

struct Case
{
    const char *name;
    const char *label;
    CostlyRows::Row row;
    int units;
};

const Case kCases[] = {
    {"families-8000", "8 000 spans, each in a missing family", CostlyRows::Row::MissingFamilies,
        8000},
    {"families-2000", "2 000 spans, each in a missing family", CostlyRows::Row::MissingFamilies,
        2000},
    {"pngs-90", "90 PNGs with a 60 MB private chunk", CostlyRows::Row::ChunkedPngs, 90},
    {"pngs-4", "4 PNGs with a 60 MB private chunk", CostlyRows::Row::ChunkedPngs, 4},
    {"marks", "3 000 words with combining marks", CostlyRows::Row::CombiningMarks, 3000},
    {"cjk", "5 000 distinct CJK characters", CostlyRows::Row::DistinctCjk, 5000},
    {"hangul", "11 000 distinct Hangul syllables", CostlyRows::Row::DistinctHangul, 11000},
    {"svg", "an SVG of 400 000 path commands", CostlyRows::Row::HugeSvg, 400000},
    {"drawn-svgs", "2 SVGs sized by their 95 000 rects", CostlyRows::Row::DrawnSvgs, 2},
};

const char kMobyDick[] = "moby-dick";

// A chapter of ordinary text a screen or two long, the costly row, and a
// short last chapter.
bool writeBook(const QString &path, const Case &c)
{
    return CostlyRows::writeEpub(path, CostlyRows::make(c.row, c.units), QLatin1String(c.name));
}

// ---- In the program ----

// The longest the GUI thread kept a ping waiting, from a reset on: a thread
// of its own posts one to the GUI thread every few milliseconds, as a
// window manager pings a window, and the GUI thread answers when its event
// loop takes it.
class HoldProbe : public QObject
{
public:
    HoldProbe()
    {
        m_clock.start();
        m_pinging = std::thread([this] {
            while (!m_stop.load()) {
                const qint64 sent = m_clock.nsecsElapsed();
                QMetaObject::invokeMethod(
                    this, [this, sent] { answered(sent); }, Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(kProbeMs));
            }
        });
    }
    ~HoldProbe() override
    {
        m_stop.store(true);
        m_pinging.join();
    }

    void reset()
    {
        m_resetNs = m_clock.nsecsElapsed();
        m_longestMs = 0.0;
        m_longestAtMs = 0.0;
    }
    double longestMs() const { return m_longestMs; }
    double longestAtMs() const { return m_longestAtMs; }
    double sinceResetMs() const { return double(m_clock.nsecsElapsed() - m_resetNs) / 1e6; }

private:
    void answered(qint64 sent)
    {
        if (sent < m_resetNs)
            return;
        const double waitMs = double(m_clock.nsecsElapsed() - sent) / 1e6;
        if (waitMs > m_longestMs) {
            m_longestMs = waitMs;
            m_longestAtMs = double(sent - m_resetNs) / 1e6;
        }
    }

    QElapsedTimer m_clock;
    qint64 m_resetNs = 0;
    double m_longestMs = 0.0;
    double m_longestAtMs = 0.0;
    std::atomic<bool> m_stop {false};
    std::thread m_pinging;
};

// mode "page": opened at the start and paged into the row; "open": opened
// on it; "close": opened on it and closed by a click 200 ms after the place
// was restored, whenever the GUI thread takes the click; "check": tells the
// row it opened on and closes at once.
int runChild(const QString &mode, char *program, char *book)
{
    char *argv[] = {program, book, nullptr};
    LaunchHooks hooks;
    hooks.started = [mode](AppObjects &objects, QQmlApplicationEngine &engine) {
        HoldTrace::startIfAsked();
        auto *probe = new HoldProbe;
        probe->setParent(&engine);
        // An open is timed from the window's first frame on: what comes
        // before it is the window's start, the same for every book.
        const QList<QObject *> roots = engine.rootObjects();
        if (auto *window = qobject_cast<QQuickWindow *>(roots.value(0))) {
            QObject::connect(window, &QQuickWindow::beforeSynchronizing, window,
                &HoldTrace::watchRenderThread, Qt::DirectConnection);
            QObject::connect(
                window, &QQuickWindow::frameSwapped, probe,
                [probe] {
                    probe->reset();
                    std::fprintf(stderr, "first frame at %lld ns\n", steadyNs());
                },
                static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
        }
        ReadingModel &model = objects.readingModel();
        QObject::connect(
            &model, &ReadingModel::restoreReady, &engine,
            [&model, &engine, probe, mode](int restored) {
                const int row = RowInView::costlyRow(model);
                std::fprintf(stderr, "restored %d costly %d\n", restored, row);
                if (mode == QLatin1String("check")) {
                    QTimer::singleShot(0, &engine, [&engine] { BenchWindow::close(engine); });
                    return;
                }
                if (mode == QLatin1String("close")) {
                    const qint64 clickNs = steadyNs() + qint64(kClickAfterMs) * 1000000;
                    QTimer::singleShot(
                        kClickAfterMs, Qt::PreciseTimer, &engine, [&engine, &model, clickNs] {
                            std::fprintf(stderr, "at %d\n", model.currentChunk());
                            std::fprintf(stderr, "closed at %lld\n", clickNs);
                            BenchWindow::close(engine);
                        });
                    return;
                }
                QObject *root = engine.rootObjects().value(0);
                auto *list = root ? root->findChild<QQuickItem *>(QStringLiteral("chunkListView"))
                                  : nullptr;
                auto *view = root ? root->findChild<QQuickItem *>(QStringLiteral("scrollPageView"))
                                  : nullptr;
                if (!list || !view) {
                    std::fprintf(stderr, "no reader view\n");
                    QCoreApplication::exit(2);
                    return;
                }
                auto *poll = new QTimer(&engine);
                auto arrivedMs = std::make_shared<double>(-1.0);
                auto paging = std::make_shared<bool>(mode == QLatin1String("page"));
                auto started = std::make_shared<bool>(mode != QLatin1String("page"));
                QElapsedTimer *sincePage = new QElapsedTimer;
                sincePage->start();
                QObject::connect(poll, &QTimer::timeout, &engine, [=, &engine, &model] {
                    // Paged from the start once the first screen has settled.
                    if (*paging && !*started && sincePage->elapsed() >= 500) {
                        *started = true;
                        probe->reset();
                    }
                    if (!*started)
                        return;
                    if (*arrivedMs < 0.0 && RowInView::shownWithText(list, row))
                        *arrivedMs = probe->sinceResetMs();
                    // Paged on until the row is at the top, the place a
                    // reader would leave the book at.
                    if (*paging && model.currentChunk() < row && !list->property("atYEnd").toBool()
                        && sincePage->elapsed() >= kPageDownMs) {
                        sincePage->restart();
                        QMetaObject::invokeMethod(view, "handlePageDown");
                    }
                    // A short row near the end never reaches the top.
                    const bool placed
                        = model.currentChunk() >= row || list->property("atYEnd").toBool();
                    const bool done = *arrivedMs >= 0.0 && placed
                        && probe->sinceResetMs() >= *arrivedMs + kSettleMs;
                    if (!done && probe->sinceResetMs() < kGiveUpMs)
                        return;
                    poll->stop();
                    std::fprintf(stderr, "hold %.1f at %.0f arrived %.0f\n", probe->longestMs(),
                        probe->longestAtMs(), *arrivedMs);
                    std::fprintf(stderr, "at %d\n", model.currentChunk());
                    std::fprintf(stderr, "closed at %lld\n", steadyNs());
                    BenchWindow::close(engine);
                });
                poll->start(kProbeMs);
            },
            Qt::SingleShotConnection);
    };
    // The program ends its process itself, without returning here.
    hooks.ended = [](int) { HoldTrace::report(); };
    return qMain(2, argv, hooks);
}

// ---- Outside ----

struct Run
{
    double holdMs = -1.0;
    double holdAtMs = -1.0;
    double arrivedMs = -1.0;
    double closeMs = -1.0;
    int restored = -1;
    int costly = -1;
    int at = -1; // the top row at the close
    bool ok = false;
};

// Whether the programs run in an X server, as users meet them.
bool onXServer()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    return !qEnvironmentVariableIsEmpty("DISPLAY")
        && (platform.isEmpty() || platform.startsWith("xcb"));
}

Run runProgram(const QString &mode, const QString &book, const QString &profile)
{
    QProcessEnvironment environment = BenchProfile::environment(profile);
    const bool onX = onXServer();
    if (!onX)
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(
        QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChild), mode, book});
    Run run;
    if (!process.waitForFinished(kGiveUpMs + 60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    const qint64 endedNs = steadyNs();
    run.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    const QByteArray childErr = process.readAllStandardError();
    // The trace's samples themselves, for reading the stacks of a hold.
    if (qEnvironmentVariableIsSet("VELORAN_HOLD_TRACE_TO")) {
        QFile raw(qEnvironmentVariable("VELORAN_HOLD_TRACE_TO") + QLatin1Char('-') + mode);
        if (raw.open(QIODevice::WriteOnly | QIODevice::Append))
            raw.write(childErr);
    }
    for (const QByteArray &line : childErr.split('\n')) {
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (line.startsWith("hold ") && words.size() >= 6) {
            run.holdMs = words.at(1).toDouble();
            run.holdAtMs = words.at(3).toDouble();
            run.arrivedMs = words.at(5).toDouble();
        } else if (line.startsWith("closed at ") && words.size() >= 3) {
            run.closeMs = double(endedNs - words.at(2).toLongLong()) / 1e6;
        } else if (line.startsWith("at ") && words.size() >= 2) {
            run.at = words.at(1).toInt();
        } else if (line.startsWith("restored ") && words.size() >= 4) {
            run.restored = words.at(1).toInt();
            run.costly = words.at(3).toInt();
        } else if (line.startsWith("held about ")
            || (line.startsWith("first frame at ")
                && qEnvironmentVariableIsSet("VELORAN_HOLD_TRACE"))) {
            // The trace's summary of each hold, when the children were asked
            // for it, and the first frame its times count from.
            std::printf("    %s: %s\n", qPrintable(mode), line.constData());
        }
    }
    return run;
}

QString verdict(bool within)
{
    return within ? QStringLiteral("within") : QStringLiteral("OVER");
}

double medianOf(QList<double> values)
{
    if (values.isEmpty())
        return -1.0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// A fresh profile holding only the settings of `from`: the place it saved,
// none of its caches (fontconfig's among them).
QString freshProfileFrom(const QString &from, const QString &to)
{
    BenchProfile::environment(to);
    const QString settings = QStringLiteral("/config/Veloran/Veloran.ini");
    QDir().mkpath(QFileInfo(to + settings).absolutePath());
    QFile::copy(from + settings, to + settings);
    return to;
}

struct Book
{
    QString label;
    QString path;
    bool ordinary = false;
};

// Each row's opens over all rounds, beside the ordinary book's: one open
// is one draw of a noisy machine.
void printOpens(const QList<Book> &books, const QList<QList<double>> &opens)
{
    if (opens.value(0).size() < 2)
        return;
    std::printf("\nopened on the row, longest hold of each run (ms)\n");
    for (qsizetype b = 0; b < books.size(); ++b) {
        QList<double> sorted = opens.at(b);
        std::sort(sorted.begin(), sorted.end());
        QString runs;
        for (const double ms : std::as_const(sorted))
            runs += QStringLiteral(" %1").arg(ms, 0, 'f', 0);
        std::printf("%-42s | median %6.1f | max %6.1f |%s\n", qPrintable(books.at(b).label),
            medianOf(sorted), sorted.isEmpty() ? -1.0 : sorted.last(), qPrintable(runs));
    }
}

int runAll(const QStringList &args)
{
    QStringList only;
    QString booksFolder;
    int runs = 1;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--only") && i + 1 < args.size())
            only = args.at(++i).split(QLatin1Char(','));
        else if (args.at(i) == QLatin1String("--books") && i + 1 < args.size())
            booksFolder = args.at(++i);
        else if (args.at(i) == QLatin1String("--runs") && i + 1 < args.size())
            runs = qMax(1, args.at(++i).toInt());
    }
    QTemporaryDir work;
    if (booksFolder.isEmpty())
        booksFolder = work.filePath(QStringLiteral("books"));
    QDir().mkpath(booksFolder);

    // The ordinary book first: the costly ones' opens are set against it.
    QList<Book> books;
    const QString moby = QStringLiteral(VELORAN_CORPUS_DIR "/epub/moby-dick.epub");
    if ((only.isEmpty() || only.contains(QLatin1String(kMobyDick))) && QFile::exists(moby))
        books.append({QStringLiteral("Moby-Dick (ordinary), its start"), moby, true});
    for (const Case &c : kCases) {
        if (!only.isEmpty() && !only.contains(QLatin1String(c.name)))
            continue;
        const QString path
            = QDir(booksFolder).filePath(QLatin1String(c.name) + QStringLiteral(".epub"));
        if (!QFile::exists(path) && !writeBook(path, c)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        books.append({QLatin1String(c.label), path, false});
    }

    std::printf("%s; the longest hold of the GUI thread while the row comes into view (pinged "
                "every %d ms); close to end of process. Budgets: %.0f ms a hold paging, an open "
                "%.0f ms above the ordinary book's, %.0f ms a close\n",
        onXServer() ? "in an X server" : "offscreen", kProbeMs, kHoldBudgetMs, kHoldBudgetMs,
        kCloseBudgetMs);
    std::printf("%-42s | %-18s | %-18s | %-7s | %-14s | %s\n", "row (all in ms)",
        "paged: hold/close", "opened: hold/close", "click", "text after", "place");
    bool over = false;
    int profileNumber = 0;
    QList<double> ordinaryOpens;
    QList<QList<double>> opens(books.size());
    // Round by round, the ordinary book first: a machine whose load drifts
    // over the minutes a run takes weighs on each round's books alike.
    for (int run = 0; run < runs; ++run) {
        for (qsizetype b = 0; b < books.size(); ++b) {
            const Book &book = books.at(b);
            const QString paging = work.filePath(QString::number(++profileNumber));
            const Run paged = runProgram(QStringLiteral("page"), book.path, paging);
            // The open on the row is the first of a fresh profile: nothing
            // of the paged run's caches, only the place it saved.
            const QString profile
                = freshProfileFrom(paging, work.filePath(QString::number(++profileNumber)));
            const Run opened = runProgram(QStringLiteral("open"), book.path, profile);
            const Run closed = runProgram(QStringLiteral("close"), book.path, profile);
            const Run check = runProgram(QStringLiteral("check"), book.path, profile);
            if (book.ordinary)
                ordinaryOpens.append(opened.holdMs);
            opens[b].append(opened.holdMs);
            const double openBudgetMs = book.ordinary || ordinaryOpens.isEmpty()
                ? kHoldBudgetMs
                : medianOf(ordinaryOpens) + kHoldBudgetMs;
            // Each run opens where the one before it closed.
            const bool saved = paged.at >= 0 && opened.restored == paged.at
                && closed.restored == opened.at && check.restored == closed.at;
            const bool within = paged.ok && opened.ok && closed.ok && paged.holdMs >= 0
                && paged.holdMs <= kHoldBudgetMs && opened.holdMs >= 0
                && (book.ordinary || opened.holdMs <= openBudgetMs)
                && paged.closeMs <= kCloseBudgetMs && opened.closeMs <= kCloseBudgetMs
                && closed.closeMs >= 0 && closed.closeMs <= kCloseBudgetMs && saved;
            over = over || !within;
            std::printf("%-42s | %8.1f / %7.1f | %8.1f / %7.1f | %7.1f | %6.0f, %6.0f | %s  %s\n",
                qPrintable(book.label), paged.holdMs, paged.closeMs, opened.holdMs, opened.closeMs,
                closed.closeMs, paged.arrivedMs, opened.arrivedMs, saved ? "saved" : "NOT SAVED",
                qPrintable(verdict(within)));
            std::printf("%-42s   (longest holds at %.0f ms and %.0f ms of their runs; open "
                        "budget %s)\n",
                "", paged.holdAtMs, opened.holdAtMs,
                book.ordinary ? "the baseline"
                              : qPrintable(QStringLiteral("%1 ms").arg(openBudgetMs, 0, 'f', 1)));
            std::fflush(stdout);
        }
    }
    printOpens(books, opens);
    return over ? 3 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], kChild) == 0)
        return runChild(QString::fromLatin1(argv[2]), argv[0], argv[3]);
    if (argc > 1 && std::strcmp(argv[1], "--estimates") == 0) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        return benchEstimates();
    }
    QCoreApplication app(argc, argv);
    // As users meet it: in an X server. Without one, in a virtual one of
    // its own, unless offscreen is asked for.
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        && !xvfb.isEmpty()) {
        QProcess again;
        again.setProcessChannelMode(QProcess::ForwardedChannels);
        again.start(xvfb,
            QStringList {QStringLiteral("-a"), QStringLiteral("-s"),
                QStringLiteral("-screen 0 1280x1024x24"), QCoreApplication::applicationFilePath()}
                + app.arguments().mid(1));
        again.waitForFinished(-1);
        return again.exitStatus() == QProcess::NormalExit ? again.exitCode() : 1;
    }
    return runAll(app.arguments().mid(1));
}
