/*
 * Times the layout passes the benchmark reports. run prepares every chunk and lays it out at two
 * widths, repeating for medians, then totals, digests and checks the last run's first-width
 * layouts. runOnce and runHeights make one pass in which each row is prepared, laid out and
 * dropped, with its figures summed by an ordered reduce. mapInOrder and eachInOrder run on the
 * calling thread when threads is zero or less and on the global pool otherwise. LayoutDigest folds
 * layouts into a SHA-1 so that equal output can be checked across changes.
 */
#include "BenchLayout.h"

#include "BenchStats.h"

#include "ChunkLayoutEngine.h"
#include "LayoutCost.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <type_traits>

namespace BenchLayout {

namespace {

using ChunkLayoutEngine::PreparedChunk;

// Runs f over the list in order, on the calling thread or as the background
// pass does: an ordered map-reduce on the global pool.
template <typename Out, typename In, typename F>
QList<Out> mapInOrder(const QList<In> &input, int threads, F f)
{
    if (threads <= 0) {
        QList<Out> result;
        result.reserve(input.size());
        for (const In &item : input)
            result.append(f(item));
        return result;
    }
    // OrderedReduce appends results in input order whatever order the pool finishes in, so
    // result[i] always belongs to input[i] and the digest does not depend on scheduling.
    return QtConcurrent::blockingMappedReduced<QList<Out>>(
        input, f, [](QList<Out> &result, const Out &value) { result.append(value); },
        QtConcurrent::OrderedReduce);
}

// Runs map over the list and hands each result to reduce in list order, as
// mapInOrder does, keeping none of them.
template <typename In, typename Map, typename Reduce>
void eachInOrder(const QList<In> &input, int threads, Map map, Reduce reduce)
{
    // On the pool the int accumulator is unused; reduce is captured by reference and sees each row
    // once, in row order, so no list of map results is built.
    if (threads <= 0) {
        for (const In &item : input)
            reduce(map(item));
        return;
    }
    using Out = std::invoke_result_t<Map, const In &>;
    // The reduce steps run one at a time, in row order.
    QtConcurrent::blockingMappedReduced<int>(
        input, map, [&reduce](int &, const Out &value) { reduce(value); },
        QtConcurrent::OrderedReduce);
}

void addDoubles(QCryptographicHash &hash, std::initializer_list<double> values)
{
    for (const double v : values)
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(&v), sizeof v));
}

void addRect(QCryptographicHash &hash, const QRectF &r)
{
    addDoubles(hash, {r.x(), r.y(), r.width(), r.height()});
}

void addText(QCryptographicHash &hash, const QString &text)
{
    hash.addData(text.toUtf8());
    // A NUL after each string keeps neighbours apart: "ab" then "c" hashes differently from "a"
    // then "bc".
    hash.addData(QByteArrayView("\0", 1));
}

// SHA-1 of every position, text and font, fed one row at a time.
class LayoutDigest
{
public:
    // The order is size, lines, images, rules, decorations, each in list order; reordering these
    // steps changes every digest.
    void add(const ChunkLayout &layout)
    {
        addDoubles(m_hash, {layout.width, layout.height});
        // A layout kept as breaks is placed block by block here, never whole.
        LineStatistics::forEachLineBlock(layout, [this](const QList<PositionedLine> &lines) {
            for (const PositionedLine &line : lines)
                addLine(line);
        });
        for (const PositionedImage &image : layout.images) {
            addText(m_hash, image.src);
            addRect(m_hash, image.rect);
        }
        for (const PositionedRule &rule : layout.rules)
            addRect(m_hash, rule.rect);
        for (const PositionedDecoration &d : layout.decorations) {
            addRect(m_hash, d.rect);
            addDoubles(m_hash, {d.borderLeft, d.borderTop, d.borderBottom, d.borderRight});
        }
    }

    QByteArray result() const { return m_hash.result().toHex(); }

private:
    void addLine(const PositionedLine &line)
    {
        addRect(m_hash, line.rect);
        addDoubles(m_hash, {line.baseline});
        for (const PositionedWordRun &run : line.runs) {
            addText(m_hash, run.text);
            addRect(m_hash, run.rect);
            addDoubles(m_hash, {run.baseline});
            addText(m_hash, run.font.key());
            // The three colours go in as one ARGB string, so alpha differences count too.
            addText(m_hash,
                run.color.name(QColor::HexArgb) + run.background.name(QColor::HexArgb)
                    + run.blockBackground.name(QColor::HexArgb));
            const char flags[]
                = {char(run.link), char(run.underline), char(run.strikeOut), char(run.overline)};
            m_hash.addData(QByteArrayView(flags, sizeof flags));
        }
    }

    QCryptographicHash m_hash {QCryptographicHash::Sha1};
};

QByteArray digestOf(const QList<ChunkLayout> &layouts)
{
    LayoutDigest digest;
    for (const ChunkLayout &layout : layouts)
        digest.add(layout);
    return digest.result();
}

LayoutParams paramsOf(const Options &options)
{
    LayoutParams params;
    params.contentWidth = options.width;
    params.fontSize = options.fontSize;
    params.lineSpacing = options.lineSpacing;
    return params;
}

QList<PreparedChunk> prepareAll(const QList<ContentChunk> &chunks, const Options &options)
{
    const double fontSize = options.fontSize;
    // fontSize is copied into the lambda so pool threads never read options.
    return mapInOrder<PreparedChunk>(chunks, options.threads, [fontSize](const ContentChunk &c) {
        return ChunkLayoutEngine::prepareChunk(c, fontSize, nullptr);
    });
}

QList<ChunkLayout> layoutAll(
    const QList<PreparedChunk> &prepared, const LayoutParams &params, int threads)
{
    return mapInOrder<ChunkLayout>(prepared, threads, [params](const PreparedChunk &chunk) {
        return ChunkLayoutEngine::layoutPreparedChunk(chunk, params);
    });
}

// Adds to what lines and height already hold rather than setting them.
void addTotals(const QList<ChunkLayout> &layouts, qint64 *lines, double *height)
{
    for (const ChunkLayout &layout : layouts) {
        *lines += layout.lineCount();
        *height += layout.height;
    }
}

// The pool size, and the font database loaded: the application has drawn
// its own text before a book opens; the first run still measures every word.
void setUp(int threads)
{
    // Zero leaves the pool's size as it stands.
    if (threads > 0)
        QThreadPool::globalInstance()->setMaxThreadCount(threads);
    // Measuring one string loads the font database here, outside every timed span.
    QFontMetricsF(QFont()).horizontalAdvance(QStringLiteral("Veloran"));
}

} // namespace

Figures run(const QList<ContentChunk> &chunks, const Options &options)
{
    setUp(options.threads);
    const LayoutParams params = paramsOf(options);
    LayoutParams second = params;
    second.contentWidth = options.secondWidth;

    Figures figures;
    QList<double> prepareTimes;
    QList<double> layoutTimes;
    QList<double> relayoutTimes;
    QList<PreparedChunk> prepared;
    QList<ChunkLayout> layouts;
    // A repeat below 1 still makes one run, so constFirst below always has an element.
    const int runs = std::max(options.repeat, 1);
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        // prepared and layouts are overwritten each run; only the last run's values survive for
        // the totals, digest and statistics below.
        prepared = prepareAll(chunks, options);
        prepareTimes.append(BenchStats::elapsedMs(timer));

        timer.restart();
        layouts = layoutAll(prepared, params, options.threads);
        layoutTimes.append(BenchStats::elapsedMs(timer));

        timer.restart();
        // The relayout reuses the same prepared chunks and is discarded once timed.
        const QList<ChunkLayout> relaid = layoutAll(prepared, second, options.threads);
        relayoutTimes.append(BenchStats::elapsedMs(timer));
    }
    figures.prepareFirstMs = prepareTimes.constFirst();
    figures.layoutFirstMs = layoutTimes.constFirst();
    // The medians include the first run, whose cold figure is also reported separately above.
    figures.prepareMs = BenchStats::median(prepareTimes);
    figures.layoutMs = BenchStats::median(layoutTimes);
    figures.relayoutMs = BenchStats::median(relayoutTimes);
    addTotals(layouts, &figures.lines, &figures.height);
    figures.digest = digestOf(layouts);
    // Line statistics rebreak the prepared paragraphs at the first width; they do not read the
    // layouts.
    figures.lineStatistics = LineStatistics::measure(prepared, options.width);
    figures.overflowingLines = LineStatistics::overflowingLines(layouts);
    return figures;
}

OnceFigures runOnce(const QList<ContentChunk> &chunks, const Options &options)
{
    setUp(options.threads);
    const double fontSize = options.fontSize;
    const LayoutParams params = paramsOf(options);
    // Each row prepared, laid out and let go, as the reader's whole-book
    // pass does; holding every prepared row and every placed line of the
    // book at once made the process fault in several times the memory a
    // reader uses, and the kernel's work on those pages took a third of the
    // pass.
    struct Row
    {
        double prepareMs = 0.0;
        double layoutMs = 0.0;
        qint64 lines = 0;
        double height = 0.0;
    };
    // With pool threads the rows run at once, so summed row times can exceed the pass's wall time.
    const auto layOut = [fontSize, params](const ContentChunk &chunk) {
        Row row;
        QElapsedTimer timer;
        timer.start();
        const PreparedChunk prepared = ChunkLayoutEngine::prepareChunk(chunk, fontSize, nullptr);
        row.prepareMs = BenchStats::elapsedMs(timer);
        timer.restart();
        const ChunkLayout layout = ChunkLayoutEngine::layoutPreparedChunk(prepared, params);
        row.layoutMs = BenchStats::elapsedMs(timer);
        row.lines = layout.lineCount();
        row.height = layout.height;
        return row;
    };
    OnceFigures figures;
    eachInOrder(chunks, options.threads, layOut, [&figures](const Row &row) {
        figures.prepareMs += row.prepareMs;
        figures.layoutMs += row.layoutMs;
        figures.lines += row.lines;
        figures.height += row.height;
    });
    return figures;
}

HeightsFigures runHeights(const QList<ContentChunk> &chunks, const Options &options)
{
    setUp(options.threads);
    const double fontSize = options.fontSize;
    const LayoutParams params = paramsOf(options);
    struct Row
    {
        ChunkLayout layout;
        double ms = 0.0;
        double cpuMs = 0.0;
    };
    // Wall time and thread CPU time bracket the same prepare and layout; the prepared chunk is a
    // temporary, gone once its layout returns.
    const auto layOut = [fontSize, params](const ContentChunk &chunk) {
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = BenchStats::threadCpuMs();
        Row row;
        row.layout = ChunkLayoutEngine::layoutPreparedChunk(
            ChunkLayoutEngine::prepareChunk(chunk, fontSize, nullptr), params);
        row.cpuMs = BenchStats::threadCpuMs() - cpuStart;
        row.ms = BenchStats::elapsedMs(timer);
        return row;
    };
    // Rows come in row order; each is counted and let go.
    struct Totals
    {
        HeightsFigures figures;
        LayoutDigest digest;
        qsizetype rows = 0;
        QList<double> guiRowMs;
    };
    // What the reading model estimates for each row, worked out before the
    // pass is timed.
    QList<double> estimateMs;
    // Estimates are computed before the timer below starts, so passMs leaves them out.
    estimateMs.reserve(chunks.size());
    for (const ContentChunk &chunk : chunks)
        estimateMs.append(double(LayoutCost::costUs(LayoutCost::profileOf(chunk))) / 1e3);
    const auto count = [&estimateMs](Totals &totals, const Row &row) {
        HeightsFigures &f = totals.figures;
        // Each row advances rows once, and rows arrive in chunk order, so rows indexes the
        // estimate of the same chunk.
        const double estimate = estimateMs.at(totals.rows++);
        // The test is strictly greater, so among rows tied for longest the first keeps its
        // estimate.
        if (row.ms > f.longestRowMs) {
            f.longestRowMs = row.ms;
            f.longestRowEstimateMs = estimate;
        }
        // Rows are picked by their estimate, not by what they took; those that then ran long show
        // in guiRowsOverBudget.
        if (estimate <= kGuiRowBudgetMs)
            totals.guiRowMs.append(row.cpuMs);
        f.lines += row.layout.lineCount();
        f.height += row.layout.height;
        f.overflowingLines += LineStatistics::overflowingLines({row.layout});
        totals.digest.add(row.layout);
    };

    QElapsedTimer timer;
    // passMs spans every row's work plus the counting and digesting in the reduce.
    timer.start();
    Totals totals;
    eachInOrder(chunks, options.threads, layOut, [&](const Row &row) { count(totals, row); });
    HeightsFigures figures = totals.figures;
    figures.passMs = BenchStats::elapsedMs(timer);
    figures.digest = totals.digest.result();
    QList<double> &guiRows = totals.guiRowMs;
    figures.guiRows = int(guiRows.size());
    // Only times strictly above 8 ms count as over.
    figures.guiRowsOverBudget = int(std::count_if(
        guiRows.cbegin(), guiRows.cend(), [](double ms) { return ms > kGuiRowBudgetMs; }));
    figures.guiRowMedianMs = BenchStats::median(guiRows);
    figures.guiRowP99Ms = BenchStats::percentile(guiRows, 0.99);
    return figures;
}

} // namespace BenchLayout
