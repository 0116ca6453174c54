// bench_hold --estimates: each costly row, and rows of the ordinary shapes,
// prepared, laid out and its first screen of lines shaped for painting on
// a thread of its own that has met nothing, as the GUI thread meets such a
// row the first time; the estimates the budget goes by, set against the
// CPU time each step took.

#include "Estimates.h"

#include "BenchStats.h"
#include "BookImageResolver.h"
#include "CostlyRows.h"
#include "FormatRegistry.h"
#include "ImageUrl.h"
#include "LayoutCost.h"
#include "LayoutPasses.h"
#include "RowShapes.h"
#include "WordShapes.h"
#include "ZipFixture.h"

#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

// Lines whose top lies below this height fall outside the first screen and are neither estimated
// nor shaped.
constexpr double kScreenPx = 1000.0;
constexpr int kColumnPx = 1200;

// One benchmark row: the label printed in the table and the chunk that is measured.
struct Row
{
    QString label;
    ContentChunk chunk;
};

// Estimate and measured CPU time in milliseconds for the layout and for the shaping, plus how many
// lines of the first screen were shaped.
struct Figures
{
    double layoutEstimateMs = 0.0;
    double layoutCpuMs = 0.0;
    double shapeEstimateMs = 0.0;
    double shapeCpuMs = 0.0;
    qsizetype lines = 0;
};

// On the calling thread, as the GUI thread lays out and shows the row.
Figures measure(const ContentChunk &chunk, IBookImageResolver *resolver)
{
    // costUs gives microseconds, turned into milliseconds here; the resolver's knowsSize tells the
    // profile which image URLs already have a known size.
    Figures f;
    f.layoutEstimateMs
        = double(LayoutCost::costUs(LayoutCost::profileOf(chunk, std::numeric_limits<qint64>::max(),
              [resolver](const QString &url) { return resolver->knowsSize(url); })))
        / 1e3;
    LayoutParams params;
    params.contentWidth = kColumnPx;
    params.fontSize = 16;
    params.lineSpacing = 1.0;
    // One CPU reading covers prepareRow and layoutRow together, so the layout figure is both
    // steps.
    double start = BenchStats::threadCpuMs();
    const ChunkLayout layout
        = LayoutPasses::layoutRow(LayoutPasses::prepareRow(chunk, 16, resolver), params);
    f.layoutCpuMs = BenchStats::threadCpuMs() - start;
    // The row is marked seen only after its estimate was taken, so the estimate is that of a row
    // met for the first time.
    LayoutCost::markSeen(chunk);

    // The lines of its first screen, shaped as the painted item shapes them.
    const QList<PositionedLine> lines = layout.lines;
    const std::shared_ptr<WordShapes> shapes = WordShapes::forCurrentThread();
    WordShapes::Estimate estimate(*shapes);
    // The loop stops at the first line whose top passes the screen height, and f.lines counts the
    // lines before it, so the shaping loop below works on exactly the lines the estimate covered.
    for (const PositionedLine &line : lines) {
        if (line.rect.y() > kScreenPx)
            break;
        ++f.lines;
        for (const PositionedWordRun &run : line.runs)
            estimate.add(run.font, run.text);
    }
    // The estimate comes from the same runs and is taken before any of them is shaped on this
    // thread.
    f.shapeEstimateMs = estimate.us() / 1e3;
    start = BenchStats::threadCpuMs();
    for (qsizetype i = 0; i < f.lines; ++i) {
        for (const PositionedWordRun &run : lines.at(i).runs)
            shapes->shape(run.font, run.text, Qt::LeftToRight);
    }
    f.shapeCpuMs = BenchStats::threadCpuMs() - start;
    return f;
}

} // namespace

int benchEstimates()
{
    QTemporaryDir work;
    const QString book = work.filePath(QStringLiteral("images.epub"));
    // The two image specs are made once: their entries fill the book of images, and the same specs
    // become the PNG and SVG rows below, so those rows' URLs point into that book.
    const CostlyRows::Spec pngs = CostlyRows::make(CostlyRows::Row::ChunkedPngs, 20);
    const CostlyRows::Spec svg = CostlyRows::make(CostlyRows::Row::HugeSvg, 400000);
    if (!ZipFixture::write(book, pngs.entries + svg.entries, ZipFixture::Method::Deflated)) {
        std::fprintf(stderr, "cannot write the book of images\n");
        return 1;
    }
    const auto urlOf = [&book](const QString &entry) {
        return ImageUrl::build(QStringLiteral("epub"), entry, book);
    };
    const FormatRegistry registry(FormatRegistry::standardSpecs());
    BookImageResolver resolver(
        [&registry](const QString &id) { return registry.createByteSourceForScheme(id); }, nullptr);

    QList<Row> rows;
    // For the PNG and SVG rows the prebuilt specs are used and units is ignored; every other row
    // is made here with its units.
    const auto costly = [&](const char *label, CostlyRows::Row row, int units) {
        rows.append({QLatin1String(label),
            CostlyRows::toChunk(row == CostlyRows::Row::ChunkedPngs ? pngs
                    : row == CostlyRows::Row::HugeSvg               ? svg
                                                                    : CostlyRows::make(row, units),
                urlOf)});
    };
    costly("2 000 spans, missing families", CostlyRows::Row::MissingFamilies, 2000);
    costly("8 000 spans, missing families", CostlyRows::Row::MissingFamilies, 8000);
    costly("20 PNGs, 60 MB private chunks", CostlyRows::Row::ChunkedPngs, 20);
    costly("SVG of 400 000 path commands", CostlyRows::Row::HugeSvg, 400000);
    costly("3 000 words, combining marks", CostlyRows::Row::CombiningMarks, 3000);
    costly("5 000 distinct CJK", CostlyRows::Row::DistinctCjk, 5000);
    costly("11 000 distinct Hangul", CostlyRows::Row::DistinctHangul, 11000);
    // Every row shape except Images, each with 6000 characters.
    for (const RowShapes::Shape shape : RowShapes::all()) {
        if (shape != RowShapes::Shape::Images)
            rows.append({QLatin1String(RowShapes::nameOf(shape)),
                RowShapes::withCharacters(shape, 6000, quint32(shape))});
    }

    std::printf("each row on a thread of its own that has met nothing; column %d px, the "
                "first %.0f px of lines shaped for painting (ms)\n",
        kColumnPx, kScreenPx);
    std::printf("%-34s | %9s %9s %6s | %9s %9s %6s %6s\n", "row", "layout est", "CPU", "ratio",
        "shape est", "CPU", "ratio", "lines");
    for (const Row &row : std::as_const(rows)) {
        Figures f;
        // A new thread for each row, so each measurement runs on a thread that has never laid out
        // or shaped anything; wait blocks until it ends, so the references the lambda holds to f,
        // row and resolver stay valid.
        QThread *thread
            = QThread::create([&f, &row, &resolver] { f = measure(row.chunk, &resolver); });
        thread->start();
        thread->wait();
        delete thread;
        // The estimates are clamped to at least 0.001 ms before dividing, so a zero estimate gives
        // a large ratio instead of a division by zero.
        std::printf("%-34s | %9.1f %9.1f %6.2f | %9.1f %9.1f %6.2f %6lld\n", qPrintable(row.label),
            f.layoutEstimateMs, f.layoutCpuMs, f.layoutCpuMs / std::max(0.001, f.layoutEstimateMs),
            f.shapeEstimateMs, f.shapeCpuMs, f.shapeCpuMs / std::max(0.001, f.shapeEstimateMs),
            (long long)f.lines);
        // Flushed after each row, so every line shows as soon as its row is measured.
        std::fflush(stdout);
    }
    return 0;
}
