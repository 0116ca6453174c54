#include "BenchLayout.h"

#include "BenchStats.h"

#include "ChunkLayoutEngine.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>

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
    return QtConcurrent::blockingMappedReduced<QList<Out>>(
        input, f, [](QList<Out> &result, const Out &value) { result.append(value); },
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
    hash.addData(QByteArrayView("\0", 1));
}

QByteArray digestOf(const QList<ChunkLayout> &layouts)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const ChunkLayout &layout : layouts) {
        addDoubles(hash, {layout.width, layout.height});
        for (const PositionedLine &line : layout.lines) {
            addRect(hash, line.rect);
            addDoubles(hash, {line.baseline});
            for (const PositionedWordRun &run : line.runs) {
                addText(hash, run.text);
                addRect(hash, run.rect);
                addDoubles(hash, {run.baseline});
                addText(hash, run.font.key());
                addText(hash,
                    run.color.name(QColor::HexArgb) + run.background.name(QColor::HexArgb)
                        + run.blockBackground.name(QColor::HexArgb));
                const char flags[] = {
                    char(run.link), char(run.underline), char(run.strikeOut), char(run.overline)};
                hash.addData(QByteArrayView(flags, sizeof flags));
            }
        }
        for (const PositionedImage &image : layout.images) {
            addText(hash, image.src);
            addRect(hash, image.rect);
        }
        for (const PositionedRule &rule : layout.rules)
            addRect(hash, rule.rect);
        for (const PositionedDecoration &d : layout.decorations) {
            addRect(hash, d.rect);
            addDoubles(hash, {d.borderLeft, d.borderTop, d.borderBottom, d.borderRight});
        }
    }
    return hash.result().toHex();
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

void addTotals(const QList<ChunkLayout> &layouts, qint64 *lines, double *height)
{
    for (const ChunkLayout &layout : layouts) {
        *lines += layout.lines.size();
        *height += layout.height;
    }
}

// The pool size, and the font database loaded: the application has drawn
// its own text before a book opens; the first run still measures every word.
void setUp(int threads)
{
    if (threads > 0)
        QThreadPool::globalInstance()->setMaxThreadCount(threads);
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
    const int runs = std::max(options.repeat, 1);
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        prepared = prepareAll(chunks, options);
        prepareTimes.append(BenchStats::elapsedMs(timer));

        timer.restart();
        layouts = layoutAll(prepared, params, options.threads);
        layoutTimes.append(BenchStats::elapsedMs(timer));

        timer.restart();
        const QList<ChunkLayout> relaid = layoutAll(prepared, second, options.threads);
        relayoutTimes.append(BenchStats::elapsedMs(timer));
    }
    figures.prepareFirstMs = prepareTimes.constFirst();
    figures.layoutFirstMs = layoutTimes.constFirst();
    figures.prepareMs = BenchStats::median(prepareTimes);
    figures.layoutMs = BenchStats::median(layoutTimes);
    figures.relayoutMs = BenchStats::median(relayoutTimes);
    addTotals(layouts, &figures.lines, &figures.height);
    figures.digest = digestOf(layouts);
    figures.lineStatistics = LineStatistics::measure(prepared, options.width);
    figures.overflowingLines = LineStatistics::overflowingLines(layouts);
    return figures;
}

OnceFigures runOnce(const QList<ContentChunk> &chunks, const Options &options)
{
    setUp(options.threads);
    OnceFigures figures;
    QElapsedTimer timer;
    timer.start();
    const QList<PreparedChunk> prepared = prepareAll(chunks, options);
    figures.prepareMs = BenchStats::elapsedMs(timer);
    timer.restart();
    const QList<ChunkLayout> layouts = layoutAll(prepared, paramsOf(options), options.threads);
    figures.layoutMs = BenchStats::elapsedMs(timer);
    addTotals(layouts, &figures.lines, &figures.height);
    return figures;
}

} // namespace BenchLayout
