// veloran-bench: opens, prepares and lays out real books through the core
// libraries and times each step. One JSON object per book on standard
// output, a readable summary on standard error.
//
//   veloran-bench open BOOK...          (with the process's peak memory so far, and
//                                        whether the book kept to the hostile-book budget)
//   veloran-bench layout BOOK... [--width 600] [--second-width W] [--font-size 16]
//                                [--line-spacing 1.5] [--repeat 5] [--threads N]
//   veloran-bench layout --once BOOK... [--width 600] [--font-size 16] [--line-spacing 1.5]
//                                [--threads N]   (one pass, no digest, no statistics)
//   veloran-bench layout --heights BOOK... [--width 600] [--font-size 16] [--line-spacing 1.5]
//                                [--threads N]   (one pass keeping only each row's height, as
//                                                 the application does: any length of book;
//                                                 with what the rows the reading model would
//                                                 lay out on the GUI thread took)

#include "BenchBook.h"
#include "BenchLayout.h"
#include "BenchStats.h"
#include "FormatRegistry.h"
#include "Heap.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>

#if defined(Q_OS_UNIX)
#include <sys/resource.h>
#endif

namespace {

constexpr int kExitOk = 0;
constexpr int kExitBookFailed = 1;
constexpr int kExitUsage = 2;

// What one book, however hostile, may cost to open or to refuse.
constexpr double kBudgetMs = 10000.0;
constexpr qint64 kBudgetKb = 1024 * 1024; // 1 GiB

void printJson(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void printSummary(const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

// The most memory the process has held so far, in KiB; -1 where unknown.
qint64 peakResidentKb()
{
#if defined(Q_OS_UNIX)
    rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) == 0)
        return qint64(usage.ru_maxrss);
#endif
    return -1;
}

QString ms(double value)
{
    return QString::number(value, 'f', 1) + QStringLiteral(" ms");
}

QJsonObject failure(const QString &path, const BenchBook::OpenedBook &book)
{
    printSummary(QStringLiteral("%1: error: %2").arg(path, book.error));
    return QJsonObject {{"book", path}, {"ok", false}, {"format", book.format},
        {"error", book.error}, {"openMs", book.openMs}, {"peakKb", peakResidentKb()}};
}

// The whole open (with the metadata open when the book opened) against the
// hostile-book budget, in the JSON object and as a summary line.
void addBudget(QJsonObject *json, const QElapsedTimer &timer)
{
    const double totalMs = BenchStats::elapsedMs(timer);
    const qint64 peakKb = json->value(QLatin1String("peakKb")).toInteger();
    const bool within = totalMs <= kBudgetMs && peakKb >= 0 && peakKb <= kBudgetKb;
    json->insert(QStringLiteral("totalMs"), totalMs);
    json->insert(QStringLiteral("withinBudget"), within);
    printSummary(QStringLiteral("  budget: %1 of %2, peak %3 of %4 MiB: %5")
                     .arg(ms(totalMs), ms(kBudgetMs))
                     .arg(double(peakKb) / 1024.0, 0, 'f', 1)
                     .arg(kBudgetKb / 1024)
                     .arg(within ? QStringLiteral("within") : QStringLiteral("OVER")));
}

// Returns false when the book could not be opened.
bool openCommand(const FormatRegistry &registry, const QString &path)
{
    QElapsedTimer timer;
    timer.start();
    Heap::PeakWatch heapPeak;
    const qint64 heapBefore = Heap::allocatedBytes();
    BenchBook::OpenedBook book = BenchBook::open(registry, path);
    // What the open added to the heap at its peak, in KiB, beside the
    // process's peak: the open's own memory, which its bound holds.
    const qint64 heapPeakKb = heapBefore < 0 ? -1 : (heapPeak.stop() - heapBefore) / 1024;
    // What the opened book holds of it.
    const qint64 heapKeptKb = heapBefore < 0 ? -1 : (Heap::allocatedBytes() - heapBefore) / 1024;
    if (!book.reader) {
        QJsonObject json = failure(path, book);
        json.insert(QStringLiteral("openHeapPeakKb"), heapPeakKb);
        addBudget(&json, timer);
        printJson(json);
        return false;
    }
    const FormatReader &reader = *book.reader;
    QString metadataError;
    const double metadataMs = BenchBook::timeMetadataOpen(registry, book.target, &metadataError);
    const QList<ContentChunk> chunks = reader.chunks();
    qint64 weight = 0;
    const qint64 pages = BenchBook::textPageCount(chunks, &weight);
    const qsizetype imagePages = reader.pages().size();

    QJsonObject json {{"book", path}, {"ok", true}, {"format", book.format},
        {"mode", reader.mode()}, {"title", reader.title()}, {"author", reader.author()},
        {"hash", QString::fromLatin1(reader.contentHash().toHex())},
        {"chunks", qint64(chunks.size())}, {"weight", weight}, {"pages", pages},
        {"imagePages", qint64(imagePages)}, {"openMs", book.openMs}, {"metadataMs", metadataMs},
        {"peakKb", peakResidentKb()}, {"openHeapPeakKb", heapPeakKb},
        {"openHeapKeptKb", heapKeptKb}};
    if (metadataMs < 0.0)
        json.insert(QStringLiteral("metadataError"), metadataError);

    const QString size = reader.mode() == 1
        ? QStringLiteral("%1 chunks, %2 pages").arg(chunks.size()).arg(pages)
        : QStringLiteral("%1 page images").arg(imagePages);
    printSummary(
        QStringLiteral("%1: %2, \"%3\" by \"%4\", %5, open %6, metadata %7")
            .arg(path, book.format, reader.title(), reader.author(), size, ms(book.openMs),
                metadataMs < 0.0 ? QStringLiteral("failed: ") + metadataError : ms(metadataMs)));
    addBudget(&json, timer);
    printJson(json);
    return true;
}

QJsonObject statisticsJson(const LineStatistics::Summary &s, const char *fallbackKey)
{
    return QJsonObject {{"paragraphs", s.paragraphs}, {"lines", s.lines},
        {"justifiedLines", s.justifiedLines}, {"meanRatio", s.meanRatio}, {"maxRatio", s.maxRatio},
        {QLatin1String(fallbackKey), s.fallbackParagraphs},
        {"skippedParagraphs", s.skippedParagraphs}};
}

// Opens a book to lay it out; false, with the failure printed, when it
// does not open.
bool openForLayout(const FormatRegistry &registry, const QString &path, BenchBook::OpenedBook *book)
{
    *book = BenchBook::open(registry, path);
    if (book->reader)
        return true;
    printJson(failure(path, *book));
    return false;
}

bool layoutCommand(
    const FormatRegistry &registry, const QString &path, const BenchLayout::Options &options)
{
    BenchBook::OpenedBook book;
    if (!openForLayout(registry, path, &book))
        return false;
    // Books of page images have no chunks: they lay out as nothing.
    const QList<ContentChunk> chunks = book.reader->chunks();
    const BenchLayout::Figures f = BenchLayout::run(chunks, options);
    const LineStatistics::Summary &best = f.lineStatistics.totalFit;
    const LineStatistics::Summary &greedy = f.lineStatistics.greedy;

    printJson(QJsonObject {{"book", path}, {"ok", true}, {"format", book.format},
        {"mode", book.reader->mode()}, {"chunks", qint64(chunks.size())}, {"width", options.width},
        {"secondWidth", options.secondWidth}, {"fontSize", options.fontSize},
        {"lineSpacing", options.lineSpacing}, {"repeat", options.repeat},
        {"threads", options.threads}, {"openMs", book.openMs}, {"prepareFirstMs", f.prepareFirstMs},
        {"layoutFirstMs", f.layoutFirstMs}, {"prepareMs", f.prepareMs}, {"layoutMs", f.layoutMs},
        {"relayoutMs", f.relayoutMs}, {"lines", f.lines}, {"height", f.height},
        {"digest", QString::fromLatin1(f.digest)}, {"overflowingLines", f.overflowingLines},
        {"totalFit", statisticsJson(best, "emergencyParagraphs")},
        {"greedy", statisticsJson(greedy, "overfullParagraphs")}, {"peakKb", peakResidentKb()}});

    printSummary(QStringLiteral("%1: %2 chunks, prepare %3 (first %4), layout %5 (first %6), "
                                "relayout %7, %8 lines, %9 px")
                     .arg(path)
                     .arg(chunks.size())
                     .arg(ms(f.prepareMs), ms(f.prepareFirstMs), ms(f.layoutMs),
                         ms(f.layoutFirstMs), ms(f.relayoutMs))
                     .arg(f.lines)
                     .arg(f.height, 0, 'f', 0));
    printSummary(QStringLiteral("  digest %1").arg(QString::fromLatin1(f.digest)));
    printSummary(QStringLiteral("  overflowing lines %1 (wider than the column, beyond a single "
                                "cluster or image)")
                     .arg(f.overflowingLines));
    printSummary(QStringLiteral("  justified lines: total fit %1, mean |r| %2, max %3, "
                                "emergency %4; greedy %5, mean |r| %6, max %7, overfull %8")
                     .arg(best.justifiedLines)
                     .arg(best.meanRatio, 0, 'f', 3)
                     .arg(best.maxRatio, 0, 'f', 3)
                     .arg(best.fallbackParagraphs)
                     .arg(greedy.justifiedLines)
                     .arg(greedy.meanRatio, 0, 'f', 3)
                     .arg(greedy.maxRatio, 0, 'f', 3)
                     .arg(greedy.fallbackParagraphs));
    return true;
}

// The whole-process figure: open, prepare and lay out once at one width.
bool onceCommand(
    const FormatRegistry &registry, const QString &path, const BenchLayout::Options &options)
{
    BenchBook::OpenedBook book;
    if (!openForLayout(registry, path, &book))
        return false;
    const QList<ContentChunk> chunks = book.reader->chunks();
    const BenchLayout::OnceFigures f = BenchLayout::runOnce(chunks, options);
    printJson(QJsonObject {{"book", path}, {"ok", true}, {"format", book.format}, {"once", true},
        {"chunks", qint64(chunks.size())}, {"width", options.width}, {"fontSize", options.fontSize},
        {"lineSpacing", options.lineSpacing}, {"threads", options.threads}, {"openMs", book.openMs},
        {"prepareMs", f.prepareMs}, {"layoutMs", f.layoutMs}, {"lines", f.lines},
        {"height", f.height}, {"peakKb", peakResidentKb()}});
    printSummary(QStringLiteral("%1: %2 chunks, open %3, prepare %4, layout %5, %6 lines")
                     .arg(path)
                     .arg(chunks.size())
                     .arg(ms(book.openMs), ms(f.prepareMs), ms(f.layoutMs))
                     .arg(f.lines));
    return true;
}

// One pass that keeps each row's height only, with the digest of the full
// mode's first width and the costliest row.
bool heightsCommand(
    const FormatRegistry &registry, const QString &path, const BenchLayout::Options &options)
{
    BenchBook::OpenedBook book;
    if (!openForLayout(registry, path, &book))
        return false;
    const QList<ContentChunk> chunks = book.reader->chunks();
    qint64 weight = 0;
    BenchBook::textPageCount(chunks, &weight);
    const qint64 openPeakKb = peakResidentKb();
    const BenchLayout::HeightsFigures f = BenchLayout::runHeights(chunks, options);
    printJson(QJsonObject {{"book", path}, {"ok", true}, {"format", book.format}, {"heights", true},
        {"chunks", qint64(chunks.size())}, {"weight", weight}, {"width", options.width},
        {"fontSize", options.fontSize}, {"lineSpacing", options.lineSpacing},
        {"threads", options.threads}, {"openMs", book.openMs}, {"openPeakKb", openPeakKb},
        {"passMs", f.passMs}, {"longestRowMs", f.longestRowMs},
        {"longestRowEstimateMs", f.longestRowEstimateMs}, {"guiRows", f.guiRows},
        {"guiRowMedianMs", f.guiRowMedianMs}, {"guiRowP99Ms", f.guiRowP99Ms},
        {"guiRowsOverBudget", f.guiRowsOverBudget}, {"lines", f.lines}, {"height", f.height},
        {"digest", QString::fromLatin1(f.digest)}, {"overflowingLines", f.overflowingLines},
        {"peakKb", peakResidentKb()}});
    printSummary(QStringLiteral("%1: %2 chunks, %3 characters, open %4, pass %5 (longest row "
                                "%6), %7 lines, peak %8 MiB")
                     .arg(path)
                     .arg(chunks.size())
                     .arg(weight)
                     .arg(ms(book.openMs), ms(f.passMs), ms(f.longestRowMs))
                     .arg(f.lines)
                     .arg(double(peakResidentKb()) / 1024.0, 0, 'f', 1));
    printSummary(QStringLiteral("  digest %1").arg(QString::fromLatin1(f.digest)));
    printSummary(QStringLiteral("  rows estimated within the GUI thread's %1 ms: %2, taking "
                                "(CPU time) a median %3, 99th percentile %4, %5 of them over; "
                                "the longest row was estimated at %6")
                     .arg(BenchLayout::kGuiRowBudgetMs)
                     .arg(f.guiRows)
                     .arg(ms(f.guiRowMedianMs), ms(f.guiRowP99Ms))
                     .arg(f.guiRowsOverBudget)
                     .arg(ms(f.longestRowEstimateMs)));
    return true;
}

// A positive number from an option, or false with a message.
bool positiveOption(const QCommandLineParser &parser, const QString &name, double *value)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const double v = parser.value(name).toDouble(&ok);
    if (!ok || !(v > 0.0) || !qIsFinite(v)) {
        printSummary(QStringLiteral("--%1 needs a positive number").arg(name));
        return false;
    }
    *value = v;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Fonts measure as in the application, with no display needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("veloran-bench"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Opens, prepares and lays out books and times each step."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("open or layout"));
    parser.addPositionalArgument(QStringLiteral("books"), QStringLiteral("book files or folders"),
        QStringLiteral("BOOK..."));
    parser.addOptions({
        {QStringLiteral("width"), QStringLiteral("content width in px (600)"),
            QStringLiteral("px")},
        {QStringLiteral("second-width"),
            QStringLiteral("width of the relayout (four fifths of the width)"),
            QStringLiteral("px")},
        {QStringLiteral("font-size"), QStringLiteral("font size in px (16)"), QStringLiteral("px")},
        {QStringLiteral("line-spacing"), QStringLiteral("line spacing factor (1.5)"),
            QStringLiteral("factor")},
        {QStringLiteral("repeat"), QStringLiteral("runs of each pass (5)"), QStringLiteral("n")},
        {QStringLiteral("threads"),
            QStringLiteral("pool threads of the open and of the passes (default: the "
                           "machine's for the open, this thread for the passes)"),
            QStringLiteral("n")},
        {QStringLiteral("once"),
            QStringLiteral("layout: one pass at the width, with no digest and no statistics")},
        {QStringLiteral("heights"),
            QStringLiteral("layout: one pass at the width keeping only each row's height, "
                           "with the digest")},
    });
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    const QString command = args.value(0);
    if (args.size() < 2
        || (command != QLatin1String("open") && command != QLatin1String("layout"))) {
        printSummary(parser.helpText());
        return kExitUsage;
    }

    BenchLayout::Options options;
    double repeat = options.repeat;
    double threads = 0.0;
    const bool secondSet = parser.isSet(QStringLiteral("second-width"));
    if (!positiveOption(parser, QStringLiteral("width"), &options.width)
        || !positiveOption(parser, QStringLiteral("second-width"), &options.secondWidth)
        || !positiveOption(parser, QStringLiteral("font-size"), &options.fontSize)
        || !positiveOption(parser, QStringLiteral("line-spacing"), &options.lineSpacing)
        || !positiveOption(parser, QStringLiteral("repeat"), &repeat)
        || !positiveOption(parser, QStringLiteral("threads"), &threads))
        return kExitUsage;
    if (!secondSet)
        options.secondWidth = options.width * 0.8;
    options.repeat = std::clamp(int(repeat), 1, 1000);
    options.threads = std::clamp(int(threads), 0, 256);

    // The open parses on the pool too: the same thread count serves it.
    if (options.threads > 0)
        QThreadPool::globalInstance()->setMaxThreadCount(options.threads);
    const bool once = parser.isSet(QStringLiteral("once"));
    const bool heights = parser.isSet(QStringLiteral("heights"));
    const FormatRegistry registry(FormatRegistry::standardSpecs());
    bool allOpened = true;
    for (const QString &book : args.mid(1)) {
        bool opened = false;
        if (command == QLatin1String("open"))
            opened = openCommand(registry, book);
        else if (heights)
            opened = heightsCommand(registry, book, options);
        else if (once)
            opened = onceCommand(registry, book, options);
        else
            opened = layoutCommand(registry, book, options);
        allOpened = allOpened && opened;
        // The book is closed: its pages go back as the program gives them
        // back, after the span each command measured.
        Heap::releaseFreePages();
    }
    return allOpened ? kExitOk : kExitBookFailed;
}
