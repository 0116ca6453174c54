// Times the content hash of a large file and the open of a large plain-text
// book. Usage: bench_sources [hash-megabytes] [text-megabytes]

#include "BenchStats.h"
#include "IByteSource.h"
#include "TxtReader.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Fills the file with pseudo-random bytes in 1 MiB blocks, and the fixed seed makes the content
// the same on every run. The last block is cut to what is left. For example, 100 MB (100 000 000
// bytes) is 95 full blocks of 1 048 576 bytes and then a final write of 385 280 bytes.
bool writeRandomFile(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(1);
    for (qint64 written = 0; written < bytes; written += block.size()) {
        // The 1 MiB block holds 262 144 quint32 values, so fillRange covers it exactly.
        generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        file.write(block.constData(), qMin<qint64>(block.size(), bytes - written));
    }
    return true;
}

// Writes the header, then repeats the paragraph until at least bytes of body have been written.
// The body can overshoot by up to one paragraph less a byte, and the loop only ends for a
// non-empty paragraph.
bool writeText(const QString &path, qint64 bytes, const QByteArray &paragraph)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("Title: Benchmark\nAuthor: Nobody\n\n");
    for (qint64 written = 0; written < bytes; written += paragraph.size())
        file.write(paragraph);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Sizes are decimal megabytes (multiplied by 1000 × 1000 below), and a non-numeric argument
    // reads as 0.
    const qint64 hashMb = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100;
    const qint64 textMb = argc > 2 ? QByteArray(argv[2]).toLongLong() : 5;
    QTemporaryDir dir;

    const QString big = dir.filePath("big.bin");
    writeRandomFile(big, hashMb * 1000 * 1000);
    // The best of three hashes of the whole file, and the hash itself is thrown away.
    const double hashMs = BenchStats::bestMs(3, [&] { IByteSource::hashFileMd5(big); });
    // Throughput is megabytes over seconds: 100 MB in 250 ms gives 100 × 1000 / 250 = 400 MB/s.
    std::printf("hashFileMd5 %lld MB: %.1f ms (%.0f MB/s)\n", static_cast<long long>(hashMb),
        hashMs, hashMb * 1000.0 / hashMs);

    const QByteArray latin = "It was a dark and stormy night; the rain fell in torrents, except "
                             "at occasional intervals, when it was checked by a violent gust.\n\n";
    const QByteArray cyrillic = "\xD0\xEE\xE2\xED\xEE \xE2 \xEF\xEE\xEB\xED\xEE\xF7\xFC "
                                "\xEF\xF0\xE8\xF8\xB8\xEB \xEF\xEE\xE5\xE7\xE4.\n\n"; // cp1251
    const struct
    {
        const char *label;
        QByteArray paragraph;
    } texts[] = {{"ascii", latin},
        {"utf-8", QString::fromLatin1(latin).replace('a', QChar(0xE4)).toUtf8()},
        {"windows-1251", cyrillic}};
    for (const auto &text : texts) {
        const QString path = dir.filePath(QStringLiteral("book-%1.txt").arg(text.label));
        writeText(path, textMb * 1000 * 1000, text.paragraph);
        int chunks = 0;
        // Each timed run builds a fresh reader so that every open starts from scratch; the chunk
        // count printed is the one from the last run.
        const double ms = BenchStats::bestMs(3, [&] {
            TxtReader reader;
            reader.open(path);
            chunks = int(reader.chunks().size());
        });
        std::printf("TxtReader open %lld MB %s: %.1f ms (%d chunks)\n",
            static_cast<long long>(textMb), text.label, ms, chunks);
    }
    return 0;
}
