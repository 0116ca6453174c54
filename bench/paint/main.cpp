// Paints one screen of text (40 justified lines of 16 px text, 1280 x 1024)
// into a QImage and prints the median and worst time of a paint.
// Target: at most 4 ms. Run with QT_QPA_PLATFORM=offscreen.

#include "ChunkLayout.h"
#include "KnuthPlassItem.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 1024;
constexpr int kLines = 40;
constexpr double kMargin = 20.0;
constexpr double kLineHeight = 24.0;

const char *const kWords[] = {"the",     "reader",  "turned", "a",       "page",   "of",
                              "quiet",   "morning", "light",  "through", "window", "and",
                              "justified", "lines", "ran",    "across",  "wide",   "screen",
                              "with",    "words",   "long",   "short",   "in",     "between"};

// A screen of justified lines laid out by hand, as the layout engine would.
ChunkLayout screenOfText()
{
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPixelSize(16);
    const QFontMetricsF metrics(font);
    const double lineWidth = kWidth - 2 * kMargin;
    const double space = metrics.horizontalAdvance(QLatin1Char(' '));
    QRandomGenerator random(7);

    ChunkLayout layout;
    layout.width = lineWidth;
    for (int i = 0; i < kLines; ++i) {
        const double y = i * kLineHeight;
        QList<PositionedWordRun> runs;
        double natural = 0.0;
        while (true) {
            const QString text = QString::fromLatin1(kWords[random.bounded(int(std::size(kWords)))]);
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

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);

    const ChunkLayout layout = screenOfText();
    qsizetype runs = 0;
    for (const PositionedLine &line : layout.lines)
        runs += line.runs.size();

    KnuthPlassItem item;
    item.setSize(QSizeF(kWidth, kHeight));
    item.setHorizontalMargin(kMargin);
    item.setLayout(QVariant::fromValue(layout));

    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    const auto paintOnce = [&] {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        item.paint(&painter);
    };

    for (int i = 0; i < 20; ++i) // warm the glyph cache
        paintOnce();

    for (bool bookColours : {false, true}) {
        item.setUseBookColours(bookColours);
        QList<double> times;
        for (int i = 0; i < 300; ++i) {
            QElapsedTimer timer;
            timer.start();
            paintOnce();
            times.append(timer.nsecsElapsed() / 1e6);
        }
        std::sort(times.begin(), times.end());
        std::printf("paint %d lines, %lld runs, %s colours: median %.2f ms, p95 %.2f ms, "
                    "worst %.2f ms (target 4 ms)\n",
                    kLines, static_cast<long long>(runs), bookColours ? "book" : "reader",
                    times.at(times.size() / 2), times.at(times.size() * 95 / 100), times.last());
    }
    return 0;
}
