// The quit-time save as the coordinator makes it (the history saved, then
// the store flushed, the GUI thread waiting) over a history of 100 000 and
// 300 000 books, in a fresh process per run that starts as the program does
// (the store over the file, the history loaded, its background work done):
// - "unchanged": nothing changed since the start;
// - "changed": one book opened again just before the quit;
// - "removed": one book removed just before the quit, the first removal of
//   the run (every row's path is hashed for it).
// Each run reports the save's wall time, the teardown of the model and the
// store after it (as the end of main runs it), what the process holds before
// the quit (resident, and the heap's blocks: jemalloc's stats.allocated), and
// its peak resident size. The file is checked after each run, by its digest:
// untouched without a change, holding the change with one.
//
//   taskset -c 0-3 bench_settings --quit-save [--rows 100000,300000] [--runs 3]

#include "QuitSave.h"

#include "AppState.h"
#include "BenchStats.h"
#include "FormatRegistry.h"
#include "Heap.h"
#include "HistoryModel.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// The file's digest: the run holds no copy of the file beside the program's.
QByteArray digestOf(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

struct RunResult
{
    double saveMs = -1.0;
    double teardownMs = -1.0;
    double heldMiB = -1.0;
    double allocatedMiB = -1.0;
    double peakMiB = -1.0;
    bool checked = false;
};

RunResult runChild(const QString &file, const QString &kind)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(
        QCoreApplication::applicationFilePath(), {QStringLiteral("--quit-save-run"), file, kind});
    child.waitForFinished(-1);
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    RunResult result;
    if (child.exitCode() != 0 || fields.size() != 6)
        return result;
    result.saveMs = fields.at(0).toDouble();
    result.teardownMs = fields.at(1).toDouble();
    result.heldMiB = fields.at(2).toDouble();
    result.allocatedMiB = fields.at(3).toDouble();
    result.peakMiB = fields.at(4).toDouble();
    result.checked = fields.at(5) == "ok";
    return result;
}

double maximum(const QList<double> &values)
{
    return values.isEmpty() ? 0.0 : *std::max_element(values.cbegin(), values.cend());
}

} // namespace

QByteArray longHistory(int rows)
{
    QByteArray text = "[General]\nversion=4\n\n[history]\n";
    const QDateTime newest(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC);
    for (int i = 1; i <= rows; ++i) {
        const QByteArray item = QByteArray::number(i) + '\\';
        text += item + "filePath=/nowhere/Some Author/Book number " + QByteArray::number(i)
            + ".epub\n" + item
            + "lastOpened=" + newest.addSecs(-60 * i).toString(Qt::ISODate).toLatin1() + '\n' + item
            + "progress=0.25\n";
    }
    return text + "size=" + QByteArray::number(rows) + '\n';
}

int quitSaveRun(const QStringList &args)
{
    if (args.size() != 2)
        return 2;
    const QString path = args.at(0);
    const bool change = args.at(1) == QLatin1String("changed");
    const bool removal = args.at(1) == QLatin1String("removed");
    const QByteArray before = digestOf(path);
    const QDateTime modified = QFileInfo(path).lastModified();

    // As the program builds it: by the file's name, no QSettings beside it.
    auto state = std::make_unique<AppState>(path);
    FormatRegistry registry {QList<FormatSpec>()};
    auto history = std::make_unique<HistoryModel>(registry);
    history->load(*state);
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    const int rows = history->count();
    const QString reopened = history->filePath(rows / 2);
    const long held = BenchStats::statusKiB("VmRSS:");
    const std::int64_t allocated = Heap::allocatedBytes();

    QElapsedTimer clock;
    clock.start();
    if (change)
        history->addOrUpdateBook(reopened, 0.75);
    if (removal)
        history->removeBook(reopened);
    // As the coordinator's quit does.
    history->stopMetadataJobs();
    history->save(*state);
    const bool flushed = state->flush();
    const double saveMs = BenchStats::elapsedMs(clock);
    clock.restart();
    history.reset();
    state.reset();
    const double teardownMs = BenchStats::elapsedMs(clock);

    // Checked through QSettings, as another reader of the file sees it.
    bool ok = flushed;
    if (change) {
        const QSettings written(path, QSettings::IniFormat);
        ok = ok && written.value(QStringLiteral("history/1/filePath")).toString() == reopened
            && written.value(QStringLiteral("history/1/progress")).toDouble() == 0.75
            && written.value(QStringLiteral("history/size")).toInt() == rows;
    } else if (removal) {
        const QSettings written(path, QSettings::IniFormat);
        ok = ok && written.value(QStringLiteral("history/size")).toInt() == rows - 1
            && written.value(QStringLiteral("historyRemovals/size")).toInt() == 1
            && written.value(QStringLiteral("history/%1/filePath").arg(rows / 2 + 1)).toString()
                != reopened;
    } else {
        ok = ok && digestOf(path) == before && QFileInfo(path).lastModified() == modified;
    }
    std::printf("%.1f %.1f %.1f %.1f %.1f %s\n", saveMs, teardownMs, held / 1024.0,
        double(allocated) / (1024.0 * 1024.0), BenchStats::statusKiB("VmHWM:") / 1024.0,
        ok ? "ok" : "wrong");
    return 0;
}

int quitSaves(const QStringList &args)
{
    QList<int> sizes {100000, 300000};
    int runs = 3;
    for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--rows")) {
            sizes.clear();
            for (const QString &size : args.at(i + 1).split(u','))
                sizes.append(size.toInt());
        } else if (args.at(i) == QLatin1String("--runs")) {
            runs = std::max(1, args.at(i + 1).toInt());
        }
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Veloran.ini"));
    std::printf("quit-time save over a long history, %d runs each, median (worst)\n", runs);
    for (const int rows : std::as_const(sizes)) {
        const QByteArray text = longHistory(rows);
        for (const QString &kind :
            {QStringLiteral("unchanged"), QStringLiteral("changed"), QStringLiteral("removed")}) {
            QList<double> save, teardown, held, allocated, peak;
            int wrong = 0;
            for (int run = 0; run < runs; ++run) {
                QFile file(path);
                if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                    || file.write(text) != text.size())
                    return 1;
                file.close();
                const RunResult result = runChild(path, kind);
                save.append(result.saveMs);
                teardown.append(result.teardownMs);
                held.append(result.heldMiB);
                allocated.append(result.allocatedMiB);
                peak.append(result.peakMiB);
                wrong += result.checked ? 0 : 1;
            }
            std::printf("  %d rows, %s: save %.0f ms (%.0f), teardown %.0f ms (%.0f), "
                        "held %.0f MiB resident, %.0f MiB allocated, peak %.0f MiB (%.0f)%s\n",
                rows, qPrintable(kind), BenchStats::median(save), maximum(save),
                BenchStats::median(teardown), maximum(teardown), BenchStats::median(held),
                BenchStats::median(allocated), BenchStats::median(peak), maximum(peak),
                wrong == 0 ? ""
                    : kind == QLatin1String("unchanged")
                    ? qPrintable(QStringLiteral(", file rewritten in %1 runs").arg(wrong))
                    : qPrintable(QStringLiteral(", change missing in %1 runs").arg(wrong)));
        }
    }
    return 0;
}
