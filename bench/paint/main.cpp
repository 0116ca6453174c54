// Paints one screen of text (40 justified lines of 16 px text, 1280 x 1024)
// into a QImage. Prints the time of setLayout and of the first paint after it,
// for the first page ever and for new pages of a larger vocabulary, the time
// of setLayout with the layout the item already shows (as a view does when
// it binds a row's layout again), and the median and worst time of repeated
// paints. Target: at most 4 ms a paint.

#include "BenchStats.h"
#include "ChunkLayout.h"
#include "KnuthPlassItem.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 1024;
constexpr int kLines = 40;
constexpr double kMargin = 20.0;
constexpr double kLineHeight = 24.0;

const char *const kCommonWords[] = {"the", "reader", "turned", "a", "page", "of", "quiet",
    "morning", "light", "through", "window", "and", "justified", "lines", "ran", "across", "wide",
    "screen", "with", "words", "long", "short", "in", "between"};

// A book's vocabulary: the common words and rarer made-up ones, picked with
// a falling frequency, so that a new page repeats many words and brings some.
class Vocabulary
{
public:
    explicit Vocabulary(int size)
    {
        QRandomGenerator random(11);
        for (const char *word : kCommonWords)
            m_words.append(QString::fromLatin1(word));
        while (m_words.size() < size) {
            QString word;
            const int length = 2 + random.bounded(9);
            for (int i = 0; i < length; ++i)
                word.append(QLatin1Char(char('a' + random.bounded(26))));
            m_words.append(word);
        }
    }
    QString pick(QRandomGenerator &random) const
    {
        // Index n drawn with probability falling about as 1 / n.
        const double u = random.generateDouble();
        return m_words.at(std::min<qsizetype>(
            m_words.size() - 1, static_cast<qsizetype>(std::pow(double(m_words.size()), u)) - 1));
    }

private:
    QStringList m_words;
};

// A screen of justified lines laid out by hand, as the layout engine would.
// Without a vocabulary it draws from the common words only.
ChunkLayout screenOfText(quint32 seed = 7, const Vocabulary *vocabulary = nullptr)
{
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPixelSize(16);
    const QFontMetricsF metrics(font);
    const double lineWidth = kWidth - 2 * kMargin;
    const double space = metrics.horizontalAdvance(QLatin1Char(' '));
    QRandomGenerator random(seed);

    ChunkLayout layout;
    layout.width = lineWidth;
    for (int i = 0; i < kLines; ++i) {
        const double y = i * kLineHeight;
        QList<PositionedWordRun> runs;
        double natural = 0.0;
        while (true) {
            const QString text = vocabulary
                ? vocabulary->pick(random)
                : QString::fromLatin1(kCommonWords[random.bounded(int(std::size(kCommonWords)))]);
            const double w = metrics.horizontalAdvance(text);
            if (natural + (runs.isEmpty() ? 0.0 : space) + w > lineWidth)
                break;
            natural += (runs.isEmpty() ? 0.0 : space) + w;
            PositionedWordRun run;
            run.text = text;
            run.rect = QRectF(0, y, w, kLineHeight);
            run.baseline = y + 17.6;
            run.font = font;
            run.link = random.bounded(40) == 0;
            runs.append(run);
        }
        const double glue = space + (lineWidth - natural) / std::max<qsizetype>(1, runs.size() - 1);
        double x = 0.0;
        for (PositionedWordRun &run : runs) {
            run.rect.moveLeft(x);
            x += run.rect.width() + glue;
        }
        PositionedLine line;
        line.rect = QRectF(0, y, lineWidth, kLineHeight);
        line.baseline = y + 17.6;
        line.runs = runs;
        layout.lines.append(line);
    }
    layout.height = kLines * kLineHeight;
    return layout;
}

double median(QList<double> times)
{
    return BenchStats::median(std::move(times));
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const ChunkLayout layout = screenOfText();
    qsizetype runs = 0;
    for (const PositionedLine &line : layout.lines)
        runs += line.runs.size();

    KnuthPlassItem item;
    item.setSize(QSizeF(kWidth, kHeight));
    item.setHorizontalMargin(kMargin);

    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    const auto paintOnce = [&] {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        item.paint(&painter);
    };
    QElapsedTimer timer;
    const auto setLayoutThenPaint = [&](const ChunkLayout &page, double &setMs, double &paintMs) {
        const QVariant variant = QVariant::fromValue(page);
        timer.start();
        item.setLayout(variant);
        setMs = timer.nsecsElapsed() / 1e6;
        timer.start();
        paintOnce();
        paintMs = timer.nsecsElapsed() / 1e6;
    };

    // Nothing shaped or rasterised yet: every word and glyph is new.
    double setMs = 0.0;
    double paintMs = 0.0;
    setLayoutThenPaint(layout, setMs, paintMs);
    std::printf("first page ever: setLayout %.2f ms, first paint %.2f ms\n", setMs, paintMs);

    // Page turns through a book of 5000 words: each page is new, most of its
    // words are not.
    const Vocabulary vocabulary(5000);
    for (quint32 seed = 1000; seed < 1020; ++seed) { // the book's first pages
        setLayoutThenPaint(screenOfText(seed, &vocabulary), setMs, paintMs);
    }
    QList<double> setTimes;
    QList<double> firstPaints;
    for (quint32 seed = 1; seed <= 200; ++seed) {
        setLayoutThenPaint(screenOfText(seed, &vocabulary), setMs, paintMs);
        setTimes.append(setMs);
        firstPaints.append(paintMs);
    }
    std::printf("new page: setLayout median %.2f ms, first paint median %.2f ms, "
                "sum %.2f ms (200 pages)\n",
        median(setTimes), median(firstPaints), median(setTimes) + median(firstPaints));

    const QVariant shown = QVariant::fromValue(layout);
    item.setLayout(shown);
    QList<double> sameTimes;
    for (int i = 0; i < 200; ++i) {
        timer.start();
        item.setLayout(shown);
        sameTimes.append(timer.nsecsElapsed() / 1e3);
    }
    std::printf("setLayout of the layout shown: median %.1f us\n", median(sameTimes));

    for (int i = 0; i < 20; ++i) // warm the glyph cache
        paintOnce();

    for (bool bookColours : {false, true}) {
        item.setUseBookColours(bookColours);
        QList<double> times;
        for (int i = 0; i < 300; ++i) {
            timer.start();
            paintOnce();
            times.append(timer.nsecsElapsed() / 1e6);
        }
        std::sort(times.begin(), times.end());
        std::printf("repeated paint, %d lines, %lld runs, %s colours: median %.2f ms, p95 %.2f ms, "
                    "worst %.2f ms (target 4 ms)\n",
            kLines, static_cast<long long>(runs), bookColours ? "book" : "reader",
            times.at(times.size() / 2), times.at(times.size() * 95 / 100), times.last());
    }
    return 0;
}
