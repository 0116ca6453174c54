// Image sizes through the book image resolver, and layout with web images
// that have not arrived.
//
// 1. imageSize of a book image already asked for (target: at most 20 us) and
//    of a PNG entry of a zip asked for the first time, header only (target:
//    at most 200 us); the same first ask over every image entry of the test
//    books' EPUBs, when they are there.
// 2. Preparing and laying out a window of 31 chunks whose chunks hold 50 web
//    images not fetched yet, against the same window without them (target:
//    ratio at most 1.1). The web fetch never answers while it is measured.

#include "BookImageResolver.h"
#include "ChunkLayoutEngine.h"
#include "ImageUrl.h"
#include "WebImageProvider.h"
#include "ZipByteSource.h"
#include "ZipFixture.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kEntries = 200;
constexpr int kChunks = 31;
constexpr int kWebImages = 50;
constexpr int kRuns = 15;

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

SchemeSourceFactory zipSources()
{
    return [](const QString &) -> std::unique_ptr<IByteSource> {
        return std::make_unique<ZipByteSource>();
    };
}

// An illustration as books hold them: flat shapes and some text, 600 x 400.
QByteArray illustration(int seed)
{
    QImage image(600, 400, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(seed * 37 % 360, 40, 240));
    QPainter painter(&image);
    painter.setBrush(QColor::fromHsv(seed * 53 % 360, 160, 180));
    painter.drawEllipse(QRect(60 + seed % 100, 50, 300, 260));
    painter.drawText(QRect(20, 340, 560, 40), Qt::AlignCenter,
        QStringLiteral("Figure %1: the reader's garden").arg(seed));
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

void benchEntrySizes(const QString &folder)
{
    const QString book = folder + QStringLiteral("/pictures.cbz");
    QList<QPair<QString, QByteArray>> entries;
    for (int i = 0; i < kEntries; ++i)
        entries.append({QStringLiteral("img/%1.png").arg(i), illustration(i)});
    if (!ZipFixture::write(book, entries)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(book));
        return;
    }
    QStringList urls;
    for (const auto &entry : entries)
        urls.append(ImageUrl::build(QStringLiteral("cbz"), entry.first, book));

    BookImageResolver resolver(zipSources(), nullptr);
    resolver.imageSize(urls.first()); // opens the book
    QElapsedTimer timer;
    timer.start();
    for (qsizetype i = 1; i < urls.size(); ++i)
        resolver.imageSize(urls.at(i));
    const double firstUs = timer.nsecsElapsed() / 1e3 / (urls.size() - 1);
    timer.start();
    constexpr int kRounds = 50;
    for (int round = 0; round < kRounds; ++round) {
        for (const QString &url : std::as_const(urls))
            resolver.imageSize(url);
    }
    const double cachedUs = timer.nsecsElapsed() / 1e3 / (kRounds * urls.size());
    std::printf("imageSize, cached book image: %.2f us (target 20 us)\n", cachedUs);
    std::printf(
        "imageSize, first ask of a PNG entry in a zip (%d entries of 600 x 400, about %lld KiB "
        "each): %.1f us (target 200 us)\n",
        kEntries, static_cast<long long>(entries.first().second.size() / 1024), firstUs);
}

void benchCorpusEntrySizes()
{
    const QDir epubs(QStringLiteral(VELORAN_CORPUS_DIR "/epub"));
    const QStringList books = epubs.entryList({QStringLiteral("*.epub")}, QDir::Files);
    if (books.isEmpty()) {
        std::printf("imageSize over the test books: skipped, none at %s\n", VELORAN_CORPUS_DIR);
        return;
    }
    qsizetype count = 0;
    qint64 nanoseconds = 0;
    for (const QString &name : books) {
        const QString path = epubs.filePath(name);
        ZipByteSource lister;
        if (!lister.open(path))
            continue;
        BookImageResolver resolver(zipSources(), nullptr);
        bool opened = false;
        for (const QString &entry : lister.listEntries()) {
            const QString lower = entry.toLower();
            if (!lower.endsWith(QLatin1String(".png")) && !lower.endsWith(QLatin1String(".jpg"))
                && !lower.endsWith(QLatin1String(".jpeg")))
                continue;
            const QString url = ImageUrl::build(QStringLiteral("epub"), entry, path);
            if (!opened) {
                resolver.imageSize(url); // opens the book
                opened = true;
                continue;
            }
            QElapsedTimer timer;
            timer.start();
            resolver.imageSize(url);
            nanoseconds += timer.nsecsElapsed();
            ++count;
        }
    }
    if (count > 0)
        std::printf("imageSize, first ask, %lld image entries of the test EPUBs: %.1f us each\n",
            static_cast<long long>(count), nanoseconds / 1e3 / count);
}

// A window of chunks of justified text; with images, kWebImages block images
// spread over them, each a web image no cache holds.
QList<ContentChunk> window(bool withImages)
{
    const QStringList words = QStringLiteral(
        "the reader turned a page of quiet morning light through the window and justified lines "
        "ran across the wide screen with words long and short in between")
                                  .split(QLatin1Char(' '));
    QRandomGenerator random(5);
    QList<ContentChunk> chunks;
    int image = 0;
    for (int c = 0; c < kChunks; ++c) {
        ContentChunk chunk;
        for (int p = 0; p < 4; ++p) {
            QStringList text;
            for (int w = 0; w < 80; ++w)
                text.append(words.at(random.bounded(int(words.size()))));
            InlineItem run;
            run.text = text.join(QLatin1Char(' '));
            BlockItem paragraph;
            paragraph.indent = 24;
            paragraph.inlines = {run};
            chunk.blocks.append(paragraph);
            const bool imageHere = image < kWebImages && (c * 4 + p) % 2 == 1 && (c + p) % 5 != 0;
            if (withImages && imageHere) {
                InlineItem picture;
                picture.kind = InlineItem::Image;
                picture.image.set(InlineImage {
                    QStringLiteral("image://web/https://images.example.org/%1.png").arg(image)});
                BlockItem figure;
                figure.inlines = {picture};
                chunk.blocks.append(figure);
            }
            if (imageHere)
                ++image;
        }
        chunks.append(chunk);
    }
    return chunks;
}

double layOut(const QList<ContentChunk> &chunks, IBookImageResolver &resolver)
{
    LayoutParams params;
    params.contentWidth = 640;
    QElapsedTimer timer;
    timer.start();
    double height = 0;
    for (const ContentChunk &chunk : chunks)
        height += ChunkLayoutEngine::layoutPreparedChunk(
            ChunkLayoutEngine::prepareChunk(chunk, 18, &resolver), params)
                      .height;
    const double ms = timer.nsecsElapsed() / 1e6;
    return height > 0 ? ms : -1;
}

void benchWindowWithWebImages()
{
    // A network that never answers while the layout is measured.
    QSemaphore gate;
    WebImageProvider provider(nullptr, [&gate](const QString &) {
        gate.tryAcquire(1, 60000);
        gate.release();
        return QByteArray();
    });
    const QList<ContentChunk> plain = window(false);
    const QList<ContentChunk> pictured = window(true);
    qsizetype images = 0;
    for (const ContentChunk &chunk : pictured)
        images += chunk.blocks.size();
    for (const ContentChunk &chunk : plain)
        images -= chunk.blocks.size();

    QList<double> without;
    QList<double> with;
    QList<double> withAgain;
    for (int run = 0; run < kRuns; ++run) {
        // A new resolver each run: every image is unknown and starts its fetch.
        BookImageResolver resolver(zipSources(), &provider);
        without.append(layOut(plain, resolver));
        with.append(layOut(pictured, resolver));
        withAgain.append(layOut(pictured, resolver)); // the fetches still on their way
        gate.release();
        resolver.waitForWebFetches();
        gate.acquire();
    }
    std::printf("window of %d chunks: without images %.2f ms, with %lld web images not fetched "
                "%.2f ms (ratio %.3f, target 1.1), laid out again while they are on their way "
                "%.2f ms (ratio %.3f)\n",
        kChunks, median(without), static_cast<long long>(images), median(with),
        median(with) / median(without), median(withAgain), median(withAgain) / median(without));
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir folder;
    benchEntrySizes(folder.path());
    benchCorpusEntrySizes();
    benchWindowWithWebImages();
    return 0;
}
