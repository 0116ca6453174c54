/*
 * Opens a book for the benchmark as the application would. openTarget turns an image file's path
 * into its folder. open asks the registry for a reader of that target and times only the reader's
 * open. timeMetadataOpen times a metadata-only load with a second, fresh reader, and textPageCount
 * turns summed chunk weights into pages.
 */
#include "BenchBook.h"

#include "FormatRegistry.h"
#include "ImageFiles.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>

namespace BenchBook {

namespace {

constexpr qint64 kPageWeight = 1800;

double elapsedMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1.0e6;
}

QString formatOf(const FormatSpec *spec)
{
    if (!spec)
        return {};
    return spec->isDirectory ? QStringLiteral("folder") : spec->extension;
}

} // namespace

QString openTarget(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isDir() && imageFileExtensions().contains(info.suffix().toLower()))
        return info.absolutePath();
    return path;
}

OpenedBook open(const FormatRegistry &registry, const QString &path)
{
    OpenedBook book;
    book.target = openTarget(path);
    // The format comes from the rewritten target, so an image file reports its folder's spec, and
    // the format stays empty when no spec matches.
    book.format = formatOf(registry.specFor(book.target));
    std::unique_ptr<FormatReader> reader = registry.createReader(book.target);
    if (!reader) {
        book.error = QStringLiteral("No format reader available for this file type");
        return book;
    }
    QElapsedTimer timer;
    timer.start();
    const bool ok = reader->open(book.target);
    book.openMs = elapsedMs(timer);
    if (!ok) {
        book.error = reader->lastError();
        // A reader that fails with no message still leaves a non-empty error for the summary and
        // the JSON.
        if (book.error.isEmpty())
            book.error = QStringLiteral("The reader failed without saying why");
        return book;
    }
    // The reader is kept only on success; every failure path returns with book.reader null, which
    // callers test.
    book.reader = std::move(reader);
    return book;
}

double timeMetadataOpen(const FormatRegistry &registry, const QString &target, QString *error)
{
    std::unique_ptr<FormatReader> reader = registry.createReader(target);
    if (!reader) {
        *error = QStringLiteral("No format reader available for this file type");
        return -1.0;
    }
    QElapsedTimer timer;
    timer.start();
    const bool ok = reader->loadMetadata(target);
    const double ms = elapsedMs(timer);
    if (!ok) {
        *error = reader->lastError();
        return -1.0;
    }
    return ms;
}

qint64 textPageCount(const QList<ContentChunk> &chunks, qint64 *totalWeight)
{
    qint64 weight = 0;
    for (const ContentChunk &chunk : chunks)
        weight += chunk.weight;
    *totalWeight = weight;
    if (chunks.isEmpty())
        return 0;
    if (weight <= 0)
        return 1;
    // Rounds up: a weight of 3700 gives (3700 + 1799) / 1800 = 3 pages. Chunks whose weights sum
    // to zero or less take the branch above and count as 1.
    return std::max<qint64>((weight + kPageWeight - 1) / kPageWeight, 1);
}

} // namespace BenchBook
