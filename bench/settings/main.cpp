// Settings over a file made large by keys the program does not know:
// - "save": one position save as the reading model makes it on every
//   report (the GUI thread's share of it);
// - "write": the write that takes the waiting saves, on the writer thread;
// - "direct": a save written at once on the calling thread (group replaced,
//   then sync), the cost a report had when every save wrote the file;
// - "start": the store made over a file whose history records 2147483647
//   items, and the history read.

#include "AppState.h"
#include "BenchStats.h"
#include "BookPositionStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>

namespace {

void writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

QByteArray largeFile(int megabytes)
{
    QByteArray text = "[General]\nversion=4\n\n[junk]\n";
    const QByteArray value(90, 'x');
    for (int i = 0; text.size() < qsizetype(megabytes) * 1024 * 1024; ++i)
        text += "key" + QByteArray::number(i) + '=' + value + '\n';
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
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

    std::printf("settings file of %d MB of other keys, %d runs, median / best ms\n"
                "  save %.3f / %.3f\n  write %.1f / %.1f\n  direct %.1f\n"
                "  start with a history size of 2147483647: %.1f (%lld rows)\n",
        megabytes, kRuns, BenchStats::median(saves), BenchStats::minimum(saves),
        BenchStats::median(writes), BenchStats::minimum(writes), direct, start,
        static_cast<long long>(rows));
    return 0;
}
