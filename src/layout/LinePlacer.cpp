#include "LinePlacer.h"

#include <QFontMetricsF>

#include <algorithm>

namespace ChunkLayoutEngine::detail {

namespace {

constexpr double kAscentShare = 0.8;
constexpr double kDescentShare = 0.2;
constexpr double kLeadingAbove = 0.5;
constexpr double kMaxJustifyRatio = 2.0;
constexpr double kMarkerGap = 4.0;

} // namespace

// How one line sets its glue: natural widths, stretched to justify, or
// shrunk to fit.
struct LinePlacer::Spacing
{
    bool natural = true;
    bool justify = false;
    double ratio = 0.0;

    double width(const KnuthPlass::Item &glue) const
    {
        if (natural)
            return glue.width;
        if (ratio >= 0.0)
            return justify ? glue.width + ratio * glue.stretch : glue.width;
        return std::max(glue.width + ratio * glue.shrink, 0.0);
    }
};

// The vertical extent of a line's material and its width as set.
struct LinePlacer::LineExtent
{
    double ascent = 0.0;
    double descent = 0.0;
    double width = 0.0;
    qsizetype runs = 0; // word runs it will hold
};

// Pieces of one divisible word met in a row on a line, drawn as one run.
struct LinePlacer::PieceRun
{
    int item = -1; // -1: none open
    int firstPiece = 0;
    int lastPiece = 0;
    double x = 0.0;
};

// Where a line lies vertically.
struct LinePlacer::Placing
{
    double y = 0.0;
    double baseline = 0.0;
    double lineHeight = 0.0;
};

PositionedLine LinePlacer::place(const ParagraphLines &para, const KnuthPlass::Line &line,
    bool first, bool last, double y, bool withRuns, QList<PositionedImage> *images) const
{
    const PreparedParagraph &p = para.paragraph;
    const Spacing spacing = spacingOf(para, line, last);
    const LineExtent extent = extentOf(para, line, spacing);
    const double lineHeight = para.lineHeightFactor * (extent.ascent + extent.descent);
    const double baseline
        = y + extent.ascent + (lineHeight - (extent.ascent + extent.descent)) * kLeadingAbove;
    const double slack
        = para.lineWidth - (line.hyphenated ? extent.width + kHyphenRoom : extent.width);
    double x0 = para.left;
    if (p.align == int(TextAlign::Center))
        x0 += std::max(slack * 0.5, 0.0);
    else if (p.align == int(TextAlign::Right))
        x0 += std::max(slack, 0.0);

    PositionedLine positioned;
    positioned.rect = QRectF(para.left, y, para.lineWidth, lineHeight);
    positioned.baseline = baseline;
    const Placing at {y, baseline, lineHeight};
    if (!withRuns) {
        if (images)
            placeItems(para, line, spacing, x0, at, nullptr, images);
        return positioned;
    }
    // The runs are most of a layout's memory: room for no more than the
    // line holds.
    const bool marker = first && !p.prefix.isEmpty();
    QList<PositionedWordRun> runs;
    runs.reserve(extent.runs + (marker ? 1 : 0) + (line.hyphenated ? 1 : 0));
    if (marker)
        runs.append(markerRun(p, x0, at));
    const double x = placeItems(para, line, spacing, x0, at, &runs, images);
    if (line.hyphenated)
        runs.append(hyphenRun(runs, x, at));
    positioned.runs = std::move(runs);
    return positioned;
}

LinePlacer::Spacing LinePlacer::spacingOf(
    const ParagraphLines &para, const KnuthPlass::Line &line, bool last)
{
    const bool justified = para.paragraph.align == int(TextAlign::Justify);
    const bool forced = line.end < para.size() && KnuthPlass::isForcedBreak(para.at(line.end));
    Spacing spacing;
    // A line the breaker had to shrink is set shrunk whatever its
    // alignment: at natural widths it would run past the column.
    spacing.natural = (!justified || last || forced) && line.ratio >= 0.0;
    spacing.justify = !spacing.natural && line.ratio <= kMaxJustifyRatio;
    spacing.ratio = line.ratio;
    return spacing;
}

// Ascent and descent: the paragraph's least, raised by its words on the
// line; width: boxes and glue as set.
LinePlacer::LineExtent LinePlacer::extentOf(
    const ParagraphLines &para, const KnuthPlass::Line &line, const Spacing &spacing)
{
    LineExtent extent;
    extent.ascent = kAscentShare * para.paragraph.fontSize;
    extent.descent = kDescentShare * para.paragraph.fontSize;
    int pieceItem = -1;
    para.forEach(line.start, line.end,
        [&](const KnuthPlass::Item &item, const KnuthPlass::LineMeasure::Origin &origin) {
            if (item.type == KnuthPlass::Item::Glue) {
                extent.width += spacing.width(item);
                return;
            }
            if (item.type != KnuthPlass::Item::Box)
                return;
            extent.width += item.width;
            const PreparedWord *word = para.wordOf(item);
            if (!word)
                return;
            if (origin.piece < 0 || origin.item != pieceItem)
                ++extent.runs;
            pieceItem = origin.piece < 0 ? -1 : origin.item;
            const PreparedRun &run = para.runOf(*word);
            extent.ascent = std::max(extent.ascent, run.ascent);
            extent.descent = std::max(extent.descent, run.descent);
        });
    return extent;
}

// The list marker, hanging left of the line's start.
PositionedWordRun LinePlacer::markerRun(
    const PreparedParagraph &p, double x0, const Placing &at) const
{
    PositionedWordRun marker;
    marker.text = p.prefix;
    marker.font = resolveFont(p.prefixStyle, m_fontSize, m_params.fontFamily);
    const double w = QFontMetricsF(marker.font).horizontalAdvance(p.prefix);
    marker.rect = QRectF(x0 - w - kMarkerGap, at.y, w, at.lineHeight);
    marker.baseline = at.baseline;
    marker.color = p.prefixStyle.color;
    return marker;
}

// Places the line's words and images from x0, each where it is asked
// for; returns the x reached.
double LinePlacer::placeItems(const ParagraphLines &para, const KnuthPlass::Line &line,
    const Spacing &spacing, double x0, const Placing &at, QList<PositionedWordRun> *runs,
    QList<PositionedImage> *images) const
{
    double x = x0;
    PieceRun pieces;
    para.forEach(line.start, line.end,
        [&](const KnuthPlass::Item &item, const KnuthPlass::LineMeasure::Origin &origin) {
            if (pieces.item >= 0 && origin.item != pieces.item) {
                placePieces(para, pieces, x, at, runs);
                pieces.item = -1;
            }
            if (item.type == KnuthPlass::Item::Glue) {
                x += spacing.width(item);
            } else if (item.type == KnuthPlass::Item::Box) {
                if (origin.piece >= 0) {
                    if (pieces.item < 0)
                        pieces = PieceRun {origin.item, origin.piece, origin.piece, x};
                    pieces.lastPiece = origin.piece;
                } else if (const PreparedWord *word = para.wordOf(item)) {
                    placeWord(para.runOf(*word), word->text, x, item.width, at,
                        para.blockBackground, runs, images);
                }
                x += item.width;
            }
        });
    if (pieces.item >= 0)
        placePieces(para, pieces, x, at, runs);
    return x;
}

// One run for the pieces of a divided word that share a line.
void LinePlacer::placePieces(const ParagraphLines &para, const PieceRun &pieces, double x,
    const Placing &at, QList<PositionedWordRun> *runs) const
{
    if (!runs)
        return; // pieces are text, never images
    const KnuthPlass::Item box = para.items.at(pieces.item);
    const PreparedWord *word = para.wordOf(box);
    const QList<int> ends = para.clusterEnds.value(pieces.item);
    if (!word || pieces.lastPiece >= ends.size())
        return;
    const int from = pieces.firstPiece > 0 ? ends.at(pieces.firstPiece - 1) : 0;
    const int to = ends.at(pieces.lastPiece);
    placeWord(para.runOf(*word), word->text.mid(from, to - from), pieces.x, x - pieces.x, at,
        para.blockBackground, runs, nullptr);
}

// A hyphen after the line's last run, in its font and colour.
PositionedWordRun LinePlacer::hyphenRun(
    const QList<PositionedWordRun> &runs, double x, const Placing &at)
{
    PositionedWordRun hyphen;
    hyphen.text = QStringLiteral("-");
    if (!runs.isEmpty()) {
        hyphen.font = runs.constLast().font;
        hyphen.color = runs.constLast().color;
    }
    hyphen.rect
        = QRectF(x, at.y, QFontMetricsF(hyphen.font).horizontalAdvance(hyphen.text), at.lineHeight);
    hyphen.baseline = at.baseline;
    return hyphen;
}

void LinePlacer::placeWord(const PreparedRun &from, const QString &text, double x, double width,
    const Placing &at, const QColor &background, QList<PositionedWordRun> *runs,
    QList<PositionedImage> *images)
{
    if (!from.imageSource.isEmpty()) {
        if (images)
            images->append(PositionedImage {
                from.imageSource, QRectF(x, at.baseline - from.ascent, width, from.ascent)});
        return;
    }
    if (!runs)
        return;
    // Every member given: a default QFont would take the application's
    // font under a global lock, once per word.
    runs->append(PositionedWordRun {text, QRectF(x, at.y, width, at.lineHeight),
        at.baseline - from.style.verticalOffset, from.font, from.style.color, from.style.background,
        background, from.style.link, from.style.underline, from.style.strikeOut,
        from.style.overline});
}

} // namespace ChunkLayoutEngine::detail
