// The reader views in a window of 1280 x 1024 over the application's own
// objects: text books (the corpus's moby-dick and Pepys' diary when present,
// then a book of 1.2 M characters) opened at a saved position to their first
// frame; stepping one screen per frame through 200 screens; reading as a
// reader does (a page down every 300 ms, then the wheel a notch at a time),
// counting the frames that showed a row in view without its text; a width
// change redrawn; and page turns in a folder of 500 page images, with the
// next pair prefetched and without. Run by hand (one core: taskset -c 0):
//
//   bench_readerview [--only open|scroll|read|width|turn[,...]] [BOOK.epub]
//                                   without BOOK, bench/make-big-book.sh makes one;
//                                   --only runs the parts named (for a profiler)
//   bench_readerview --only cost    what laying a row out costs a character, on
//                                   the corpus's books and on hostile text, set
//                                   against the model's estimate
//   bench_readerview --only shapes  rows of each costly shape (combining marks,
//                                   words met once, Japanese, images...) as big as
//                                   the estimate lets the GUI thread take: their
//                                   estimate and what they cost it
//
// Offscreen by default, where Qt Quick draws with its software renderer on the
// GUI thread; under a real X server (QT_QPA_PLATFORM=xcb, xvfb-run) it uses
// the OpenGL loop. A frame is drawn as soon as it is asked for
// (QT_QPA_UPDATE_IDLE_TIME=0 unless set), so that the times are the work of
// a frame and not the platform's pacing of frames.

#include "AppObjects.h"
#include "BenchStats.h"
#include "Book.h"
#include "BookImageResolver.h"
#include "FormatRegistry.h"
#include "ImageUrl.h"
#include "KnuthPlassItem.h"
#include "LayoutCost.h"
#include "LayoutPasses.h"
#include "ReadingModel.h"
#include "RowShapes.h"
#include "WordCache.h"
#include "ZipFixture.h"

#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>

namespace {

constexpr QSize kWindow(1280, 1024);
constexpr int kOpens = 9;
constexpr int kScreens = 200;
constexpr int kWidthChanges = 20;
constexpr int kFolderPages = 500;
constexpr int kTurns = 40;
constexpr int kReadPages = 20;
constexpr int kWheelNotches = 60;

constexpr double kOpenTargetMs = 60.0;
constexpr double kFrameMedianTargetMs = 8.0;
constexpr double kFrameP99TargetMs = 16.0;
// A width change redrawn within a frame at the median, two at worst.
constexpr double kWidthMedianTargetMs = 16.0;
constexpr double kWidthWorstTargetMs = 33.0;
constexpr double kTurnTargetMs = 30.0;

// The reader page as the main window holds it, and two hidden images that
// load the pages of the pair after the shown one as the page view asks for
// them (size and fill mode are part of the image cache's key), so that the
// page turn finds them in Qt Quick's image cache.
const char kScene[] = R"(
import QtQuick
import Veloran

Item {
    id: root

    property var prefetch: []
    property size prefetchSize: Qt.size(0, 0)
    readonly property bool prefetched: first.status === Image.Ready && (root.prefetch.length < 2 || second.status === Image.Ready)

    anchors.fill: parent

    WindowCommands {
        id: windowCommands

        windowContent: root
        readerShown: true
    }

    ReaderPage {
        objectName: "readerPage"
        anchors.fill: parent
        commands: windowCommands
    }

    Image {
        id: first

        visible: false
        asynchronous: true
        fillMode: Image.PreserveAspectFit
        sourceSize: root.prefetchSize
        source: root.prefetch.length > 0 ? root.prefetch[0] : ""
    }

    Image {
        id: second

        visible: false
        asynchronous: true
        fillMode: Image.PreserveAspectFit
        sourceSize: root.prefetchSize
        source: root.prefetch.length > 1 ? root.prefetch[1] : ""
    }
}
)";

double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

using BenchStats::percentile;

double median(const QList<double> &values)
{
    return percentile(values, 0.5);
}

int fail(const QString &message)
{
    std::fprintf(stderr, "bench_readerview: %s\n", qPrintable(message));
    return 1;
}

// Runs the event loop until `done` holds, blocking while nothing happens
// rather than polling, so that times are not rounded up to a poll period.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    const QDeadlineTimer deadline(timeoutMs);
    QTimer wake; // lets the deadline be seen while no event comes
    wake.start(50);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Counts the frames the window has shown, and times the phases of the last
// one: until the scene graph's sync (events, polish: delegates made and laid
// out), the sync (painted items paint), and the render.
class FrameCounter
{
public:
    explicit FrameCounter(QQuickWindow &window) : m_window(window)
    {
        QObject::connect(
            &window, &QQuickWindow::beforeSynchronizing, &window,
            [this] { m_syncStart = m_clock.nsecsElapsed(); }, Qt::DirectConnection);
        QObject::connect(
            &window, &QQuickWindow::afterSynchronizing, &window,
            [this] { m_syncEnd = m_clock.nsecsElapsed(); }, Qt::DirectConnection);
        QObject::connect(
            &window, &QQuickWindow::frameSwapped, &window,
            [this, &window] {
                m_swapped = m_clock.nsecsElapsed();
                ++m_frames;
                // From a render thread: wake the GUI thread's wait.
                QMetaObject::invokeMethod(
                    &window, [] {}, Qt::QueuedConnection);
            },
            Qt::DirectConnection);
        m_clock.start();
    }

    // Marks the start of a step whose frame's phases are wanted.
    void mark() { m_marked = m_clock.nsecsElapsed(); }
    // Milliseconds from the mark to the sync, of the sync, and of the render.
    double toSyncMs() const { return double(m_syncStart - m_marked) / 1e6; }
    double syncMs() const { return double(m_syncEnd - m_syncStart) / 1e6; }
    double renderMs() const { return double(m_swapped - m_syncEnd) / 1e6; }

    int frames() const { return m_frames; }

    // Runs the event loop until a frame after `after` has been shown and
    // `ready` holds; false after 10 s.
    bool waitForFrame(int after, const std::function<bool()> &ready = {})
    {
        return waitUntil([&] { return m_frames > after && (!ready || ready()); });
    }
    // Runs the event loop until a frame drawn from now on has been shown:
    // one is asked for, since a move to where the view already is, or
    // nothing that changed, brings none.
    bool settled()
    {
        const int after = m_frames;
        m_window.update();
        return waitForFrame(after);
    }

    // Runs the event loop until no frame has come for `quietMs`: what moved
    // the view last (a jump's scroll bar fading out, say) is over. False
    // after 10 s.
    bool rested(int quietMs = 200)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000) {
            const int before = m_frames;
            QTest::qWait(quietMs);
            if (m_frames == before)
                return true;
        }
        return false;
    }

private:
    QQuickWindow &m_window;
    QElapsedTimer m_clock;
    std::atomic<qint64> m_marked = 0;
    std::atomic<qint64> m_syncStart = 0;
    std::atomic<qint64> m_syncEnd = 0;
    std::atomic<qint64> m_swapped = 0;
    std::atomic<int> m_frames = 0;
};

QString makeBigBook(const QString &folder)
{
    QProcess script;
    script.start(QStringLiteral("sh"),
        {QStringLiteral(VELORAN_SOURCE_DIR "/bench/make-big-book.sh"), folder});
    if (!script.waitForFinished(120000) || script.exitCode() != 0)
        return {};
    const QStringList made = QString::fromLocal8Bit(script.readAllStandardOutput())
                                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &path : made) {
        if (path.endsWith(QLatin1String(".epub")))
            return path;
    }
    return {};
}

// A folder of 500 real comic pages, the corpus's pages over and over.
bool makePageFolder(const QString &folder)
{
    const QDir corpus(QStringLiteral(VELORAN_CORPUS_DIR "/comics/haruko-folder"));
    const QStringList pages = corpus.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    if (pages.isEmpty() || !QDir().mkpath(folder))
        return false;
    for (int i = 0; i < kFolderPages; ++i) {
        const QString to
            = QDir(folder).filePath(QStringLiteral("%1.jpg").arg(i + 1, 4, 10, QLatin1Char('0')));
        if (!QFile::copy(corpus.filePath(pages.at(i % pages.size())), to))
            return false;
    }
    return true;
}

bool openBook(Book &book, ReadingModel &model, const QString &path)
{
    bool restored = false;
    const QMetaObject::Connection connection
        = QObject::connect(&model, &ReadingModel::restoreReady, [&restored] { restored = true; });
    book.openFromPath(path);
    const bool ok
        = waitUntil([&] { return restored || (!book.loading() && !book.hasBook()); }, 60000);
    QObject::disconnect(connection);
    return ok && restored;
}

// ---- What a row costs ----

qsizetype charactersOf(const ContentChunk &chunk)
{
    qsizetype characters = 0;
    for (const BlockItem &block : chunk.blocks) {
        for (const InlineItem &item : block.inlines)
            characters += item.text.size();
    }
    return characters;
}

struct RowCost
{
    qsizetype characters = 0;
    double actualUs = 0.0;
    double estimatedUs = 0.0;
};

ContentChunk oneParagraph(const QString &text)
{
    InlineItem run;
    run.text = text;
    BlockItem block;
    block.align = TextAlign::Justify;
    block.inlines.append(run);
    ContentChunk chunk;
    chunk.blocks.append(block);
    chunk.weight = int(text.size());
    return chunk;
}

QString repeated(const QString &unit, qsizetype characters)
{
    QString text;
    while (text.size() < characters)
        text += unit;
    return text.left(characters);
}

// Each row prepared and laid out once on this thread, as the GUI thread does
// a row it has not seen: the shapes of the words of the rows before it are
// known, its own new words are not.
QList<RowCost> rowCosts(const QList<ContentChunk> &chunks)
{
    LayoutParams params;
    params.contentWidth = 900;
    params.fontSize = 16;
    params.lineSpacing = 1.0;
    QList<RowCost> costs;
    for (const ContentChunk &chunk : chunks) {
        RowCost cost;
        cost.characters = charactersOf(chunk);
        cost.estimatedUs = double(ReadingModel::layoutCostUs(chunk));
        QElapsedTimer timer;
        timer.start();
        const ChunkLayout layout
            = LayoutPasses::layoutRow(LayoutPasses::prepareRow(chunk, 16, nullptr), params);
        cost.actualUs = double(timer.nsecsElapsed()) / 1e3;
        Q_UNUSED(layout);
        costs.append(cost);
    }
    return costs;
}

void printCosts(const QString &label, const QList<RowCost> &costs)
{
    QList<double> perCharacter;
    QList<double> underEstimate;
    double slowestUs = 0.0;
    qsizetype slowestCharacters = 0;
    int guiRows = 0;
    int overBudget = 0;
    for (const RowCost &cost : costs) {
        if (cost.actualUs > slowestUs) {
            slowestUs = cost.actualUs;
            slowestCharacters = cost.characters;
        }
        if (cost.estimatedUs <= ReadingModel::kRowBudgetUs) {
            ++guiRows;
            // A row the rule keeps on the GUI thread that took longer than the budget.
            if (cost.actualUs > ReadingModel::kRowBudgetUs)
                ++overBudget;
        }
        if (cost.characters < 500)
            continue;
        perCharacter.append(cost.actualUs / double(cost.characters));
        underEstimate.append(cost.actualUs / std::max(1.0, cost.estimatedUs));
    }
    std::printf(
        "%-34s %5lld rows: us a character (rows >= 500): median %.2f, p99 %.2f, worst %.2f; "
        "slowest row %.1f ms (%lld chars); actual/estimate median %.2f, worst %.2f; "
        "%d rows on the GUI thread, %d of them over %.0f ms\n",
        qPrintable(label), (long long)costs.size(), median(perCharacter),
        percentile(perCharacter, 0.99), percentile(perCharacter, 1.0), slowestUs / 1e3,
        (long long)slowestCharacters, median(underEstimate), percentile(underEstimate, 1.0),
        guiRows, overBudget, ReadingModel::kRowBudgetUs / 1e3);
}

// ---- What rows of each shape cost the GUI thread ----

constexpr double kShapeEstimateUs = double(ReadingModel::kRowBudgetUs);
constexpr int kShapeRows = 100;
constexpr int kShapeWarmUp = 20;
constexpr int kShapeImages = 400;
constexpr double kShapeColumn = 1200.0; // the text column of this bench's window

// A book of kShapeImages pictures as EPUBs hold them: JPEG photographs of
// 1000 x 700, deflated in a zip. Gives the URLs of its images.
QStringList makeImageBook(const QString &path)
{
    QList<QPair<QString, QByteArray>> entries;
    for (int i = 0; i < kShapeImages; ++i) {
        QImage picture(1000, 700, QImage::Format_RGB32);
        RowShapes::Letters noise(quint32(i + 1));
        for (int y = 0; y < picture.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                line[x] = qRgb((x + i) & 255, (y * 2) & 255, noise.below(64) + (x ^ y) % 128);
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPEG", 85);
        entries.append({QStringLiteral("OPS/images/p%1.jpg").arg(i), bytes});
    }
    if (!ZipFixture::write(path, entries, ZipFixture::Method::Deflated))
        return {};
    QStringList urls;
    for (const auto &entry : std::as_const(entries))
        urls.append(ImageUrl::build(QStringLiteral("epub"), entry.first, path));
    return urls;
}

// Rows timed on this thread as the GUI thread lays out a row it has not
// seen: from no measured word (words met in earlier rows would make a row's
// words cheaper, and a cache growing across rows that each bring thousands
// of new words would charge its rehashing to a few), its images read from
// a zipped book, kept open, for the first time.
class RowBench
{
public:
    explicit RowBench(double column)
        : m_resolver(
            [this](const QString &id) { return m_registry.createByteSourceForScheme(id); }, nullptr)
    {
        m_params.contentWidth = column;
        m_params.fontSize = 16;
        m_params.lineSpacing = 1.0;
        m_imageUrls = makeImageBook(m_work.filePath(QStringLiteral("images.epub")));
    }

    // Empty when the book of images could not be written.
    const QStringList &imageUrls() const { return m_imageUrls; }

    // `count` images of the book not read since it was opened; once it has
    // none left, it is opened again and read from the start.
    QStringList freshImages(int count)
    {
        if (m_nextImage + count > m_imageUrls.size()) {
            m_resolver.clearCache();
            m_nextImage = 0;
        }
        const QStringList images = m_imageUrls.mid(m_nextImage, count);
        m_nextImage += count;
        return images;
    }

    struct Time
    {
        double cpuMs = 0.0;
        double wallMs = 0.0;
    };

    Time time(const ContentChunk &row)
    {
        ChunkLayoutEngine::detail::dropThreadWordCache();
        QElapsedTimer wall;
        wall.start();
        const double cpuStart = BenchStats::threadCpuMs();
        const ChunkLayout layout
            = LayoutPasses::layoutRow(LayoutPasses::prepareRow(row, 16, &m_resolver), m_params);
        Q_UNUSED(layout);
        return {BenchStats::threadCpuMs() - cpuStart, msSince(wall)};
    }

private:
    QTemporaryDir m_work;
    const FormatRegistry m_registry {FormatRegistry::standardSpecs()};
    BookImageResolver m_resolver;
    LayoutParams m_params;
    QStringList m_imageUrls;
    qsizetype m_nextImage = 0;
};

// Rows of each shape as big as the estimate lets the GUI thread take (just
// under the row budget), each prepared and laid out once on this thread as
// the model does a row a view reads: its new words not measured before, the
// book's images not read before. Every row's words are its own.
int benchRowShapes()
{
    RowBench bench(kShapeColumn);
    const QStringList &imageUrls = bench.imageUrls();
    if (imageUrls.isEmpty())
        return fail(QStringLiteral("cannot write the book of images"));

    std::printf("rows estimated at up to %.1f ms (the GUI thread takes rows up to %.1f ms), "
                "%d rows of each shape, prepared and laid out at %.0f px on this thread:\n",
        kShapeEstimateUs / 1e3, ReadingModel::kRowBudgetUs / 1e3, kShapeRows, kShapeColumn);
    std::printf("%-26s %7s %7s | %9s | %-21s | %-21s\n", "shape", "units", "chars", "estimate",
        "CPU ms median / p99", "wall ms median / p99");
    for (const RowShapes::Shape shape : RowShapes::all()) {
        const int units = std::min(RowShapes::unitsEstimatedAt(shape, kShapeEstimateUs,
                                       &ReadingModel::layoutCostUs, imageUrls),
            shape == RowShapes::Shape::Images ? kShapeImages : std::numeric_limits<int>::max());
        QList<double> estimates;
        QList<double> cpuMs;
        QList<double> wallMs;
        qsizetype characters = 0;
        // The first rows load the shape's fonts and glyphs, once per process,
        // and are not counted.
        for (int row = 0; row < kShapeWarmUp + kShapeRows; ++row) {
            const quint32 seed = quint32(row + 1000 * (int(shape) + 1));
            const ContentChunk chunk = RowShapes::make(shape, units, seed,
                shape == RowShapes::Shape::Images ? bench.freshImages(units) : QStringList());
            const RowBench::Time time = bench.time(chunk);
            if (row < kShapeWarmUp)
                continue;
            characters = charactersOf(chunk);
            estimates.append(double(ReadingModel::layoutCostUs(chunk)) / 1e3);
            cpuMs.append(time.cpuMs);
            wallMs.append(time.wallMs);
        }
        std::printf("%-26s %7d %7lld | %6.1f ms | %8.1f / %8.1f   | %8.1f / %8.1f\n",
            RowShapes::nameOf(shape), units, (long long)characters, median(estimates),
            median(cpuMs), percentile(cpuMs, 0.99), median(wallMs), percentile(wallMs, 0.99));
    }
    return 0;
}

// ---- What each part of a row costs, for the estimate's constants ----

// What varies from one calibration row to the next.
enum class Calibration {
    RepeatedWords, // k-letter words of a vocabulary of 20
    NewWords, // k-letter words met once
    Marks, // four-letter words met once, k combining marks a letter
    Arabic, // k-letter Arabic words met once
    NewCjk, // CJK characters of a wide range
    RepeatedCjk, // CJK characters of a range of k
    FontPerSpan, // a span per k-letter word, in alternating fonts
    SameFontSpans, // a span per k-letter word, all in one font
    Images, // k-letter words, a block image every k words
    OneParagraph, // k-letter words of a vocabulary of 20, in one paragraph
    Prose, // the row shapes' words that repeat, of mixed lengths
    NewProse, // the row shapes' words met once
};

struct CalibrationCase
{
    const char *label;
    Calibration kind;
    int k;
    int characters;
};

ContentChunk calibrationRow(const CalibrationCase &c, quint32 seed, const QStringList &images)
{
    RowShapes::Letters letters(seed);
    QStringList vocabulary;
    for (int i = 0; i < 20; ++i)
        vocabulary.append(RowShapes::detail::newWord(letters, c.k, u'a', u'z'));
    const bool cjk = c.kind == Calibration::NewCjk || c.kind == Calibration::RepeatedCjk;
    ContentChunk chunk;
    BlockItem block;
    block.align = TextAlign::Justify;
    const auto endParagraph = [&] {
        if (!block.inlines.isEmpty())
            chunk.blocks.append(block);
        block.inlines.clear();
    };
    InlineItem run;
    const auto endRun = [&] {
        if (!run.text.isEmpty())
            block.inlines.append(run);
        run = InlineItem();
    };
    qsizetype paragraph = 0;
    for (int unit = 0; chunk.weight < c.characters; ++unit) {
        QString word;
        switch (c.kind) {
        case Calibration::NewWords:
            word = RowShapes::detail::newWord(letters, c.k, u'a', u'z');
            break;
        case Calibration::Marks:
            word = RowShapes::detail::newWord(letters, 4, u'a', u'z', c.k);
            break;
        case Calibration::Arabic:
            word = RowShapes::detail::newWord(letters, c.k, 0x0628, 0x064a);
            break;
        case Calibration::NewCjk:
            word = QChar(letters.between(0x4e00, 0x7fff));
            break;
        case Calibration::RepeatedCjk:
            word = QChar(letters.between(0x4e00, char16_t(0x4e00 + c.k)));
            break;
        case Calibration::Prose:
            word = RowShapes::detail::unitText(RowShapes::Shape::RepeatedWords, letters);
            break;
        case Calibration::NewProse:
            word = RowShapes::detail::unitText(RowShapes::Shape::NewWords, letters);
            break;
        default:
            word = vocabulary.at(letters.below(int(vocabulary.size())));
            break;
        }
        if (c.kind == Calibration::Images && unit % c.k == 0) {
            endRun();
            endParagraph();
            InlineItem image;
            image.kind = InlineItem::Image;
            image.image.set(InlineImage {images.at(unit / c.k % images.size())});
            block.inlines.append(image);
            endParagraph();
        }
        run.text += word;
        if (!cjk)
            run.text += QLatin1Char(' ');
        const int added = int(word.size()) + (cjk ? 0 : 1);
        chunk.weight += added;
        paragraph += added;
        if (c.kind == Calibration::FontPerSpan || c.kind == Calibration::SameFontSpans) {
            if (c.kind == Calibration::FontPerSpan)
                run.style.weight = unit % 2 ? 700 : 400;
            endRun();
        }
        if (paragraph >= RowShapes::kParagraphCharacters && c.kind != Calibration::OneParagraph) {
            endRun();
            endParagraph();
            paragraph = 0;
        }
    }
    endRun();
    endParagraph();
    return chunk;
}

// Rows that each vary one thing, timed on this thread (the median of 20
// rows), with what the estimate counts in them: the estimate's constants
// are fitted to these times by least squares. At a column of WIDTH px (1200).
int benchCalibrate(const QStringList &args)
{
    RowBench bench(args.isEmpty() ? kShapeColumn : args.first().toDouble());
    const QStringList &imageUrls = bench.imageUrls();
    if (imageUrls.isEmpty())
        return fail(QStringLiteral("cannot write the book of images"));
    using enum Calibration;
    const CalibrationCase cases[] = {{"words of 1 letter", RepeatedWords, 1, 8000},
        {"words of 2 letters", RepeatedWords, 2, 8000},
        {"words of 3 letters", RepeatedWords, 3, 8000},
        {"words of 5 letters", RepeatedWords, 5, 8000},
        {"words of 8 letters", RepeatedWords, 8, 8000},
        {"words of 12 letters", RepeatedWords, 12, 8000},
        {"words of 5, 2 k", RepeatedWords, 5, 2000}, {"words of 5, 32 k", RepeatedWords, 5, 32000},
        {"words of 5, 128 k", RepeatedWords, 5, 128000}, {"prose", Prose, 0, 8000},
        {"prose, 32 k", Prose, 0, 32000}, {"prose, 110 k", Prose, 0, 110000},
        {"new words of 2", NewWords, 2, 8000}, {"new words of 5", NewWords, 5, 8000},
        {"new words of 10", NewWords, 10, 8000}, {"new words of 20", NewWords, 20, 8000},
        {"new words of 40", NewWords, 40, 8000}, {"new words of 150", NewWords, 150, 8000},
        {"new words of 300", NewWords, 300, 8000}, {"new words of 600", NewWords, 600, 8000},
        {"new prose", NewProse, 0, 8000}, {"new prose, 32 k", NewProse, 0, 32000},
        {"1 mark a letter", Marks, 1, 8000}, {"2 marks a letter", Marks, 2, 8000},
        {"4 marks a letter", Marks, 4, 8000}, {"Arabic words of 3", Arabic, 3, 8000},
        {"Arabic words of 6", Arabic, 6, 8000}, {"Arabic words of 12", Arabic, 12, 8000},
        {"new CJK", NewCjk, 0, 4000}, {"CJK of 50", RepeatedCjk, 50, 4000},
        {"a font per span", FontPerSpan, 5, 8000}, {"a font per span of 2", FontPerSpan, 2, 8000},
        {"a span per word", SameFontSpans, 5, 8000}, {"an image in 20 words", Images, 20, 8000},
        {"an image in 5 words", Images, 5, 8000}, {"one paragraph of 1", OneParagraph, 1, 16000},
        {"one paragraph of 5", OneParagraph, 5, 64000}};
    std::printf("%-22s %8s %8s | what the estimate counts\n", "row", "CPU us", "estimate");
    for (const CalibrationCase &c : cases) {
        QList<double> cpuUs;
        LayoutCost::Profile profile;
        // Warmed up, as the row shapes are.
        for (int row = 0; row < 25; ++row) {
            // Words of k letters and a space, an image every k of them.
            const int images
                = c.kind == Calibration::Images ? c.characters / (c.k + 1) / c.k + 1 : 0;
            const ContentChunk chunk
                = calibrationRow(c, quint32(row + 1), bench.freshImages(images));
            const double cpuMs = bench.time(chunk).cpuMs;
            if (row < 5)
                continue;
            cpuUs.append(cpuMs * 1e3);
            profile = LayoutCost::profileOf(chunk);
        }
        const LayoutCost::Profile &p = profile;
        std::printf("%-22s %8.0f %8lld | blocks %lld runs %lld fontChanges %lld characters %lld "
                    "newWords %lld newWordCharacters %lld newMarks %lld newComplex %lld "
                    "newWide %lld dividedCharacters %lld breakCandidates %.0f images %lld\n",
            c.label, median(cpuUs), (long long)LayoutCost::costUs(p), p.blocks, p.runs,
            p.fontChanges, p.characters, p.newWords, p.newWordCharacters, p.newMarks, p.newComplex,
            p.newWide, p.dividedCharacters, p.breakCandidates, p.images);
        std::fflush(stdout);
    }
    return 0;
}

int benchRowCosts()
{
    const FormatRegistry registry(FormatRegistry::standardSpecs());
    for (const char *name : {"moby-dick.epub", "samuel-pepys_the-diary.epub",
             "childrens-literature.epub", "kusamakura-preview.epub",
             "regime-anticancer-arabic.epub", "project-history.ru.epub"}) {
        const QString path = QStringLiteral(VELORAN_CORPUS_DIR "/epub/") + QLatin1String(name);
        std::unique_ptr<FormatReader> reader = registry.createReader(path);
        if (!reader || !reader->open(path)) {
            std::printf("skipped %s: not in the corpus\n", name);
            continue;
        }
        printCosts(QLatin1String(name), rowCosts(reader->chunks()));
        // The book's script at the size of a long paragraph: its text from
        // the middle on, 16 k characters in one paragraph.
        QString text;
        const QList<ContentChunk> chunks = reader->chunks();
        for (qsizetype row = chunks.size() / 2; row < chunks.size() && text.size() < 16000; ++row) {
            for (const BlockItem &block : chunks.at(row).blocks) {
                for (const InlineItem &item : block.inlines)
                    text += item.text + QLatin1Char(' ');
            }
        }
        printCosts(QStringLiteral("  its text as one paragraph"),
            rowCosts({oneParagraph(text.left(16000))}));
    }
    const QString zwsp = QStringLiteral("ab\u200b");
    for (const qsizetype characters : {4000, 16000, 64000}) {
        const auto hostile = [characters](const char *what) {
            return QStringLiteral("%1, %2 k").arg(QLatin1String(what)).arg(characters / 1000);
        };
        printCosts(hostile("ordinary words"),
            rowCosts({oneParagraph(
                repeated(QStringLiteral("lorem ipsum dolor sit amet "), characters))}));
        printCosts(
            hostile("one word"), rowCosts({oneParagraph(QString(characters, QLatin1Char('x')))}));
        printCosts(hostile("words of 200"),
            rowCosts({oneParagraph(
                repeated(QString(200, QLatin1Char('y')) + QLatin1Char(' '), characters))}));
        printCosts(hostile("ab + ZWSP"), rowCosts({oneParagraph(repeated(zwsp, characters))}));
        printCosts(hostile("a + space"),
            rowCosts({oneParagraph(repeated(QStringLiteral("a "), characters))}));
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME"))
        qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
    QApplication app(argc, argv);
    AppObjects::configureApplication();

    QStringList args = app.arguments().mid(1);
    QString only;
    if (args.size() >= 2 && args.first() == QLatin1String("--only")) {
        only = args.at(1);
        args = args.mid(2);
    }
    const auto runs = [&only](const char *part) {
        return only.isEmpty() || only.split(QLatin1Char(',')).contains(QLatin1String(part));
    };
    if (only == QLatin1String("cost"))
        return benchRowCosts();
    if (only == QLatin1String("shapes"))
        return benchRowShapes();
    if (only == QLatin1String("calibrate"))
        return benchCalibrate(args);

    QTemporaryDir work;
    QString bookPath = args.isEmpty() ? QString() : args.first();
    if (bookPath.isEmpty())
        bookPath = makeBigBook(work.filePath(QStringLiteral("books")));
    if (bookPath.isEmpty() || !QFile::exists(bookPath))
        return fail(QStringLiteral("no book (give one, or check bench/make-big-book.sh)"));
    const QString folder = work.filePath(QStringLiteral("pages"));
    if (!makePageFolder(folder))
        return fail(QStringLiteral("cannot make the page folder from the corpus"));

    AppObjects objects(AppObjects::isolated(work.filePath(QStringLiteral("Veloran.ini"))));
    Book &book = objects.book();
    ReadingModel &model = objects.readingModel();
    QQmlEngine engine;
    objects.installInto(engine);

    QQuickWindow window;
    window.resize(kWindow);
    QQmlComponent component(&engine);
    component.setData(kScene, QUrl(QStringLiteral("qrc:/bench_readerview/Scene.qml")));
    std::unique_ptr<QObject> scene(component.create());
    auto *root = qobject_cast<QQuickItem *>(scene.get());
    if (!root)
        return fail(component.errorString());
    root->setParentItem(window.contentItem());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return fail(QStringLiteral("window not exposed"));
    FrameCounter counter(window);

    QQuickItem *scrollView = root->findChild<QQuickItem *>(QStringLiteral("scrollPageView"));
    QQuickItem *list = root->findChild<QQuickItem *>(QStringLiteral("chunkListView"));
    QQuickItem *mangaView = root->findChild<QQuickItem *>(QStringLiteral("internalPageView"));
    QQuickItem *leftImg = root->findChild<QQuickItem *>(QStringLiteral("leftImg"));
    QQuickItem *rightImg = root->findChild<QQuickItem *>(QStringLiteral("rightImg"));
    if (!scrollView || !list || !mangaView || !leftImg || !rightImg)
        return fail(QStringLiteral("reader page parts not found"));
    std::printf("window %dx%d, %s renderer, %d threads in the pool\n", kWindow.width(),
        kWindow.height(),
        window.rendererInterface()->graphicsApi() == QSGRendererInterface::Software ? "software"
                                                                                    : "hardware",
        QThreadPool::globalInstance()->maxThreadCount());

    // The real books of the corpus first, when it holds them, then the given
    // or generated book unless it is one of them.
    QList<QPair<QString, QString>> textBooks;
    for (const char *name : {"moby-dick.epub", "samuel-pepys_the-diary.epub"}) {
        const QString path = QStringLiteral(VELORAN_CORPUS_DIR "/epub/") + QLatin1String(name);
        if (QFile::exists(path))
            textBooks.append({QLatin1String(name), path});
        else
            std::printf("skipped %s: not in the corpus\n", name);
    }
    const bool inCorpus = std::any_of(textBooks.cbegin(), textBooks.cend(),
        [&bookPath](const auto &book) { return QFileInfo(book.second) == QFileInfo(bookPath); });
    if (!inCorpus)
        textBooks.append({QFileInfo(bookPath).fileName(), bookPath});

    bool textTargetsMet = true;
    int savedRow = 0;
    // ---- Open at a saved position, to the first frame that shows it; then
    // one screen per frame ----
    const auto textCase = [&](const QString &label, const QString &casePath) -> bool {
        const auto failCase = [&label](const QString &message) {
            fail(label + QStringLiteral(": ") + message);
            return false;
        };
        const QString bookPath = casePath;
        std::printf("\n== %s ==\n", qPrintable(label));
        QElapsedTimer timer;
        timer.start();
        if (!openBook(book, model, bookPath))
            return failCase(QStringLiteral("book not opened: %1").arg(book.errorMessage()));
        std::printf("book: %s, %d rows, loaded in %.0f ms\n",
            qPrintable(QFileInfo(bookPath).fileName()), model.rowCount(), msSince(timer));
        savedRow = model.rowCount() / 2;
        QList<double> openMs;
        QList<double> announcedMs;
        QList<double> positionedAtMs;
        QList<double> openToSyncMs;
        QList<double> openSyncMs;
        QList<double> openRenderMs;
        for (int run = 0; run < (runs("open") ? kOpens : 0); ++run) {
            model.setScrollPosition(savedRow + run, 40.0, 0.5);
            book.close();
            // The book is installed right after loading turns false.
            QElapsedTimer sinceInstall;
            const QMetaObject::Connection installed
                = QObject::connect(&book, &Book::loadingChanged, [&] {
                      if (!book.loading()) {
                          sinceInstall.start();
                          counter.mark();
                      }
                  });
            double announced = 0.0;
            const QMetaObject::Connection restore = QObject::connect(
                &model, &ReadingModel::restoreReady, [&] { announced = msSince(sinceInstall); });
            book.openFromPath(bookPath);
            const bool positioned
                = waitUntil([&] { return scrollView->property("restoreReady").toBool(); }, 60000);
            const double positionedMs = sinceInstall.isValid() ? msSince(sinceInstall) : 0.0;
            const bool shown = positioned && counter.waitForFrame(counter.frames());
            QObject::disconnect(installed);
            QObject::disconnect(restore);
            if (!shown || !sinceInstall.isValid())
                return failCase(QStringLiteral("restored position never shown"));
            openMs.append(msSince(sinceInstall));
            announcedMs.append(announced);
            positionedAtMs.append(positionedMs);
            openToSyncMs.append(counter.toSyncMs());
            openSyncMs.append(counter.syncMs());
            openRenderMs.append(counter.renderMs());
            if (!waitUntil([&] { return !model.measuring(); }, 60000))
                return failCase(QStringLiteral("the book's measurement never ended"));
        }
        std::printf("open at a saved position, book installed to first frame: median %.1f ms, "
                    "worst %.1f ms (target <= %.0f ms)\n",
            median(openMs), percentile(openMs, 1.0), kOpenTargetMs);
        std::printf("  medians after the install: restoreReady %.1f ms, list positioned %.1f ms; "
                    "first frame: to its sync %.1f ms, sync %.1f ms, render %.1f ms\n",
            median(announcedMs), median(positionedAtMs), median(openToSyncMs), median(openSyncMs),
            median(openRenderMs));

        // What one position report costs the GUI thread: the model saves the
        // position in the settings file at once.
        QList<double> reportMs;
        for (int run = 0; run < 15; ++run) {
            QElapsedTimer call;
            call.start();
            model.setScrollPosition(savedRow + run % 2, 10.0, 0.5);
            reportMs.append(msSince(call));
        }
        std::printf("one position report (ReadingModel.setScrollPosition, settings written): "
                    "median %.1f ms, worst %.1f ms\n",
            median(reportMs), percentile(reportMs, 1.0));

        // ---- One screen per frame ----
        // Once the book is measured, as after the opens: with --only scroll
        // the whole-book pass would otherwise share the frames' core.
        if (!waitUntil([&] { return !model.measuring(); }, 60000))
            return failCase(QStringLiteral("the book's measurement never ended"));
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        counter.waitForFrame(counter.frames());
        QList<double> frameMs;
        QList<double> cpuMs;
        QList<double> toSyncMs;
        QList<double> syncMs;
        QList<double> renderMs;
        QList<double> reportFrameMs;
        int reports = 0;
        const QMetaObject::Connection reported
            = QObject::connect(&model, &ReadingModel::positionSaved, [&reports] { ++reports; });
        double direction = 1.0;
        int reversals = 0;
        const int emptyBefore = KnuthPlassItem::framesWithoutText();
        for (int screen = 0; screen < (runs("scroll") ? kScreens : 0); ++screen) {
            const double originY = list->property("originY").toDouble();
            const double maxY = originY
                + std::max(0.0, list->property("contentHeight").toDouble() - list->height());
            const double y = list->property("contentY").toDouble();
            double next = y + direction * list->height();
            if (next > maxY || next < originY) {
                direction = -direction;
                ++reversals;
                next = y + direction * list->height();
            }
            const int frames = counter.frames();
            const int reportsBefore = reports;
            QElapsedTimer step;
            step.start();
            counter.mark();
            const double cpuStart = BenchStats::threadCpuMs();
            list->setProperty("contentY", next);
            if (!counter.waitForFrame(frames))
                return failCase(QStringLiteral("no frame while scrolling"));
            frameMs.append(msSince(step));
            cpuMs.append(BenchStats::threadCpuMs() - cpuStart);
            if (reports != reportsBefore)
                reportFrameMs.append(frameMs.last());
            toSyncMs.append(counter.toSyncMs());
            syncMs.append(counter.syncMs());
            renderMs.append(counter.renderMs());
        }
        std::printf("one screen per frame, %d screens%s: median %.1f ms (target <= %.0f), "
                    "99th percentile %.1f ms (target <= %.0f), worst %.1f ms\n",
            kScreens, reversals ? " (turning at the book's ends)" : "", median(frameMs),
            kFrameMedianTargetMs, percentile(frameMs, 0.99), kFrameP99TargetMs,
            percentile(frameMs, 1.0));
        std::printf("  medians (99th percentiles): to the sync (delegates made, laid out) %.1f "
                    "(%.1f) ms, sync (rows painted) %.1f (%.1f) ms, render %.1f (%.1f) ms\n",
            median(toSyncMs), percentile(toSyncMs, 0.99), median(syncMs), percentile(syncMs, 0.99),
            median(renderMs), percentile(renderMs, 0.99));
        // Less than the frame's time: the GUI thread waited, for the pool or
        // for a core of a busy machine.
        std::printf(
            "  the GUI thread's CPU time a frame: median %.1f ms, 99th percentile %.1f ms\n",
            median(cpuMs), percentile(cpuMs, 0.99));
        QObject::disconnect(reported);
        std::printf("  %d frames reported the position (the view reports at most every 250 ms): "
                    "median %.1f ms, worst %.1f ms\n",
            int(reportFrameMs.size()), median(reportFrameMs), percentile(reportFrameMs, 1.0));
        std::printf("  frames with a row in view without its text: %d of %d\n",
            KnuthPlassItem::framesWithoutText() - emptyBefore, int(frameMs.size()));

        // ---- As a reader reads: a page down every 300 ms, then the wheel ----
        if (runs("read")) {
            QMetaObject::invokeMethod(
                list, "positionViewAtIndex", Q_ARG(int, savedRow), Q_ARG(int, 0));
            if (!waitUntil([&] { return !model.measuring(); }, 60000) || !counter.settled())
                return failCase(QStringLiteral("the rows at the reading place never came"));
            QTest::qWait(300);
            const int empty = KnuthPlassItem::framesWithoutText();
            const int frames = counter.frames();
            for (int page = 0; page < kReadPages; ++page) {
                QMetaObject::invokeMethod(scrollView, "handlePageDown");
                QTest::qWait(300);
            }
            const QPointF centre = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
            for (int notch = 0; notch < kWheelNotches; ++notch) {
                QWheelEvent wheel(centre, window.mapToGlobal(centre), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(&window, &wheel);
                QTest::qWait(50);
            }
            std::printf("read as a reader does (%d pages down, one every 300 ms, then %d wheel "
                        "notches, one every 50 ms): %d frames, %d with a row in view without "
                        "its text (target 0)\n",
                kReadPages, kWheelNotches, counter.frames() - frames,
                KnuthPlassItem::framesWithoutText() - empty);
            textTargetsMet = textTargetsMet && KnuthPlassItem::framesWithoutText() == empty;
        }

        // ---- A width change, redrawn ----
        if (runs("width")) {
            QMetaObject::invokeMethod(
                list, "positionViewAtIndex", Q_ARG(int, savedRow), Q_ARG(int, 0));
            if (!waitUntil([&] { return !model.measuring(); }, 60000) || !counter.settled())
                return failCase(QStringLiteral("the rows at the reading place never came"));
            // Each change starts from a view at rest, the first as the rest:
            // the jump's scroll bar fades out over frames of its own.
            if (!counter.rested())
                return failCase(QStringLiteral("the view never came to rest"));
            QList<double> widthMs;
            QList<double> widthToSyncMs;
            QList<double> widthSyncMs;
            QList<double> widthRows;
            QList<double> widthRenderMs;
            QList<double> widthCpuMs;
            QList<double> widthFrames;
            const int emptyBefore = KnuthPlassItem::framesWithoutText();
            for (int change = 0; change < kWidthChanges; ++change) {
                const int frames = counter.frames();
                const qint64 laidOut = LayoutPasses::counts().laidOut;
                QElapsedTimer step;
                step.start();
                counter.mark();
                const double cpuStart = BenchStats::threadCpuMs();
                window.resize(kWindow.width() - (change % 2 == 0 ? 100 : 0), kWindow.height());
                if (!counter.waitForFrame(frames,
                        [&] { return qFuzzyCompare(root->width(), qreal(window.width())); }))
                    return failCase(QStringLiteral("no frame after a width change"));
                widthMs.append(msSince(step));
                widthCpuMs.append(BenchStats::threadCpuMs() - cpuStart);
                widthRenderMs.append(counter.renderMs());
                widthFrames.append(double(counter.frames() - frames));
                widthToSyncMs.append(counter.toSyncMs());
                widthSyncMs.append(counter.syncMs());
                widthRows.append(double(LayoutPasses::counts().laidOut - laidOut));
                // The rest of the book is laid out again 100 ms later, in the background.
                QTest::qWait(600);
            }
            window.resize(kWindow);
            std::printf("width change of 100 px redrawn: median %.1f ms (target <= %.0f), worst "
                        "%.1f ms (target <= %.0f)\n",
                median(widthMs), kWidthMedianTargetMs, percentile(widthMs, 1.0),
                kWidthWorstTargetMs);
            std::printf(
                "  medians: to the sync (rows laid out again, delegates) %.1f ms, sync (rows "
                "painted) %.1f ms, render %.1f ms, %.0f frames; the GUI thread's CPU "
                "time %.1f ms (99th percentile %.1f); %.0f rows laid out again; frames "
                "with a row in view without its text: %d\n",
                median(widthToSyncMs), median(widthSyncMs), median(widthRenderMs),
                median(widthFrames), median(widthCpuMs), percentile(widthCpuMs, 0.99),
                median(widthRows), KnuthPlassItem::framesWithoutText() - emptyBefore);
            // What the worst change spent where: the heap's first frames at a new
            // size fault fresh pages in, a busy machine preempts any of them.
            const auto worst = std::distance(
                widthMs.cbegin(), std::max_element(widthMs.cbegin(), widthMs.cend()));
            std::printf("  the worst, change %d of %d: to the sync %.1f ms, sync %.1f ms, render "
                        "%.1f ms, %.0f frames, the GUI thread's CPU time %.1f ms\n",
                int(worst) + 1, int(widthMs.size()), widthToSyncMs.at(worst), widthSyncMs.at(worst),
                widthRenderMs.at(worst), widthFrames.at(worst), widthCpuMs.at(worst));
            textTargetsMet = textTargetsMet && median(widthMs) <= kWidthMedianTargetMs
                && percentile(widthMs, 1.0) <= kWidthWorstTargetMs
                && KnuthPlassItem::framesWithoutText() == emptyBefore;
        }

        textTargetsMet = textTargetsMet && median(openMs) <= kOpenTargetMs
            && median(frameMs) <= kFrameMedianTargetMs
            && percentile(frameMs, 0.99) <= kFrameP99TargetMs;
        return true;
    };
    for (const auto &[label, path] : std::as_const(textBooks)) {
        if (!textCase(label, path))
            return 1;
    }
    std::printf("\n");

    // ---- Page turns in a folder of 500 pages ----
    if (!openBook(book, model, folder))
        return fail(QStringLiteral("page folder not opened: %1").arg(book.errorMessage()));
    QTest::qWait(300); // the orientation report: spreads in this landscape window
    const auto imagesReady = [&] {
        const auto ready = [](QQuickItem *image) {
            return !image->isVisible() || image->property("status").toInt() == 1;
        };
        return ready(leftImg) && ready(rightImg);
    };
    counter.waitForFrame(counter.frames(), imagesReady);
    const QSizeF half((mangaView->width() - 2 * 8) / 2, mangaView->height() - 2 * 8);
    root->setProperty("prefetchSize", half.toSize());
    QList<double> callMs;
    int cachedTurns = 0;
    const auto turn = [&](bool prefetch, QList<double> &into) {
        const int next = mangaView->property("currentPair").toInt() + 1;
        if (prefetch) {
            QVariantList urls;
            for (const QVariant &page : model.pagePair(next))
                urls.append(model.imageUrlForChunk(page.toInt()));
            root->setProperty("prefetch", urls);
            if (!waitUntil([&] { return root->property("prefetched").toBool(); }, 10000))
                return false;
        }
        const int frames = counter.frames();
        QElapsedTimer step;
        step.start();
        QMetaObject::invokeMethod(mangaView, "nextPair");
        const double called = msSince(step);
        const bool readyAtOnce = imagesReady();
        if (!counter.waitForFrame(frames, imagesReady))
            return false;
        into.append(msSince(step));
        if (prefetch) {
            callMs.append(called);
            cachedTurns += readyAtOnce ? 1 : 0;
        }
        return true;
    };
    QList<double> coldMs;
    QList<double> prefetchedMs;
    for (int i = 0; i < (runs("turn") ? kTurns : 0); ++i) {
        if (!turn(false, coldMs) || !turn(true, prefetchedMs))
            return fail(QStringLiteral("a page turn never showed its pages"));
    }
    std::printf("page turn in a %d-page folder, spreads of %dx%d: prefetched median %.1f ms, "
                "worst %.1f ms (target <= %.0f ms); not prefetched median %.1f ms\n",
        kFolderPages, half.toSize().width(), half.toSize().height(), median(prefetchedMs),
        percentile(prefetchedMs, 1.0), kTurnTargetMs, median(coldMs));
    std::printf("  prefetched turns: the call (pair shown and reported) median %.1f ms; "
                "%d of %d found both pages in the image cache\n",
        median(callMs), cachedTurns, int(prefetchedMs.size()));

    book.close();
    const bool ok = textTargetsMet && median(prefetchedMs) <= kTurnTargetMs;
    std::printf("%s\n", ok ? "all targets met" : "SOME TARGETS MISSED");
    return ok ? 0 : 2;
}
