// Settings over a file made large by keys the program does not know:
// - "save": one position save as the reading model makes it on every
//   report (the GUI thread's share of it);
// - "write": the write that takes the waiting saves, on the writer thread;
// - "direct": a save written at once on the calling thread (group replaced,
//   then sync), the cost a report had when every save wrote the file;
// - "start": the store made over a file whose history records 2147483647
//   items, and the history read;
// - "remove": a history row removed as the history page removes it, over
//   the file of a long reader (500 books in the history, 500 positions):
//   saved to be written with the next write, and written at once, as a
//   removal is now, before the page shows the row gone.

#include "AppState.h"
#include "BenchStats.h"
#include "BookPositionStore.h"
#include "FormatRegistry.h"
#include "HistoryModel.h"

#include <QCoreApplication>
#include <QCryptographicHash>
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

    // The file of a long reader: a history of 500 books, a place in each.
    constexpr int kBooks = 500;
    QByteArray reader = "[General]\nversion=4\n\n[history]\n";
    for (int i = 1; i <= kBooks; ++i) {
        const QByteArray item = QByteArray::number(i) + '\\';
        reader += item + "filePath=/home/reader/Books/Some Author/Book number " + QByteArray::number(i)
            + ".epub\n" + item + "lastOpened=2026-01-01T10:00:00Z\n" + item + "progress=0.5\n";
    }
    reader += "size=" + QByteArray::number(kBooks) + "\n\n[saved-progress]\n";
    for (int i = 1; i <= kBooks; ++i) {
        const QByteArray group = QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Md5).toHex() + '\\';
        reader += group + "chunkIndex=12\n" + group + "intraOffset=-3.5\n" + group + "mangaRTL=true\n"
            + group + "pageShift=true\n" + group + "progress=0.5\n" + group + "useBookColours=false\n";
    }
    writeFile(path, reader);
    QList<double> removed;
    QList<double> removedAndWritten;
    {
        QSettings settings(path, QSettings::IniFormat);
        AppState state(settings, 24 * 3600 * 1000);
        FormatRegistry registry {QList<FormatSpec>()};
        HistoryModel history(registry);
        history.load(state);
        for (int run = 0; run < 2 * kRuns; ++run) {
            const QString book = history.filePath(0);
            QList<double> &times = run % 2 ? removedAndWritten : removed;
            times.append(BenchStats::medianMs(1, [&] {
                history.removeBook(book);
                history.save(state);
                if (run % 2)
                    state.flush();
            }));
            state.flush();
        }
    }

    std::printf("settings file of %d MB of other keys, %d runs, median / best ms\n"
                "  save %.3f / %.3f\n  write %.1f / %.1f\n  direct %.1f\n"
                "  start with a history size of 2147483647: %.1f (%lld rows)\n"
                "  remove a history row of %d: saved %.3f / %.3f, written at once %.2f / %.2f\n",
        megabytes, kRuns, BenchStats::median(saves), BenchStats::minimum(saves),
        BenchStats::median(writes), BenchStats::minimum(writes), direct, start,
        static_cast<long long>(rows), kBooks, BenchStats::median(removed),
        BenchStats::minimum(removed), BenchStats::median(removedAndWritten),
        BenchStats::minimum(removedAndWritten));
    return 0;
}
