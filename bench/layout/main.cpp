// Layout at book scale on one thread: body text 16 px in a 600 px column.
// Then, each in a process of its own so its peak memory is its own, the
// paragraphs hostile books hold: one word of a million characters, and a
// plain-text book of one line of 12.5 million characters, opened and laid
// out as the reader keeps it (prepared chunks and layouts).
//
//   bench_layout [text file]
//   bench_layout --word CHARS | --line CHARS     one case alone

#include "BenchStats.h"
#include "ChunkLayoutEngine.h"
#include "FormatRegistry.h"
#include "KnuthPlass.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// The book grows paragraph by paragraph until its character total reaches this, so it ends up to
// one paragraph's length past it; a shorter source is repeated from its first paragraph.
constexpr qsizetype kBookChars = 1200000;
// A chunk is closed as soon as its summed character weight reaches this, so every chunk but the
// last holds at least 1800 characters.
constexpr int kChunkWeight = 1800;

// Splits the source at blank lines and flattens each paragraph to single spaces, so every block is
// one justified, indented run. An empty or blank source gives no paragraphs, the loop never runs,
// and an empty list comes back. Example: with 1000-character paragraphs, the first block leaves
// the weight at 1000, and the second takes it to 2000, which closes the chunk with two blocks.
QList<ContentChunk> buildBook(const QString &source)
{
    QStringList paragraphs;
    for (const QString &p : source.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
        const QString flat = p.simplified();
        if (!flat.isEmpty())
            paragraphs.append(flat);
    }
    QList<ContentChunk> chunks;
    ContentChunk chunk;
    qsizetype total = 0;
    // The isEmpty test also keeps the modulo below from dividing by zero.
    for (qsizetype i = 0; total < kBookChars && !paragraphs.isEmpty(); ++i) {
        BlockItem block;
        block.align = TextAlign::Justify;
        block.indent = 24;
        InlineItem run;
        run.text = paragraphs.at(i % paragraphs.size());
        block.inlines.append(run);
        chunk.blocks.append(block);
        // main sums these weights to report the book's character count.
        chunk.weight += int(run.text.size());
        total += run.text.size();
        if (chunk.weight >= kChunkWeight) {
            chunks.append(chunk);
            chunk = ContentChunk();
        }
    }
    // Keeps the last chunk, which is still under the weight.
    if (!chunk.blocks.isEmpty())
        chunks.append(chunk);
    return chunks;
}

double ms(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1.0e6;
}

// The process's peak resident memory in MiB since the last reset (Linux).
double peakMiB()
{
    // VmHWM is given in kB; stod skips the spaces after the six-character tag and stops at " kB".
    // -1 tells that the line or file was not there.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return -1.0;
}

// Starts a new peak from the memory resident now.
void resetPeak()
{
    // On Linux, writing 5 to clear_refs resets the VmHWM peak to the current resident size.
    std::ofstream("/proc/self/clear_refs") << "5";
}

LayoutParams column()
{
    LayoutParams params;
    params.contentWidth = 600;
    params.fontSize = 16;
    params.lineSpacing = 1.5;
    return params;
}

// One paragraph with a single run and no break opportunity. Prepare and layout are each timed and
// each gets its own peak. The input string is built before the first reset, so it counts in both
// peaks. The return value becomes the exit status: 1 when layout gave no lines.
int oneWord(qsizetype chars)
{
    ContentChunk chunk;
    BlockItem block;
    InlineItem run;
    run.text = QString(chars, QLatin1Char('x'));
    block.inlines.append(run);
    chunk.blocks.append(block);
    resetPeak();
    QElapsedTimer t;
    t.start();
    const ChunkLayoutEngine::PreparedChunk prepared
        = ChunkLayoutEngine::prepareChunk(chunk, 16, nullptr);
    const double prepareMs = ms(t);
    // Read before the next reset, which would otherwise erase the prepare peak.
    const double preparePeak = peakMiB();
    resetPeak();
    t.restart();
    const ChunkLayout layout = ChunkLayoutEngine::layoutPreparedChunk(prepared, column());
    std::printf("one word of %lld characters: prepare %.0f ms (peak %.0f MiB), layout %.0f ms "
                "(peak %.0f MiB, %lld lines)\n",
        (long long)chars, prepareMs, preparePeak, ms(t), peakMiB(), (long long)layout.lineCount());
    return layout.lineCount() == 0 ? 1 : 0;
}

// Writes chars / 5 copies of "word " and one newline, so 12,500,000 gives 2,500,000 words on one
// line, and reads the file back through the registry's reader for its path. Prepared chunks and
// layouts are all kept in lists, so the memory stays resident until the final peak is read.
int oneLine(qsizetype chars)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("one-line.txt"));
    QFile file(path);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    file.write(QByteArray("word ").repeated(chars / 5) + '\n');
    file.close();

    // There is a single reset, so openPeak covers the registry, the reader and the open, and the
    // last peakMiB covers everything from then through layout.
    resetPeak();
    const FormatRegistry registry(FormatRegistry::standardSpecs());
    std::unique_ptr<FormatReader> reader = registry.createReader(path);
    QElapsedTimer t;
    t.start();
    if (!reader || !reader->open(path)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }
    const QList<ContentChunk> chunks = reader->chunks();
    const double openMs = ms(t);
    const double openPeak = peakMiB();
    t.restart();
    QList<ChunkLayoutEngine::PreparedChunk> prepared;
    for (const ContentChunk &chunk : chunks)
        prepared.append(ChunkLayoutEngine::prepareChunk(chunk, 16, nullptr));
    const double prepareMs = ms(t);
    t.restart();
    QList<ChunkLayout> layouts;
    qsizetype lines = 0;
    for (const ChunkLayoutEngine::PreparedChunk &chunk : std::as_const(prepared)) {
        layouts.append(ChunkLayoutEngine::layoutPreparedChunk(chunk, column()));
        lines += layouts.constLast().lineCount();
    }
    std::printf("one line of %lld characters, plain text: open %.0f ms (peak %.0f MiB), "
                "prepare %.0f ms, layout %.0f ms (%lld lines); peak from open to layout "
                "%.0f MiB\n",
        (long long)chars, openMs, openPeak, prepareMs, ms(t), (long long)lines, peakMiB());
    return lines == 0 ? 1 : 0;
}

// Runs one case in a new process, its output passed through.
void runAlone(const char *option, qsizetype chars)
{
    std::fflush(stdout);
    QProcess::execute(QCoreApplication::applicationFilePath(),
        {QString::fromLatin1(option), QString::number(chars)});
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // mid(1) drops the program name. A bad count gives 0 from toLongLong.
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args.at(0) == QLatin1String("--word"))
        return oneWord(args.at(1).toLongLong());
    if (args.size() == 2 && args.at(0) == QLatin1String("--line"))
        return oneLine(args.at(1).toLongLong());
    const QString path = !args.isEmpty()
        ? args.at(0)
        : QStringLiteral(VELORAN_CORPUS_DIR "/txt/candide-utf-8.txt");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return 1;
    }
    const QList<ContentChunk> book = buildBook(QString::fromUtf8(file.readAll()));
    qsizetype chars = 0;
    for (const ContentChunk &c : book)
        chars += c.weight;
    std::printf("book: %lld characters in %lld chunks\n", (long long)chars, (long long)book.size());

    const LayoutParams params = column();

    // Each timed pass refills these slots, so the width-change and breaker passes reuse the last
    // pass's prepared chunks.
    QList<ChunkLayoutEngine::PreparedChunk> prepared(book.size());
    double height = 0;
    const double full = BenchStats::bestMs(5, [&] {
        // Reset on each pass, so the printed height is the total of one pass.
        height = 0;
        for (qsizetype i = 0; i < book.size(); ++i) {
            prepared[i] = ChunkLayoutEngine::prepareChunk(book.at(i), 16, nullptr);
            height += ChunkLayoutEngine::layoutPreparedChunk(prepared.at(i), params).height;
        }
    });
    std::printf("prepare + layout, whole book: %.1f ms (height %.0f px)\n", full, height);

    // Only the width changes, so this pass measures line breaking again without preparing.
    LayoutParams narrower = params;
    narrower.contentWidth = 560;
    const double relayout = BenchStats::bestMs(5, [&] {
        for (const ChunkLayoutEngine::PreparedChunk &p : prepared)
            ChunkLayoutEngine::layoutPreparedChunk(p, narrower);
    });
    std::printf("layout only after a width change: %.1f ms\n", relayout);

    // The window is clamped at both ends. Example: for a 20-chunk book, middle is 10 and i runs 5
    // to 19, which is 15 chunks.
    const qsizetype middle = book.size() / 2;
    const double window = BenchStats::bestMs(5, [&] {
        for (qsizetype i = std::max<qsizetype>(0, middle - 5);
             i < std::min(book.size(), middle + 26); ++i)
            ChunkLayoutEngine::layoutPreparedChunk(
                ChunkLayoutEngine::prepareChunk(book.at(i), 16, nullptr), params);
    });
    std::printf("31 chunks around a position, prepare + layout: %.2f ms\n", window);

    // The breaker runs on each prepared block's items at the 600 px width, with default
    // parameters. The per-million figure scales the time by 1e6 / chars.
    const KnuthPlass::Params breakParams {};
    qsizetype lines = 0;
    const double breaker = BenchStats::bestMs(5, [&] {
        lines = 0;
        for (const ChunkLayoutEngine::PreparedChunk &p : prepared)
            for (const ChunkLayoutEngine::PreparedBlock &b : p.blocks)
                lines += KnuthPlass::breakLines(b.paragraph.items, 600, breakParams).size();
    });
    std::printf("KnuthPlass alone: %.1f ms for the book, %.1f ms per million characters "
                "(%lld lines)\n",
        breaker, breaker * 1.0e6 / double(chars), (long long)lines);

    // Flushing in runAlone keeps this process's lines ahead of each child's output.
    runAlone("--word", 1000000);
    runAlone("--line", 12500000);
    return 0;
}
