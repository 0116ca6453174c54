// Settings over a file made large by keys the program does not know:
// - "save": one position save as the reading model makes it on every
//   report (the GUI thread's share of it);
// - "write": the write that takes the waiting saves, on the writer thread;
// - "direct": a save written at once on the calling thread (group replaced,
//   then sync), the cost a report had when every save wrote the file;
// - "start": the store made over a file whose history records 2147483647
//   items, and the history read; and over a history of 100 000 books, the
//   store made and the history model loaded (median of 3), on the GUI
//   thread;
// - "remove": a history row removed as the history page removes it, with
//   the coordinator's reaction (the history saved, a write asked for at
//   once), over the file of a long reader (500, 2 000 and 10 000 books in
//   the history, a place for each): the GUI thread's time of it, wall and
//   CPU, and "click to file": the time from the click until the file on
//   disk is the one that holds the removal, seen by a thread watching the
//   file (a write replaces it whole; the watcher spins on a core of its
//   own), and checked afterwards; the first removal after the start on its
//   own. On one or two
//   cores shared with other work, the wall time may count a scheduling
//   slice of the writer's thread, which the call wakes and which can take
//   the caller's core; its CPU time is the GUI thread's own.
//
// With --first-frame, the program itself instead: each PROGRAM started in a
// private profile whose history holds --rows books (100 000), to its first
// frame, offscreen; the programs take turns, --runs times (5). The time is
// from the start of the process to the stamp of the render loop's line for
// its first frame, both on the wall clock.
//
//   bench_settings --first-frame PROGRAM... [--rows N] [--runs R]
//
// With --quit-save, the quit-time save over a history of 100 000 and 300 000
// books, its time and the process's peak (QuitSave.cpp).
//
//   bench_settings --quit-save [--rows 100000,300000] [--runs 3]

#include "AppState.h"
#include "BenchStats.h"
#include "BookPositionStore.h"
#include "FormatRegistry.h"
#include "HistoryModel.h"
#include "QuitSave.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include <sys/stat.h>

namespace {

void writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

// Which file is at `path`: each write of the settings puts a new one there.
ino_t fileNode(const QByteArray &path)
{
    struct stat status;
    return ::stat(path.constData(), &status) == 0 ? status.st_ino : 0;
}

QByteArray largeFile(int megabytes)
{
    QByteArray text = "[General]\nversion=4\n\n[junk]\n";
    const QByteArray value(90, 'x');
    for (int i = 0; text.size() < qsizetype(megabytes) * 1024 * 1024; ++i)
        text += "key" + QByteArray::number(i) + '=' + value + '\n';
    return text;
}

// From the start of `program` in a fresh profile holding `settings` to its
// first frame; -1 when it showed none.
double firstFrameMs(const QString &program, const QByteArray &settings)
{
    QTemporaryDir profile;
    for (const char *folder : {"config/Veloran", "cache", "runtime"})
        QDir().mkpath(profile.filePath(QString::fromLatin1(folder)));
    QFile::setPermissions(profile.filePath(QStringLiteral("runtime")),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    writeFile(profile.filePath(QStringLiteral("config/Veloran/Veloran.ini")), settings);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(
        QStringLiteral("XDG_CONFIG_HOME"), profile.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), profile.filePath(QStringLiteral("cache")));
    environment.insert(
        QStringLiteral("XDG_RUNTIME_DIR"), profile.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"),
        QStringLiteral("qt.scenegraph.time.renderloop.debug=true"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    const QDateTime started = QDateTime::currentDateTime();
    process.start(program, {});
    double ms = -1.0;
    QByteArray output;
    QElapsedTimer guard;
    guard.start();
    while (ms < 0 && guard.elapsed() < 60000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(100);
        output += process.readAll();
        for (const QByteArray &line : output.split('\n')) {
            if (!line.contains("Frame rendered"))
                continue;
            // The message handler stamps each line with the local time.
            const QDateTime shown = QDateTime::fromString(
                QString::fromLatin1(line.left(23)), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
            ms = double(started.msecsTo(shown));
            break;
        }
    }
    process.kill();
    process.waitForFinished();
    return ms;
}

int firstFrames(const QStringList &args)
{
    int rows = 100000;
    int runs = 5;
    QStringList programs;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--rows") && i + 1 < args.size())
            rows = args.at(++i).toInt();
        else if (args.at(i) == QLatin1String("--runs") && i + 1 < args.size())
            runs = std::max(1, args.at(++i).toInt());
        else
            programs.append(args.at(i));
    }
    const QByteArray settings = longHistory(rows);
    QList<QList<double>> times(programs.size());
    for (int run = 0; run < runs; ++run) {
        for (qsizetype i = 0; i < programs.size(); ++i)
            times[i].append(firstFrameMs(programs.at(i), settings));
    }
    std::printf(
        "first frame with a history of %d rows, %d runs, median / best / worst ms\n", rows, runs);
    for (qsizetype i = 0; i < programs.size(); ++i) {
        std::printf("  %s: %.0f / %.0f / %.0f\n", qPrintable(programs.at(i)),
            BenchStats::median(times.at(i)), BenchStats::minimum(times.at(i)),
            *std::max_element(times.at(i).cbegin(), times.at(i).cend()));
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() > 1 && args.at(1) == QLatin1String("--first-frame"))
        return firstFrames(args.mid(2));
    if (args.size() > 1 && args.at(1) == QLatin1String("--quit-save"))
        return quitSaves(args.mid(2));
    if (args.size() > 1 && args.at(1) == QLatin1String("--quit-save-run"))
        return quitSaveRun(args.mid(2));
    const int megabytes = argc > 1 ? QByteArray(argv[1]).toInt() : 50;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Veloran.ini"));
    const QByteArray hash = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    constexpr int kRuns = 10;

    writeFile(path, largeFile(megabytes));
    QList<double> saves;
    QList<double> writes;
    {
        QSettings settings(path, QSettings::IniFormat);
        AppState state(settings, 24 * 3600 * 1000);
        BookPositionStore store(state);
        for (int run = 0; run < kRuns; ++run) {
            saves.append(BenchStats::medianMs(1, [&] {
                store.save(hash, {run, 12.5, 0.25, true, true, false});
            }));
            writes.append(BenchStats::medianMs(1, [&] { state.flush(); }));
        }
    }
    const double direct = BenchStats::medianMs(kRuns, [&] {
        QSettings settings(path, QSettings::IniFormat);
        settings.beginGroup(BookPositionStore::sectionKey(hash));
        settings.remove(QString());
        settings.setValue(QStringLiteral("chunkIndex"), 7);
        settings.endGroup();
        settings.sync();
    });

    writeFile(path,
        "[General]\nversion=4\n\n[history]\n1\\filePath=/b/a.txt\n"
        "1\\lastOpened=2026-01-01T10:00:00Z\nsize=2147483647\n");
    qsizetype rows = 0;
    const double start = BenchStats::medianMs(1, [&] {
        QSettings settings(path, QSettings::IniFormat);
        AppState state(settings);
        rows = state.loadArray(QStringLiteral("history")).size();
    });

    // A history of 100 000 books, as the start makes it: the store over the
    // file and the history's rows loaded, on the GUI thread.
    struct LongStart
    {
        QList<double> store;
        QList<double> load;
        int rows = 0;
    } longStart;
    writeFile(path, longHistory(100000));
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer clock;
        clock.start();
        QSettings settings(path, QSettings::IniFormat);
        AppState state(settings);
        longStart.store.append(BenchStats::elapsedMs(clock));
        clock.restart();
        FormatRegistry registry {QList<FormatSpec>()};
        HistoryModel history(registry);
        history.load(state);
        longStart.load.append(BenchStats::elapsedMs(clock));
        clock.restart();
        history.stopMetadataJobs();
        QThreadPool::globalInstance()->waitForDone();
        longStart.rows = history.count();
    }

    // The file of a long reader: a history of that many books, a place in each.
    struct Removals
    {
        int books = 0;
        QList<double> wall;
        QList<double> cpu;
        QList<double> written;
        QList<double> onDisk;
    };
    QList<Removals> removals;
    for (const int books : {500, 2000, 10000}) {
        QByteArray reader = "[General]\nversion=4\n\n[history]\n";
        for (int i = 1; i <= books; ++i) {
            const QByteArray item = QByteArray::number(i) + '\\';
            reader += item + "filePath=/home/reader/Books/Some Author/Book number "
                + QByteArray::number(i) + ".epub\n" + item + "lastOpened=2026-01-01T10:00:00Z\n"
                + item + "progress=0.5\n";
        }
        reader += "size=" + QByteArray::number(books) + "\n\n[saved-progress]\n";
        for (int i = 1; i <= books; ++i) {
            const QByteArray group
                = QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Md5).toHex()
                + '\\';
            reader += group + "chunkIndex=12\n" + group + "intraOffset=-3.5\n" + group
                + "mangaRTL=true\n" + group + "pageShift=true\n" + group + "progress=0.5\n" + group
                + "useBookColours=false\n";
        }
        writeFile(path, reader);
        Removals run {books, {}, {}, {}, {}};
        {
            QSettings settings(path, QSettings::IniFormat);
            AppState state(settings);
            FormatRegistry registry {QList<FormatSpec>()};
            HistoryModel history(registry);
            history.load(state);
            // No metadata job of the load runs (none would find a reader):
            // the removal is timed on its own.
            history.stopMetadataJobs();
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents();
            for (int i = 0; i < kRuns; ++i) {
                const QString book = history.filePath(0);
                QEventLoop loop;
                QObject::connect(&state, &AppState::writeFinished, &loop, &QEventLoop::quit);
                const QByteArray filePath = QFile::encodeName(path);
                const ino_t before = fileNode(filePath);
                std::atomic<qint64> replacedAt {-1};
                QElapsedTimer clock;
                std::atomic_bool watching {true};
                std::thread watcher([&] {
                    while (watching.load() && fileNode(filePath) == before)
                        std::this_thread::yield();
                    replacedAt.store(clock.nsecsElapsed());
                });
                clock.start();
                const double cpuBefore = BenchStats::threadCpuMs();
                history.removeBook(book);
                history.save(state);
                state.writeSoon();
                run.cpu.append(BenchStats::threadCpuMs() - cpuBefore);
                run.wall.append(BenchStats::elapsedMs(clock));
                loop.exec();
                run.written.append(BenchStats::elapsedMs(clock));
                watching.store(false);
                watcher.join();
                run.onDisk.append(replacedAt.load() / 1e6);
                // The writer done with the write's leftovers too: the next
                // removal does not share the cores with it.
                state.flush();
                const QByteArray text
                    = QByteArray("Book number ") + book.section(u' ', -1).toUtf8();
                QFile file(path);
                if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
                    std::fprintf(
                        stderr, "the removal of %s is not in the file\n", qPrintable(book));
            }
        }
        removals.append(run);
    }

    std::printf("settings file of %d MB of other keys, %d runs, median / best ms\n"
                "  save %.3f / %.3f\n  write %.1f / %.1f\n  direct %.1f\n"
                "  start with a history size of 2147483647: %.1f (%lld rows)\n",
        megabytes, kRuns, BenchStats::median(saves), BenchStats::minimum(saves),
        BenchStats::median(writes), BenchStats::minimum(writes), direct, start,
        static_cast<long long>(rows));
    std::printf(
        "  start with a history of 100 000 rows: store %.1f, history loaded %.1f (%d rows)\n",
        BenchStats::median(longStart.store), BenchStats::median(longStart.load), longStart.rows);
    for (const Removals &run : std::as_const(removals)) {
        std::printf("  remove a history row of %d: GUI thread %.3f / %.3f (max %.3f, CPU %.3f), "
                    "click to file %.1f / %.1f (first %.1f, max %.1f), write reported after %.1f\n",
            run.books, BenchStats::median(run.wall), BenchStats::minimum(run.wall),
            *std::max_element(run.wall.cbegin(), run.wall.cend()), BenchStats::median(run.cpu),
            BenchStats::median(run.onDisk), BenchStats::minimum(run.onDisk),
            run.onDisk.constFirst(), *std::max_element(run.onDisk.cbegin(), run.onDisk.cend()),
            BenchStats::median(run.written));
    }
    return 0;
}
