// Comic speed: open a 500-page CBZ and list its pages with their sizes (the
// whole-file content hash included), then serve one page scaled to 1920 px
// through the book image provider.
//
//   bench_comic [corpus folder]

#include "BenchStats.h"
#include "ComicReader.h"
#include "EntryImageProvider.h"
#include "ImageUrl.h"
#include "ZipByteSource.h"
#include "ZipFixture.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImageReader>
#include <QQuickTextureFactory>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

// Five hundred pages named page1 to page500, so the page served later, at index kPages / 2, is the
// 251st in sorted order.
constexpr int kPages = 500;
constexpr int kRuns = 15;
// Both targets are checked against medians at the end; missing either makes the run print SLOW and
// exit with 2.
constexpr double kOpenTargetMs = 250.0; // on one core
constexpr double kServeTargetMs = 50.0;

// Each call of the factory makes a new ZipByteSource, so the reader and the image provider each
// open the archive through a source of their own.
SourceFactory zipFactory()
{
    return [] { return std::make_unique<ZipByteSource>(); };
}

// The corpus's page images: the flat CBZ and the image folder.
QList<QByteArray> corpusPages(const QString &corpus)
{
    // Bytes of every entry of the flat CBZ, then of every .jpg in the folder in name order; if
    // neither can be read the list is empty and main exits with 1.
    QList<QByteArray> pages;
    ZipByteSource cbz;
    if (cbz.open(corpus + "/comics/bobby-make-believe-1915.cbz")) {
        for (const QString &name : cbz.listEntries())
            pages.append(cbz.readEntry(name));
    }
    const QDir folder(corpus + "/comics/haruko-folder");
    for (const QString &name : folder.entryList({"*.jpg"}, QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            pages.append(file.readAll());
    }
    return pages;
}

// CPU time of the calling thread: what the work costs on a busy machine.
double threadCpuMs()
{
    // CLOCK_THREAD_CPUTIME_ID counts only this thread's time, so work done on pool threads is not
    // included; 2 s and 500 000 000 ns give 2500 ms.
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString corpus = argc > 1 ? QString::fromLocal8Bit(argv[1]) : VELORAN_CORPUS_DIR;

    const QList<QByteArray> images = corpusPages(corpus);
    if (images.isEmpty()) {
        std::fprintf(stderr, "no corpus pages under %s\n", qPrintable(corpus));
        return 1;
    }
    // Unpadded names in shuffled order, so the natural sort has work to do.
    QList<QPair<QString, QByteArray>> entries;
    qint64 bytes = 0;
    // Pages cycle through the corpus images: with 30 images, page 31 reuses the first again. Names
    // are unpadded, so "page10" sorts before "page2" as plain text.
    for (int i = 0; i < kPages; ++i) {
        entries.append(
            {QStringLiteral("pages/page%1.jpg").arg(i + 1), images.at(i % images.size())});
        bytes += entries.last().second.size();
    }
    // The global generator is not seeded here, so the archive's entry order differs from one run
    // of the bench to the next.
    std::shuffle(entries.begin(), entries.end(), *QRandomGenerator::global());
    QTemporaryDir dir;
    const QString book = dir.filePath("bench.cbz");
    if (!dir.isValid() || !ZipFixture::write(book, entries)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(book));
        return 1;
    }
    std::printf("book: %d pages, %.1f MB stored, from %d corpus images\n", kPages,
        double(bytes) / 1e6, int(images.size()));

    // Open and list with sizes.
    QList<double> openMs;
    QList<double> openCpuMs;
    QList<PageInfo> pages;
    // A new reader each run, built before the timer starts, so only the open and the listing are
    // timed.
    for (int run = 0; run < kRuns; ++run) {
        ComicReader reader(zipFactory(), "cbz");
        const double cpuStart = threadCpuMs();
        QElapsedTimer timer;
        timer.start();
        if (!reader.open(book)) {
            std::fprintf(stderr, "%s\n", qPrintable(reader.lastError()));
            return 1;
        }
        // The list from the last run is kept for the size check and for the middle page's image
        // URL.
        pages = reader.pages();
        openMs.append(BenchStats::elapsedMs(timer));
        openCpuMs.append(threadCpuMs() - cpuStart);
    }
    // std::all_of is true on an empty list, so a reader that lists no pages still counts as sized.
    const bool sized = std::all_of(
        pages.begin(), pages.end(), [](const PageInfo &page) { return page.size.isValid(); });
    std::printf("open + list %d pages with sizes: median %.1f ms, best %.1f ms, median CPU %.1f ms "
                "(target < %.0f ms)%s\n",
        int(pages.size()), BenchStats::median(openMs), BenchStats::minimum(openMs),
        BenchStats::median(openCpuMs), kOpenTargetMs, sized ? "" : "  [some sizes missing]");

    // Where the open's time goes, one step at a time.
    {
        // A bare ZipByteSource, not the reader, with the timer restarted between steps, so each
        // figure covers one step only.
        QElapsedTimer timer;
        timer.start();
        ZipByteSource source;
        source.open(book);
        const double listed = BenchStats::elapsedMs(timer);
        timer.restart();
        source.contentHash();
        const double hashed = BenchStats::elapsedMs(timer);
        timer.restart();
        for (const QString &name : source.listEntries())
            source.readEntry(name);
        const double readWhole = BenchStats::elapsedMs(timer);
        timer.restart();
        QList<QByteArray> heads;
        // 16 * 1024 = 16 384 bytes of each entry, enough for the image header read below.
        for (const QString &name : source.listEntries())
            heads.append(source.readEntryPart(name, 16 * 1024).bytes);
        const double readHeads = BenchStats::elapsedMs(timer);
        timer.restart();
        for (QByteArray &bytes : heads) {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            // QImageReader::size reads only what it needs to report the size; the result is
            // discarded, only its time counts.
            QImageReader(&buffer).size();
        }
        std::printf("  zip open %.1f ms, content hash %.1f ms, pages read whole %.1f ms "
                    "(not done by the open), their first 16 KiB %.1f ms, headers %.1f ms\n",
            listed, hashed, readWhole, readHeads, BenchStats::elapsedMs(timer));
    }

    // Serve the middle page scaled to 1920 px high, request to finished.
    EntryImageProvider provider(zipFactory(), "cbz");
    const QString id = pages.at(kPages / 2).imageUrl.section('/', 3);
    // One untimed request first: the pool starts its thread.
    {
        // The unique_ptr deletes the response when the block ends; waiting for the pool lets the
        // job finish first.
        std::unique_ptr<QQuickImageResponse> warmUp(
            provider.requestImageResponse(id, QSize(0, 1920)));
        QThreadPool::globalInstance()->waitForDone();
    }
    QList<double> serveMs;
    QSize served;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<QQuickImageResponse> response(
            provider.requestImageResponse(id, QSize(0, 1920)));
        // waitForDone blocks until every job on the global pool ends, so the time runs from
        // request to finished image.
        QThreadPool::globalInstance()->waitForDone();
        serveMs.append(BenchStats::elapsedMs(timer));
        // The texture factory is owned by the unique_ptr; the size printed is the last run's.
        std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
        served = texture ? texture->textureSize() : QSize();
    }
    std::printf("serve one page scaled to %dx%d: median %.1f ms, best %.1f ms (target < %.0f ms)\n",
        served.width(), served.height(), BenchStats::median(serveMs), BenchStats::minimum(serveMs),
        kServeTargetMs);

    // The same job on this thread, for its CPU cost.
    QList<double> serveCpuMs;
    QList<double> serveDirectMs;
    // The id is parsed once, outside the timed loop, into the archive path and entry name.
    const ImageUrl::Parsed parsed = ImageUrl::parseProviderId(id);
    for (int run = 0; run < kRuns; ++run) {
        const double cpuStart = threadCpuMs();
        QElapsedTimer timer;
        timer.start();
        // The archive is opened inside the timed part, so the direct figure includes a zip open
        // each run, as the provider's job does.
        ZipByteSource source;
        source.open(parsed.src);
        EntryImageProvider::loadImageFromSource(source, parsed.entry, QSize(0, 1920));
        serveDirectMs.append(BenchStats::elapsedMs(timer));
        serveCpuMs.append(threadCpuMs() - cpuStart);
    }
    std::printf("  the same job on the calling thread: median %.1f ms, CPU %.1f ms\n",
        BenchStats::median(serveDirectMs), BenchStats::median(serveCpuMs));

    // PASS needs every page sized and both medians under their targets; set-up failures exit with
    // 1 before this.
    const bool ok = sized && BenchStats::median(openMs) < kOpenTargetMs
        && BenchStats::median(serveMs) < kServeTargetMs;
    std::printf("%s\n", ok ? "PASS" : "SLOW");
    return ok ? 0 : 2;
}
