// Layout at book scale on one thread: body text 16 px in a 600 px column.

#include "ChunkLayoutEngine.h"
#include "KnuthPlass.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QStringList>

#include <algorithm>
#include <cstdio>

namespace {

constexpr qsizetype kBookChars = 1200000;
constexpr int kChunkWeight = 1800;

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
    for (qsizetype i = 0; total < kBookChars && !paragraphs.isEmpty(); ++i) {
        BlockItem block;
        block.align = TextAlign::Justify;
        block.indent = 24;
        InlineItem run;
        run.text = paragraphs.at(i % paragraphs.size());
        block.inlines.append(run);
        chunk.blocks.append(block);
        chunk.weight += int(run.text.size());
        total += run.text.size();
        if (chunk.weight >= kChunkWeight) {
            chunks.append(chunk);
            chunk = ContentChunk();
        }
    }
    if (!chunk.blocks.isEmpty())
        chunks.append(chunk);
    return chunks;
}

double ms(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1.0e6;
}

// Best of a few runs: the figure the machine can reach, not its noise.
template<typename F>
double best(int runs, F &&f)
{
    double result = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        result = std::min(result, ms(t));
    }
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString path = argc > 1 ? QString::fromLocal8Bit(argv[1])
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

    LayoutParams params;
    params.contentWidth = 600;
    params.fontSize = 16;
    params.lineSpacing = 1.5;

    QList<ChunkLayoutEngine::PreparedChunk> prepared(book.size());
    double height = 0;
    const double full = best(5, [&] {
        height = 0;
        for (qsizetype i = 0; i < book.size(); ++i) {
            prepared[i] = ChunkLayoutEngine::prepareChunk(book.at(i), 16, nullptr);
            height += ChunkLayoutEngine::layoutPreparedChunk(prepared.at(i), params).height;
        }
    });
    std::printf("prepare + layout, whole book: %.1f ms (height %.0f px)\n", full, height);

    LayoutParams narrower = params;
    narrower.contentWidth = 560;
    const double relayout = best(5, [&] {
        for (const ChunkLayoutEngine::PreparedChunk &p : prepared)
            ChunkLayoutEngine::layoutPreparedChunk(p, narrower);
    });
    std::printf("layout only after a width change: %.1f ms\n", relayout);

    const qsizetype middle = book.size() / 2;
    const double window = best(5, [&] {
        for (qsizetype i = std::max<qsizetype>(0, middle - 5);
             i < std::min(book.size(), middle + 26); ++i)
            ChunkLayoutEngine::layoutPreparedChunk(
                    ChunkLayoutEngine::prepareChunk(book.at(i), 16, nullptr), params);
    });
    std::printf("31 chunks around a position, prepare + layout: %.2f ms\n", window);

    const KnuthPlass::Params breakParams {};
    qsizetype lines = 0;
    const double breaker = best(5, [&] {
        lines = 0;
        for (const ChunkLayoutEngine::PreparedChunk &p : prepared)
            for (const ChunkLayoutEngine::PreparedBlock &b : p.blocks)
                lines += KnuthPlass::breakLines(b.paragraph.items, 600, breakParams).size();
    });
    std::printf("KnuthPlass alone: %.1f ms for the book, %.1f ms per million characters "
                "(%lld lines)\n",
                breaker, breaker * 1.0e6 / double(chars), (long long)lines);

    ContentChunk huge;
    BlockItem block;
    InlineItem run;
    run.text = QString(1000000, QLatin1Char('x'));
    block.inlines.append(run);
    huge.blocks.append(block);
    QElapsedTimer t;
    t.start();
    const ChunkLayoutEngine::PreparedChunk hugePrepared = ChunkLayoutEngine::prepareChunk(huge, 16, nullptr);
    const double hugePrepare = ms(t);
    t.restart();
    const ChunkLayout hugeLayout = ChunkLayoutEngine::layoutPreparedChunk(hugePrepared, params);
    std::printf("one word of a million characters: prepare %.0f ms, layout %.0f ms (%lld lines)\n",
                hugePrepare, ms(t), (long long)hugeLayout.lines.size());
    return 0;
}
