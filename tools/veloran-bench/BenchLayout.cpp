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

} // namespace

Figures run(const QList<ContentChunk> &chunks, const Options &options)
{
    if (options.threads > 0)
        QThreadPool::globalInstance()->setMaxThreadCount(options.threads);
    LayoutParams params;
    params.contentWidth = options.width;
    params.fontSize = options.fontSize;
    params.lineSpacing = options.lineSpacing;
    LayoutParams second = params;
    second.contentWidth = options.secondWidth;

    const double fontSize = options.fontSize;
    auto prepare = [fontSize](const ContentChunk &chunk) {
        return ChunkLayoutEngine::prepareChunk(chunk, fontSize, nullptr);
    };
    auto layoutAt = [](const LayoutParams &p) {
        return [p](const PreparedChunk &chunk) {
            return ChunkLayoutEngine::layoutPreparedChunk(chunk, p);
        };
    };

    // The application has drawn its own text before a book opens, so the font
    // database is loaded by then; the first run still measures every word.
    QFontMetricsF(QFont()).horizontalAdvance(QStringLiteral("Veloran"));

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
        prepared = mapInOrder<PreparedChunk>(chunks, options.threads, prepare);
        prepareTimes.append(BenchStats::elapsedMs(timer));

        timer.restart();
        layouts = mapInOrder<ChunkLayout>(prepared, options.threads, layoutAt(params));
        layoutTimes.append(BenchStats::elapsedMs(timer));

        timer.restart();
        const QList<ChunkLayout> relaid
            = mapInOrder<ChunkLayout>(prepared, options.threads, layoutAt(second));
        relayoutTimes.append(BenchStats::elapsedMs(timer));
    }
    figures.prepareFirstMs = prepareTimes.constFirst();
    figures.layoutFirstMs = layoutTimes.constFirst();
    figures.prepareMs = BenchStats::median(prepareTimes);
    figures.layoutMs = BenchStats::median(layoutTimes);
    figures.relayoutMs = BenchStats::median(relayoutTimes);
    for (const ChunkLayout &layout : std::as_const(layouts)) {
        figures.lines += layout.lines.size();
        figures.height += layout.height;
    }
    figures.digest = digestOf(layouts);
    figures.lineStatistics = LineStatistics::measure(prepared, options.width);
    figures.overflowingLines = LineStatistics::overflowingLines(layouts);
    return figures;
}

} // namespace BenchLayout
