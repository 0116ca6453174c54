// The reading model at book scale: opening a book at a position, the rows
// prepared and laid out to measure it (also while its width settles), the
// window relayout of a width step, the background relayout of the whole book with
// 1, 2 and 4 threads, a font-size change, an image folder of 500 pages, one
// position save among 1000 books' positions, and the memory a laid-out book
// holds. Run by hand (one core: taskset -c 0):
//
//   bench_readingmodel [BOOK]          timings; without BOOK a 1.2 M-character
//                                      book is built from the corpus text
//   bench_readingmodel --memory [CHARS] [--keep-all]
//                                      peak resident memory with a book of CHARS
//                                      characters (default 7.2 M) laid out in the
//                                      model; --keep-all holds every row's
//                                      prepared form and layout instead

#include "AppState.h"
#include "BenchStats.h"
#include "BookPositionStore.h"
#include "DocumentChunkBuilder.h"
#include "FormatRegistry.h"
#include "LayoutPasses.h"
#include "ReadingModel.h"
#include "ReadingTestBooks.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr qsizetype kDefaultChars = 1200000;
constexpr qsizetype kMemoryChars = 7200000;
// Cut size passed to the chunk builder.
constexpr int kChunkThreshold = 512; // what every reader cuts at
// A new chapter heading starts each time the running character total reaches the next multiple of
// this value.
constexpr int kChapterChars = 20000;

// Reads the two corpus files and skips any that fail to open. Line endings are normalised and the
// text is split at blank lines. simplified() collapses each block to a single line, and blocks of
// 40 characters or fewer are dropped, so short headings and stray lines are left out. Returns an
// empty list when neither file opens.
QStringList corpusParagraphs()
{
    QStringList paragraphs;
    for (const char *name : {"txt/candide-utf-8.txt", "txt/ubuntu-packaging-guide.ru.utf8.txt"}) {
        QFile file(QStringLiteral(VELORAN_CORPUS_DIR "/") + QLatin1String(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text
            = QString::fromUtf8(file.readAll()).replace(QStringLiteral("\r\n"), "\n");
        for (const QString &block : text.split(QStringLiteral("\n\n"))) {
            const QString flat = block.simplified();
            if (flat.size() > 40)
                paragraphs.append(flat);
        }
    }
    return paragraphs;
}

// Chapters of justified, indented paragraphs under a centred heading, cut
// into chunks as the readers cut them.
std::unique_ptr<ReadingTestBooks::FakeReader> buildBook(qsizetype chars)
{
    const QStringList paragraphs = corpusParagraphs();
    auto book = std::make_unique<ReadingTestBooks::FakeReader>();
    // Without paragraphs the loop below would take a modulo by zero and would never raise total,
    // so the book is returned with no chunks; main reports this as a missing corpus.
    if (paragraphs.isEmpty())
        return book;
    DocumentChunkBuilder builder(QStringLiteral("book"), kChunkThreshold);
    TextStyle body;
    TextStyle heading;
    heading.fontSize = 25.6;
    heading.weight = 700;
    qsizetype total = 0;
    qsizetype chapter = 0;
    // The loop stops only once total reaches chars, so the book overshoots by up to one paragraph.
    // For example, with chars 1200000 and a last paragraph of 900 characters started at 1199500,
    // the book ends at 1200400.
    for (qsizetype i = 0; total < chars; ++i) {
        // chapter starts at 0, so the first heading comes before the first paragraph. After
        // paragraphs totalling 20150 characters, chapter is 1 and 20150 >= 20000, so "Chapter 2"
        // follows.
        if (total >= chapter * kChapterChars) {
            ++chapter;
            builder.startParagraph(TextAlign::Center, 0, 0, 25.6, false, {}, {});
            builder.appendText(QStringLiteral("Chapter %1").arg(chapter), heading, false);
            builder.finishParagraph();
        }
        // The corpus paragraphs are cycled, so a book larger than the corpus repeats them in
        // order.
        const QString &text = paragraphs.at(i % paragraphs.size());
        builder.startParagraph(TextAlign::Justify, 24, 0, 16, false, {}, {});
        builder.appendText(text, body, false);
        builder.finishParagraph();
        total += text.size();
    }
    book->m_chunks = builder.build();
    // The hash is fixed, so every built book has the same key on every run.
    book->m_hash = QCryptographicHash::hash("bench-book", QCryptographicHash::Md5);
    return book;
}

double ms(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1.0e6;
}

template <typename F> double timed(F &&f)
{
    QElapsedTimer t;
    t.start();
    f();
    return ms(t);
}

// Best of a few runs: the figure the machine can reach, not its noise.
template <typename F> double best(int runs, F &&f)
{
    // Starting this high means the first run always becomes the minimum.
    double result = 1e300;
    for (int i = 0; i < runs; ++i)
        result = std::min(result, timed(f));
    return result;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    // Sorts the values and takes the element at size/2, so with four values it returns the third
    // smallest. An empty list gives 0.
    return values.isEmpty() ? 0.0 : values.at(values.size() / 2);
}

// Runs the event loop until the model's measurement has ended.
void waitForMeasurement(ReadingModel &model)
{
    // Without this check the event loop would wait for a measuringChanged that may never come.
    if (!model.measuring())
        return;
    QEventLoop loop;
    // The loop is the connection's context, so the connection is dropped when the loop goes out of
    // scope on return.
    QObject::connect(&model, &ReadingModel::measuringChanged, &loop, [&] {
        if (!model.measuring())
            loop.quit();
    });
    loop.exec();
}

// Stops and waits for the model's layout passes, then handles pending events. Anything posted by
// the finished passes is thereby handled before the next timed step.
void stopPasses(ReadingModel &model)
{
    model.stopLayoutPasses();
    model.waitForLayoutPasses();
    QCoreApplication::processEvents();
}

double mib(long kib)
{
    return double(kib) / 1024.0;
}

// Counts the characters shown in the printouts as the sum of the chunks' weights.
qsizetype characters(const QList<ContentChunk> &chunks)
{
    qsizetype total = 0;
    for (const ContentChunk &c : chunks)
        total += c.weight;
    return total;
}

// The members are built in declaration order. dir must come first so the INI path lies in the
// temporary directory, then the settings, then the AppState over them, then the store over the
// state. The directory is removed on destruction, so each benchmark starts from an empty settings
// file.
struct Settings
{
    Settings()
        : settings(dir.filePath(QStringLiteral("Veloran.ini")), QSettings::IniFormat),
          state(settings), store(state)
    { }
    QTemporaryDir dir;
    QSettings settings;
    AppState state;
    BookPositionStore store;
};

void benchText(FormatReader &book)
{
    const QList<ContentChunk> chunks = book.chunks();
    std::printf("book: %lld characters in %lld chunks, %d pool threads\n",
        (long long)characters(chunks), (long long)chunks.size(),
        QThreadPool::globalInstance()->maxThreadCount());

    Settings settings;
    ReadingModel model(settings.store);
    QElapsedTimer restored;
    double restoreMs = 0;
    QObject::connect(&model, &ReadingModel::restoreReady, [&] { restoreMs = ms(restored); });
    // Saves a position at the given chunk under the book's hash before setReader, so the model
    // restores there. restoreMs is read straight after setReader, so it holds the value written by
    // a restoreReady emitted during that call.
    auto openAt = [&](int chunk) {
        BookPosition position;
        position.chunkIndex = chunk;
        settings.store.save(book.contentHash(), position);
        restored.start();
        model.setReader(&book);
        const double result = restoreMs;
        stopPasses(model);
        return result;
    };
    const int middle = int(chunks.size() / 2);
    // The first open runs with cold caches. The later opens alternate between the start and the
    // middle, and each keeps its best of five.
    const double firstOpen = openAt(middle);
    double atStart = 1e300;
    double atMiddle = 1e300;
    for (int i = 0; i < 5; ++i) {
        atStart = std::min(atStart, openAt(0));
        atMiddle = std::min(atMiddle, openAt(middle));
    }
    std::printf("setReader to restoreReady: first open (cold caches) %.2f ms; again at the start "
                "%.2f ms, in the middle %.2f ms\n",
        firstOpen, atStart, atMiddle);

    // What measuring the book costs the pool: opened, then given the width it
    // settles at in steps (a drawer closing) before the pass has started.
    {
        // Four 10-pixel steps, applied before the measurement pass has started.
        const QList<int> widths {610, 620, 630, 640};
        for (const bool settling : {false, true}) {
            // Counters are compared before and after, so each printout shows only this run's
            // preparing and layout work.
            const LayoutPasses::Counts before = LayoutPasses::counts();
            model.setReader(&book);
            if (settling) {
                for (int width : widths)
                    model.updateLayoutMetrics(width, 16, 1.0, middle);
            }
            waitForMeasurement(model);
            model.waitForLayoutPasses();
            QCoreApplication::processEvents();
            const LayoutPasses::Counts after = LayoutPasses::counts();
            std::printf("book measured%s: %lld rows prepared, %lld laid out, %.0f ms of pool CPU "
                        "(%lld rows)\n",
                settling ? " as its width settles in 4 steps" : "",
                (long long)(after.prepared - before.prepared),
                (long long)(after.laidOut - before.laidOut),
                double(after.poolCpuNs - before.poolCpuNs) / 1.0e6, (long long)chunks.size());
            // Restores width 600, so the second run and the later sections start from the same
            // width.
            model.updateLayoutMetrics(600, 16, 1.0, middle);
            stopPasses(model);
        }
    }

    // The whole book laid out, then the window dragged narrower step by step.
    model.setReader(&book);
    waitForMeasurement(model);
    QList<double> steps;
    // Gives 20 steps, from 596 down to 520. Each timing covers only the synchronous work of
    // updateLayoutMetrics.
    for (int width = 596; width >= 520; width -= 4)
        steps.append(timed([&] { model.updateLayoutMetrics(width, 16, 1.0, middle); }));
    std::printf("width step, window relayout on the GUI thread: median %.2f ms, worst %.2f ms "
                "(%lld steps)\n",
        median(steps), *std::max_element(steps.cbegin(), steps.cend()), (long long)steps.size());
    stopPasses(model);

    // The background relayout as the model runs it after the last step: the
    // rows on the pool, those without a prepared form at hand prepared there.
    LayoutPasses::Pass pass;
    // The pass is built by hand here, outside any model, so it can be run repeatedly at each
    // thread count.
    pass.generation = std::make_shared<LayoutPasses::Generation>(0);
    pass.chunks = chunks;
    pass.fontSize = 16;
    pass.params.contentWidth = 500;
    pass.params.fontSize = 16;
    pass.params.lineSpacing = 1.0;
    // Every chunk is prepared once at size 16 across the pool. The list is reused for the
    // layout-only runs, so those runs exclude preparation.
    const QList<ChunkLayoutEngine::PreparedChunk> allPrepared = QtConcurrent::blockingMapped(chunks,
        [](const ContentChunk &c) { return ChunkLayoutEngine::prepareChunk(c, 16, nullptr); });
    // The pool size is saved here and restored after the loop, so the later sections run with the
    // original pool.
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    for (int n : {1, 2, 4}) {
        QThreadPool::globalInstance()->setMaxThreadCount(n);
        auto runPass
            = [](const LayoutPasses::Pass &p) { LayoutPasses::start(p).waitForFinished(); };
        // With no prepared forms given, the pass prepares each row itself. This is the "rows
        // prepared again" figure.
        pass.prepared.clear();
        const double withPrepare = best(3, [&] { runPass(pass); });
        pass.prepared = allPrepared;
        const double layoutOnly = best(3, [&] { runPass(pass); });
        std::printf("background relayout of the whole book, %d thread%s: %.1f ms (rows prepared "
                    "again), %.1f ms (every row's prepared form kept)\n",
            n, n == 1 ? "" : "s", withPrepare, layoutOnly);
    }
    QThreadPool::globalInstance()->setMaxThreadCount(threads);

    // A font-size change until the whole book is laid out at the new size.
    model.setReader(&book);
    waitForMeasurement(model);
    QList<double> window;
    QList<double> whole;
    // The sizes end at 16, the size the model started with. window records the synchronous call,
    // and whole adds the wait until measurement ends.
    for (int size : {18, 20, 17, 16}) {
        QElapsedTimer t;
        t.start();
        model.updateLayoutMetrics(600, size, 1.0, middle);
        window.append(ms(t));
        waitForMeasurement(model);
        whole.append(ms(t));
    }
    std::printf("font-size change: window and restoreReady %.2f ms, whole book laid out %.1f ms "
                "(median of %lld)\n",
        median(window), median(whole), (long long)whole.size());
    stopPasses(model);
}

// Writes 500 small grey PNGs named 000 to 499, zero-padded so that name order matches number
// order. Every page with i % 37 == 36 is wide (12x8), which gives 13 wide pages (36, 73, …, 480)
// among the tall 8x12 ones.
void benchImages()
{
    QTemporaryDir dir;
    QImage page(8, 12, QImage::Format_RGB32);
    page.fill(Qt::gray);
    QImage wide(12, 8, QImage::Format_RGB32);
    wide.fill(Qt::gray);
    for (int i = 0; i < 500; ++i)
        (i % 37 == 36 ? wide : page)
            .save(dir.filePath(QStringLiteral("%1.png").arg(i, 3, 10, QLatin1Char('0'))));
    const FormatRegistry registry(FormatRegistry::standardSpecs());
    std::unique_ptr<FormatReader> reader = registry.createReader(dir.path());
    // A null reader or a failed open ends the image benchmark without timings.
    if (!reader || !reader->open(dir.path())) {
        std::printf("image folder: could not open\n");
        return;
    }
    Settings settings;
    ReadingModel model(settings.store);
    // Set before the timings, so the first toggle in the rebuild benchmark goes from true to
    // false.
    model.setMangaLandscape(true);
    const double open = best(5, [&] {
        model.setReader(reader.get());
        QCoreApplication::processEvents();
    });
    bool landscape = true;
    // Each run flips the landscape flag, so consecutive runs alternate between the two spread
    // layouts.
    const double rebuild = best(5, [&] { model.setMangaLandscape(landscape = !landscape); });
    bool shift = model.pageShift();
    // Starts from the model's current page shift and flips it on each run.
    const double shiftToggle = best(5, [&] { model.setPageShift(shift = !shift, 100); });
    std::printf("image folder of %lld pages: setReader %.3f ms, spread rebuild %.3f ms, "
                "page-shift toggle (with its save) %.3f ms\n",
        (long long)reader->pages().size(), open, rebuild, shiftToggle);
}

void benchPositionSave()
{
    Settings settings;
    // Fills the settings file with 1000 positions under distinct MD5 keys, so each save writes
    // into a large file.
    for (int i = 0; i < 1000; ++i) {
        BookPosition position;
        position.chunkIndex = i;
        position.progress = i / 1000.0;
        settings.store.save(
            QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Md5), position);
    }
    // A 20000-character book keeps this benchmark's setup short.
    auto book = buildBook(20000);
    ReadingModel model(settings.store);
    model.setReader(book.get());
    stopPasses(model);
    const int reports = 100;
    const double total = timed([&] {
        for (int i = 0; i < reports; ++i)
            model.setScrollPosition(i % model.rowCount(), i, i / double(reports));
    });
    std::printf("position save with 1000 books' positions in the settings file: %.2f ms per "
                "report (file %lld bytes)\n",
        total / reports, (long long)QFileInfo(settings.settings.fileName()).size());
}

int benchMemory(qsizetype chars, bool keepAll)
{
    std::unique_ptr<ReadingTestBooks::FakeReader> book = buildBook(chars);
    // Resident memory is taken after the book is built, so the later differences count only the
    // layout work.
    const long bookRss = BenchStats::statusKiB("VmRSS:");
    qsizetype words = 0;
    // Words are approximated as spaces plus one per inline item.
    for (const ContentChunk &c : std::as_const(book->m_chunks))
        for (const BlockItem &b : c.blocks)
            for (const InlineItem &i : b.inlines)
                words += i.text.count(QLatin1Char(' ')) + 1;
    std::printf("book: %lld characters, about %lld words, %lld chunks; resident with the book "
                "open: %.0f MiB\n",
        (long long)characters(book->m_chunks), (long long)words, (long long)book->m_chunks.size(),
        mib(bookRss));

    QElapsedTimer t;
    t.start();
    // Both lists are locals of this branch. They are still alive when the branch ends, so the peak
    // read below includes them.
    if (keepAll) {
        // Every row's prepared form and layout held, one per row.
        const QList<ChunkLayoutEngine::PreparedChunk> prepared = QtConcurrent::blockingMapped(
            book->m_chunks,
            [](const ContentChunk &c) { return ChunkLayoutEngine::prepareChunk(c, 16, nullptr); });
        LayoutParams params;
        params.contentWidth = 600;
        // Lays out every prepared chunk at width 600 across the pool.
        const QList<ChunkLayout> layouts = QtConcurrent::blockingMapped(
            prepared, [params](const ChunkLayoutEngine::PreparedChunk &p) {
                return ChunkLayoutEngine::layoutPreparedChunk(p, params);
            });
        std::printf("every row prepared and laid out, all kept: %.0f ms\n", ms(t));
    } else {
        Settings settings;
        ReadingModel model(settings.store);
        model.setReader(book.get());
        waitForMeasurement(model);
        // A view reading a screenful around the position.
        for (int row = 0; row < 40; ++row)
            model.data(model.index(row), ReadingModel::LayoutRole);
        std::printf("whole book laid out in the model: %.0f ms\n", ms(t));
        std::printf("resident now: %.0f MiB\n", mib(BenchStats::statusKiB("VmRSS:")));
    }
    // VmHWM is the peak since the process started, so it covers whichever branch ran.
    const long peak = BenchStats::statusKiB("VmHWM:");
    std::printf("peak resident: %.0f MiB (%.0f MiB above the open book, %.0f bytes per word)\n",
        mib(peak), mib(peak - bookRss),
        double(peak - bookRss) * 1024.0 / double(qMax<qsizetype>(words, 1)));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Set before the QGuiApplication is created, so the benchmark runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Registered once, before any model or layout pass exists.
    registerChunkLayoutType();
    const QStringList args = app.arguments().mid(1);

    // The memory mode is chosen only when "--memory" is the first argument. If the second argument
    // is not a positive number, such as "--keep-all", toLongLong fails and 7.2 M characters are
    // used, with keep-all still detected anywhere in the list.
    if (args.value(0) == QLatin1String("--memory")) {
        bool ok = false;
        const qsizetype chars = args.value(1).toLongLong(&ok);
        return benchMemory(
            ok && chars > 0 ? chars : kMemoryChars, args.contains(QLatin1String("--keep-all")));
    }

    std::unique_ptr<FormatReader> book;
    if (!args.isEmpty()) {
        const FormatRegistry registry(FormatRegistry::standardSpecs());
        book = registry.createReader(args.first());
        if (!book || !book->open(args.first())) {
            std::fprintf(stderr, "cannot open %s\n", qPrintable(args.first()));
            return 1;
        }
    } else {
        book = buildBook(kDefaultChars);
    }
    // Covers both a given book with no chunks and a built book with no corpus text.
    if (book->chunks().isEmpty()) {
        std::fprintf(stderr, "no text: is the corpus at " VELORAN_CORPUS_DIR "?\n");
        return 1;
    }
    // The text, image and position benchmarks run in this order, each with its own temporary
    // settings.
    benchText(*book);
    benchImages();
    benchPositionSave();
    return 0;
}
