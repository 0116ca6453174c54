// The painting of a band of an item: the contrast rule, text, decorations,
// rules and images; and the shaping of a line's words for it.

#include "KnuthPlassItem.h"

#include "PaintImageCache.h"
#include "WordShapes.h"

#include <QImage>
#include <QPainter>
#include <QtMath>

#include <algorithm>
#include <utility>

namespace {

// The least contrast ratio text may keep against its background before readableColour swaps it for
// black or white.
constexpr double kMinContrast = 3.0;
constexpr double kUnderlineOffset = 2.0;
constexpr double kStrikeOutRise = 0.35;
constexpr double kOverlineRise = 0.85;
const QColor kDefaultSurface(0x19, 0x1d, 0x35);

bool isVisibleColour(const QColor &color)
{
    return color.isValid() && color.alpha() > 0;
}

// Turns one colour component in the range 0 to 1 into linear light: small values are scaled down
// in a straight line, the rest follow a power curve, so 0 stays 0 and 1 stays 1.
double linearised(double v)
{
    return v <= 0.03928 ? v / 12.92 : qPow((v + 0.055) / 1.055, 2.4);
}

// The text colour, or black or white when it is too faint against background.
QColor readableColour(const QColor &text, const QColor &background)
{
    // Text that already reaches kMinContrast keeps its own colour; otherwise the one of black and
    // white that stands out more is taken, and a tie goes to black.
    if (KnuthPlassItem::contrastRatio(text, background) >= kMinContrast)
        return text;
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    return KnuthPlassItem::contrastRatio(black, background)
            >= KnuthPlassItem::contrastRatio(white, background)
        ? black
        : white;
}

double pixelSizeOf(const QFont &font)
{
    // pixelSize() is -1 for a font sized in points, so the size is then read from the resolved
    // font through QFontInfo.
    if (font.pixelSize() > 0)
        return font.pixelSize();
    return QFontInfo(font).pixelSize();
}

bool hasDecorationLines(const PositionedWordRun &run)
{
    return run.underline || run.strikeOut || run.overline;
}

// Runs that paint alone: their background goes right under their own text and
// their lines right over it.
bool paintsAlone(const PositionedWordRun &run)
{
    return isVisibleColour(run.background) || hasDecorationLines(run);
}

// Whether two runs always get the same text colour.
bool sameColour(const PositionedWordRun &a, const PositionedWordRun &b)
{
    // A block background that cannot be seen becomes an invalid colour, so two runs with different
    // but invisible block backgrounds still compare equal.
    const auto blockOf = [](const PositionedWordRun &run) {
        return isVisibleColour(run.blockBackground) ? run.blockBackground : QColor();
    };
    return a.link == b.link && a.color == b.color && blockOf(a) == blockOf(b);
}

// The pen of the text being drawn: each run's colour, changed only when a run
// needs another one; with book colours it also fills the run's background.
class RunPen
{
public:
    struct Colours
    {
        QColor text;
        QColor link;
        QColor surface;
        bool fromBook = false;
    };

    RunPen(QPainter *painter, Colours colours) : m_painter(painter), m_colours(std::move(colours))
    { }

    // Fills the run's background when it is drawn, and sets the pen to its
    // text colour.
    void prepare(const PositionedWordRun &run, const QRectF &r)
    {
        // Only with book colours does the run's own colour, background and the contrast check
        // count; reader colours take the style's text or link colour as they are.
        QColor colour = run.link ? m_colours.link : m_colours.text;
        if (m_colours.fromBook) {
            if (isVisibleColour(run.background))
                m_painter->fillRect(r, run.background);
            if (run.color.isValid())
                colour = run.color;
            // The background the text is tested against is the nearest one seen: the run's own,
            // else its block's, else the surface.
            const QColor &background = isVisibleColour(run.background) ? run.background
                : isVisibleColour(run.blockBackground)                 ? run.blockBackground
                                                                       : m_colours.surface;
            colour = readable(colour, background);
        }
        // The pen starts invalid, so the first run always sets it; after that setPen runs only
        // when the colour changes.
        if (!m_penColour.isValid() || colour != m_penColour) {
            m_painter->setPen(colour);
            m_penColour = colour;
        }
    }

    // Underline, strike-out and overline across the run, in the pen's colour.
    void drawLines(const PositionedWordRun &run, const QRectF &r, double dy) const
    {
        if (!hasDecorationLines(run))
            return;
        const double left = r.x();
        const double right = r.x() + r.width();
        // The font size is looked up only for strike-out or overline; an underline sits a fixed
        // offset under the baseline. With a 20 px font, baseline 100 and dy 0, the underline lands
        // at 102, the strike-out at 93 and the overline at 83.
        const double size = (run.strikeOut || run.overline) ? pixelSizeOf(run.font) : 0.0;
        const auto rule = [this, left, right](double y) {
            m_painter->drawLine(QPointF(left, y), QPointF(right, y));
        };
        if (run.underline)
            rule(run.baseline + dy + kUnderlineOffset);
        if (run.strikeOut)
            rule(run.baseline + dy - kStrikeOutRise * size);
        if (run.overline)
            rule(run.baseline + dy - kOverlineRise * size);
    }

private:
    // The contrast test repeats for runs of one colour on one background.
    QColor readable(const QColor &colour, const QColor &background)
    {
        // One remembered question and answer: m_lastAnswer starts invalid, so the first call
        // always computes, and a run with the same colour and background as the last one reuses
        // the answer.
        if (colour != m_lastAsked || background != m_lastBackground || !m_lastAnswer.isValid()) {
            m_lastAsked = colour;
            m_lastBackground = background;
            m_lastAnswer = readableColour(colour, background);
        }
        return m_lastAnswer;
    }

    QPainter *m_painter;
    Colours m_colours;
    QColor m_penColour;
    QColor m_lastAsked;
    QColor m_lastBackground;
    QColor m_lastAnswer;
};

// drawText puts a run's start on Qt's 1/64 px grid before adding glyph advances.
double onTextGrid(double x)
{
    // The int cast truncates toward zero: x = 10.3 gives 659.2, then 659, then 10.296875.
    return int(x * 64.0) / 64.0;
}

} // namespace

QList<KnuthPlassItem::ShapedSegment> KnuthPlassItem::shapeLine(WordShapes &shapes,
    const PositionedLine &line, double margin, Qt::LayoutDirection direction,
    GlyphGatherer &gatherer)
{
    QList<ShapedSegment> segments;
    for (qsizetype i = 0; i < line.runs.size(); ++i) {
        const PositionedWordRun &run = line.runs.at(i);
        // A run joins the segment before it only when neither run has a background or lines of its
        // own and both get the same text colour, so one pen setting serves the whole segment.
        // Plain runs A and B of one colour followed by underlined C give segments (0, 2 runs) and
        // (2, 1 run).
        const bool joins = !segments.isEmpty() && !paintsAlone(run)
            && !paintsAlone(line.runs.at(i - 1)) && sameColour(line.runs.at(i - 1), run);
        if (!joins) {
            // The gatherer holds every glyph appended since the last take, so closing a segment
            // hands it the glyphs of all the runs it joined.
            if (!segments.isEmpty())
                segments.last().glyphs = gatherer.take();
            segments.append(ShapedSegment {i, 0, {}});
        }
        ++segments.last().runCount;
        // The origin carries the margin and the grid-snapped x, so paintText takes the margin back
        // off when it draws.
        const QPointF origin(onTextGrid(run.rect.x() + margin), run.baseline);
        for (const QGlyphRun &glyphs : shapes.shape(run.font, run.text, direction))
            gatherer.append(glyphs, origin);
    }
    // The last segment is closed after the loop; an empty line gives no segments and leaves the
    // gatherer untouched.
    if (!segments.isEmpty())
        segments.last().glyphs = gatherer.take();
    return segments;
}

double KnuthPlassItem::relativeLuminance(const QColor &color)
{
    // Luminance weights the linearised red, green and blue components; they add up to 1, so white
    // is 1 and black is 0.
    return 0.2126 * linearised(color.redF()) + 0.7152 * linearised(color.greenF())
        + 0.0722 * linearised(color.blueF());
}

double KnuthPlassItem::contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // Lighter over darker, each raised by 0.05 so black does not divide by zero: white against
    // black gives 1.05 / 0.05 = 21, and a colour against itself gives 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void KnuthPlassItem::paintBand(QPainter *painter, const PaintSource &src, const Band &band)
{
    // Backgrounds and borders first, then rules, then text over them, and images last on top.
    paintDecorations(painter, src, band);
    paintRules(painter, src, band);
    paintText(painter, src, band);
    paintImages(painter, src, band);
}

void KnuthPlassItem::paintDecorations(QPainter *painter, const PaintSource &src, const Band &band)
{
    for (const PositionedDecoration &decoration : src.layout.decorations) {
        if (!band.shows(decoration.rect))
            continue;
        const QRectF r = band.shifted(decoration.rect);
        if (src.style.bookColours) {
            if (isVisibleColour(decoration.background))
                painter->fillRect(r, decoration.background);
            // A border without its own colour takes the style's dim colour; each side is filled at
            // its own width inside the box's rectangle.
            const QColor border
                = decoration.borderColor.isValid() ? decoration.borderColor : src.style.dim;
            if (decoration.borderLeft > 0.0)
                painter->fillRect(QRectF(r.x(), r.y(), decoration.borderLeft, r.height()), border);
            if (decoration.borderTop > 0.0)
                painter->fillRect(QRectF(r.x(), r.y(), r.width(), decoration.borderTop), border);
            if (decoration.borderBottom > 0.0)
                painter->fillRect(QRectF(r.x(), r.y() + r.height() - decoration.borderBottom,
                                      r.width(), decoration.borderBottom),
                    border);
            if (decoration.borderRight > 0.0)
                painter->fillRect(QRectF(r.x() + r.width() - decoration.borderRight, r.y(),
                                      decoration.borderRight, r.height()),
                    border);
        } else if (decoration.borderLeft > 0.0 && decoration.borderTop == 0.0
            && decoration.borderBottom == 0.0 && decoration.borderRight == 0.0
            && !decoration.borderColor.isValid()) {
            // The one box drawn in reader colours: a quote's plain left bar.
            painter->fillRect(
                QRectF(r.x(), r.y(), decoration.borderLeft, r.height()), src.style.dim);
        }
    }
}

void KnuthPlassItem::paintRules(QPainter *painter, const PaintSource &src, const Band &band)
{
    for (const PositionedRule &rule : src.layout.rules) {
        const QRectF r = band.shifted(rule.rect);
        // A rule takes its own colour only in book colours and when that colour is valid;
        // otherwise the dim colour.
        if (band.shows(rule.rect))
            painter->fillRect(
                r, src.style.bookColours && rule.color.isValid() ? rule.color : src.style.dim);
    }
}

void KnuthPlassItem::paintText(QPainter *painter, const PaintSource &src, const Band &band)
{
    RunPen pen(painter,
        RunPen::Colours {src.style.text, src.style.link,
            src.style.surface.isValid() ? src.style.surface : kDefaultSurface,
            src.style.bookColours});
    const QList<PositionedLine> &lines = src.lines;
    // partition_point needs the lines in top-to-bottom order; it finds the first line whose bottom
    // reaches the band's top.
    const auto firstLine
        = std::partition_point(lines.cbegin(), lines.cend(), [&band](const PositionedLine &line) {
              return line.rect.y() + line.rect.height() < band.top;
          });

    // Glyphs shaped for another resolution or direction would not match
    // drawText; such painters get the text shaped as it is drawn.
    QPaintDevice *const device = painter->device();
    // Without a paint device, or with another resolution or direction, every line goes through
    // drawText below.
    const bool shaped = device && device->logicalDpiX() == src.dpiX
        && device->logicalDpiY() == src.dpiY && painter->layoutDirection() == src.direction;
    const QFont *penFont = nullptr;
    const qsizetype shapedEnd = src.shapedFirst + src.shaped.size();
    for (auto line = firstLine; line != lines.cend(); ++line) {
        // Lines are in order, so the first one that starts below the band ends the loop.
        if (line->rect.y() > band.bottom)
            break;
        // src.lines starts at line src.linesFirst of the layout, and src.shaped at line
        // src.shapedFirst; the index puts both on the same count.
        const qsizetype index = line - lines.cbegin() + src.linesFirst;
        if (shaped && index >= src.shapedFirst && index < shapedEnd) {
            const auto &segments = src.shaped.at(index - src.shapedFirst);
            for (const ShapedSegment &segment : segments) {
                const PositionedWordRun &first = line->runs.at(segment.firstRun);
                const QRectF r = band.shifted(first.rect);
                // The first run alone sets the pen and background: runs joined in a segment share
                // their colour and have no background of their own.
                pen.prepare(first, r);
                for (const QGlyphRun &glyphs : segment.glyphs)
                    painter->drawGlyphRun(QPointF(band.dx - src.style.margin, band.dy), glyphs);
                // Runs with lines paint alone.
                pen.drawLines(first, r, band.dy);
            }
            continue;
        }
        for (const PositionedWordRun &run : line->runs) {
            const QRectF r = band.shifted(run.rect);
            pen.prepare(run, r);
            // penFont points into the lines list, which stays unchanged during the loop, so
            // comparing against it avoids setting the font again for each run.
            if (!penFont || run.font != *penFont) {
                painter->setFont(run.font);
                penFont = &run.font;
            }
            painter->drawText(QPointF(r.x(), run.baseline + band.dy), run.text);
            pen.drawLines(run, r, band.dy);
        }
    }
}

void KnuthPlassItem::paintImages(QPainter *painter, const PaintSource &src, const Band &band)
{
    PaintImageCache &cache = PaintImageCache::instance();
    for (const PositionedImage &positioned : src.layout.images) {
        if (!band.shows(positioned.rect))
            continue;
        const QRectF r = band.shifted(positioned.rect);
        // What is there now: a slow decode or download never holds up a frame.
        const QImage image = cache.image(positioned.src);
        // An image the cache does not have yet is drawn as an empty outline in the dim colour;
        // NoBrush keeps drawRect from filling it.
        if (image.isNull()) {
            painter->setPen(src.style.dim);
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(r);
        } else {
            // The whole source image is scaled into the laid-out rectangle, whatever its pixel
            // size.
            painter->drawImage(r, image, QRectF(0.0, 0.0, image.width(), image.height()));
        }
    }
}
