// Placement: prepared blocks stacked at one width and line spacing.
//
// The worker walks the blocks from the top with y and a pending margin, the
// open containers on a stack giving the insets. A paragraph is fitted when a
// run of its boxes is wider than the line, broken by the line breaker, and
// each line placed: its height from the tallest word on it and the line
// spacing, its glue set natural, justified or shrunk from the break's ratio,
// its start moved by the alignment, then its words set left to right as
// runs (the pieces of a divided word on one line as one run), with a hanging
// list marker on the first line and a hyphen after a hyphenated one.
//
// A chunk of more words than placing should keep runs for keeps its lines
// as breaks instead (BrokenLines): each line's height and images are found
// as placing would find them, and its runs are placed only when asked for.

#include "BrokenLines.h"
#include "BrokenLines_p.h"
#include "ChunkLayoutEngine.h"
#include "ChunkLayoutEngine_p.h"

#include <QFontMetricsF>

#include <algorithm>
#include <memory>
#include <optional>

namespace ChunkLayoutEngine {

using namespace detail;

namespace {

constexpr double kMinRuleWidth = 10.0;
constexpr double kRuleHeight = 1.0;
constexpr double kBlockSpacing = 8.0; // around block images and rules; hyphen room
constexpr double kUnknownImageSize = 100.0;
constexpr double kAscentShare = 0.8;
constexpr double kDescentShare = 0.2;
constexpr double kLeadingAbove = 0.5;
constexpr double kMaxJustifyRatio = 2.0;
constexpr double kMarkerGap = 4.0;
// How often placing a paragraph's lines asks whether to stop.
constexpr qsizetype kLinesBetweenPolls = 1024;

struct ActiveBox
{
    BoxStyle box;
    double startY = 0.0;
    double leftX = 0.0;
    double rightInset = 0.0;
};

// What the lines of one paragraph share.
struct ParagraphLines
{
    const PreparedParagraph &paragraph;
    // The prepared runs, words and items, or those fitted to the line.
    const QList<PreparedRun> &runs;
    const QList<PreparedWord> &words;
    const KnuthPlass::ItemList &items;
    const QHash<int, QList<int>> &clusterEnds; // of divided words
    // The positions the lines count in, when a word was divided; otherwise
    // they are the items' indexes and the measure is not kept.
    const KnuthPlass::LineMeasure *divided = nullptr;
    double left = 0.0; // x of the line box
    double lineWidth = 0.0;
    double lineHeightFactor = 1.0;
    QColor blockBackground;

    // The word a box stands for; null for boxes that stand for none.
    const PreparedWord *wordOf(const KnuthPlass::Item &box) const
    {
        if (box.type != KnuthPlass::Item::Box || box.index < 0 || box.index >= words.size())
            return nullptr;
        return &words.at(box.index);
    }

    const PreparedRun &runOf(const PreparedWord &word) const { return runs.at(word.run); }

    int size() const { return divided ? divided->size() : int(items.size()); }
    KnuthPlass::Item at(int i) const { return divided ? divided->at(i) : items.at(i); }

    // Calls f(item, origin) for each position from start up to end.
    template <typename F> void forEach(int start, int end, F &&f) const
    {
        if (divided) {
            divided->forEach(start, end, f);
            return;
        }
        for (int k = start; k < end; ++k)
            f(items.at(k), KnuthPlass::LineMeasure::Origin {k, -1});
    }
};

// How one line sets its glue: natural widths, stretched to justify, or
// shrunk to fit.
struct Spacing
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
struct LineExtent
{
    double ascent = 0.0;
    double descent = 0.0;
    double width = 0.0;
    qsizetype runs = 0; // word runs it will hold
};

// Pieces of one divisible word met in a row on a line, drawn as one run.
struct PieceRun
{
    int item = -1; // -1: none open
    int firstPiece = 0;
    int lastPiece = 0;
    double x = 0.0;
};

ParagraphLines linesOf(const BrokenLines::Paragraph &p)
{
    return ParagraphLines {p.prepared, p.fit ? p.fitted.runs : p.prepared.runs,
        p.fit ? p.fitted.words : p.prepared.words, p.fit ? p.fitted.items : p.prepared.items,
        p.fitted.clusterEnds, p.divided ? &*p.divided : nullptr, p.left, p.lineWidth,
        p.lineHeightFactor, p.blockBackground};
}

bool holdsImages(const QList<PreparedRun> &runs)
{
    return std::any_of(runs.cbegin(), runs.cend(),
        [](const PreparedRun &run) { return !run.imageSource.isEmpty(); });
}

// A long word counts as a word for every few of its characters: it is
// placed as that many lines, too many to keep placed.
qsizetype wordsIn(const PreparedChunk &chunk)
{
    constexpr qsizetype kCharactersPerWord = 8;
    qsizetype words = 0;
    for (const PreparedBlock &block : chunk.blocks) {
        if (block.type != PreparedBlock::Paragraph)
            continue;
        words += block.paragraph.words.size();
        for (const PreparedWord &word : block.paragraph.words) {
            if (isLongWord(word))
                words += word.text.size() / kCharactersPerWord;
        }
    }
    return words;
}

// Places one line of a paragraph from its break with its top at y: its
// height and baseline from the words on it, its word runs, marker and
// hyphen, and its inline images into `images` when given.
class LinePlacer
{
public:
    explicit LinePlacer(const LayoutParams &params)
        : m_params(params), m_fontSize(isSet(params.fontSize) ? params.fontSize : kBaseFontSize)
    { }

    // Without `withRuns`, the line has its rectangle and baseline only.
    PositionedLine place(const ParagraphLines &para, const KnuthPlass::Line &line, bool first,
        bool last, double y, bool withRuns, QList<PositionedImage> *images) const
    {
        const PreparedParagraph &p = para.paragraph;
        const Spacing spacing = spacingOf(para, line, last);
        const LineExtent extent = extentOf(para, line, spacing);
        const double lineHeight = para.lineHeightFactor * (extent.ascent + extent.descent);
        const double baseline
            = y + extent.ascent + (lineHeight - (extent.ascent + extent.descent)) * kLeadingAbove;
        const double slack
            = para.lineWidth - (line.hyphenated ? extent.width + kBlockSpacing : extent.width);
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

private:
    // Where a line lies vertically.
    struct Placing
    {
        double y = 0.0;
        double baseline = 0.0;
        double lineHeight = 0.0;
    };

    static Spacing spacingOf(const ParagraphLines &para, const KnuthPlass::Line &line, bool last)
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
    static LineExtent extentOf(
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
    PositionedWordRun markerRun(const PreparedParagraph &p, double x0, const Placing &at) const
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
    double placeItems(const ParagraphLines &para, const KnuthPlass::Line &line,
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
    void placePieces(const ParagraphLines &para, const PieceRun &pieces, double x,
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
    static PositionedWordRun hyphenRun(
        const QList<PositionedWordRun> &runs, double x, const Placing &at)
    {
        PositionedWordRun hyphen;
        hyphen.text = QStringLiteral("-");
        if (!runs.isEmpty()) {
            hyphen.font = runs.constLast().font;
            hyphen.color = runs.constLast().color;
        }
        hyphen.rect = QRectF(
            x, at.y, QFontMetricsF(hyphen.font).horizontalAdvance(hyphen.text), at.lineHeight);
        hyphen.baseline = at.baseline;
        return hyphen;
    }

    static void placeWord(const PreparedRun &from, const QString &text, double x, double width,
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
            at.baseline - from.style.verticalOffset, from.font, from.style.color,
            from.style.background, background, from.style.link, from.style.underline,
            from.style.strikeOut, from.style.overline});
    }

    LayoutParams m_params;
    double m_fontSize = kBaseFontSize;
};

class LayoutWorker
{
public:
    LayoutWorker(const LayoutParams &params, const StopFlag &stop, qsizetype maxPlacedWords)
        : m_params(params), m_placer(params), m_stop(stop), m_maxPlacedWords(maxPlacedWords)
    {
        m_cw = finiteOr(params.contentWidth, 0.0);
        m_lineSpacing = finiteOr(params.lineSpacing, 1.0);
        m_result.width = m_cw;
    }

    // Whether the work was given up when stopping was asked for.
    bool abandoned() const { return m_abandoned; }

    ChunkLayout run(const PreparedChunk &chunk)
    {
        if (wordsIn(chunk) > m_maxPlacedWords)
            m_broken = std::make_shared<BrokenLines>(m_params);
        for (const PreparedBlock &block : chunk.blocks) {
            if (block.type == PreparedBlock::Paragraph && m_stop.isSet())
                m_abandoned = true;
            if (m_abandoned)
                break;
            switch (block.type) {
            case PreparedBlock::ContainerStart:
                startContainer(block.box);
                break;
            case PreparedBlock::ContainerEnd:
                endContainer(block.box);
                break;
            case PreparedBlock::Paragraph:
                paragraph(block.paragraph);
                break;
            case PreparedBlock::BlockImage:
                image(block);
                break;
            case PreparedBlock::Rule:
                rule(block);
                break;
            default:
                break;
            }
        }
        m_result.height = m_y;
        m_result.broken = std::move(m_broken);
        return m_result;
    }

private:
    double leftInset() const
    {
        double l = 0.0;
        for (const ActiveBox &a : m_stack)
            l += a.box.marginLeft + a.box.borderLeft + a.box.paddingLeft;
        return l;
    }

    double rightInset() const
    {
        double r = 0.0;
        for (const ActiveBox &a : m_stack)
            r += a.box.marginRight + a.box.borderRight + a.box.paddingRight;
        return r;
    }

    void startContainer(const BoxStyle &box)
    {
        m_y += std::max(box.marginTop, m_pendingMargin);
        m_pendingMargin = 0.0;
        ActiveBox active;
        active.box = box;
        active.startY = m_y;
        active.leftX = leftInset() + box.marginLeft;
        active.rightInset = rightInset() + box.marginRight;
        m_stack.append(active);
        m_y += box.borderTop + box.paddingTop;
    }

    void endContainer(const BoxStyle &box)
    {
        if (m_stack.isEmpty())
            return;
        const ActiveBox active = m_stack.takeLast();
        m_y += box.paddingBottom + box.borderBottom;
        PositionedDecoration d;
        d.rect = QRectF(active.leftX, active.startY,
            std::max(m_cw - active.leftX - active.rightInset, 0.0), m_y - active.startY);
        d.background = box.background;
        d.borderColor = box.borderColor;
        d.borderLeft = box.borderLeft;
        d.borderTop = active.box.borderTop;
        d.borderBottom = box.borderBottom;
        d.borderRight = box.borderRight;
        if (d.background.isValid() || d.borderLeft > 0.0 || d.borderTop > 0.0
            || d.borderBottom > 0.0 || d.borderRight > 0.0)
            m_result.decorations.append(d);
        m_pendingMargin = box.marginBottom;
    }

    QColor blockBackground() const
    {
        for (auto it = m_stack.crbegin(); it != m_stack.crend(); ++it) {
            if (it->box.background.isValid() && it->box.background.alpha() > 0)
                return it->box.background;
        }
        return {};
    }

    void paragraph(const PreparedParagraph &p)
    {
        if (p.words.isEmpty() && p.items.isEmpty())
            return;
        m_y += m_pendingMargin;
        m_pendingMargin = 0.0;
        auto kept = std::make_unique<BrokenLines::Paragraph>();
        BrokenLines::Paragraph &para = *kept;
        para.prepared = p;
        para.left = leftInset();
        para.lineWidth = lineWidthFor(m_cw, para.left, rightInset());
        para.lineHeightFactor = isSet(p.lineHeight) ? p.lineHeight : m_lineSpacing;
        para.blockBackground = blockBackground();
        // Most paragraphs are broken as prepared; the others are fitted first.
        para.fit = needsFitting(p, para.lineWidth);
        if (para.fit) {
            std::optional<FittedParagraph> fitted = fitParagraph(p, para.lineWidth, m_stop);
            if (!fitted) {
                m_abandoned = true;
                return;
            }
            para.fitted = std::move(*fitted);
        }
        // The measure's sums are as large as the paragraph: kept for placing
        // the lines only where positions count pieces.
        QList<KnuthPlass::Line> lines;
        if (para.fitted.divisible.isEmpty()) {
            lines = KnuthPlass::breakLines(para.fit ? para.fitted.items : p.items, para.lineWidth,
                KnuthPlass::Params(), nullptr, m_stop);
        } else {
            para.divided.emplace(para.fitted.items, std::move(para.fitted.divisible));
            lines = KnuthPlass::breakLines(
                *para.divided, para.lineWidth, KnuthPlass::Params(), nullptr, m_stop);
        }
        if (lines.isEmpty()) {
            m_abandoned = m_stop.isSet();
            return;
        }
        const ParagraphLines view = linesOf(para);
        if (m_broken) {
            keepBreaks(std::move(kept), view, lines);
        } else {
            // Grown by doubling, as append would, but once per paragraph.
            const qsizetype needed = m_result.lines.size() + lines.size();
            if (m_result.lines.capacity() < needed)
                m_result.lines.reserve(std::max(needed, 2 * m_result.lines.capacity()));
            StopPoll poll(m_stop, kLinesBetweenPolls);
            for (qsizetype i = 0; i < lines.size() && !pollStop(poll); ++i) {
                PositionedLine placed = m_placer.place(
                    view, lines.at(i), i == 0, i + 1 == lines.size(), m_y, true, &m_result.images);
                m_y += placed.rect.height();
                m_result.lines.append(std::move(placed));
            }
        }
        m_pendingMargin = 0.0;
    }

    // Each line's place and height, and its images, as placing finds them;
    // its runs are placed when a view asks for them.
    void keepBreaks(std::unique_ptr<BrokenLines::Paragraph> kept, const ParagraphLines &view,
        const QList<KnuthPlass::Line> &lines)
    {
        QList<PositionedImage> *images = holdsImages(view.runs) ? &m_result.images : nullptr;
        const int index = m_broken->addParagraph(std::move(kept));
        m_broken->reserveFor(lines.size());
        StopPoll poll(m_stop, kLinesBetweenPolls);
        for (qsizetype i = 0; i < lines.size() && !pollStop(poll); ++i) {
            const bool first = i == 0;
            const bool last = i + 1 == lines.size();
            const double height
                = m_placer.place(view, lines.at(i), first, last, m_y, false, images).rect.height();
            m_broken->addLine(BrokenLines::Line {lines.at(i), m_y, height, index, first, last});
            m_y += height;
        }
    }

    // Asked every few lines of a paragraph; once it holds, the work stops.
    bool pollStop(StopPoll &poll)
    {
        if (poll.step())
            m_abandoned = true;
        return m_abandoned;
    }

    void image(const PreparedBlock &block)
    {
        m_y += kBlockSpacing;
        m_pendingMargin = 0.0;
        double w = isSet(block.naturalWidth) ? block.naturalWidth : kUnknownImageSize;
        double h = isSet(block.naturalHeight) ? block.naturalHeight : kUnknownImageSize;
        if (isSet(block.width)) {
            h = isSet(block.height) ? block.height : h / w * block.width;
            w = block.width;
        } else if (isSet(block.height)) {
            w = w / h * block.height;
            h = block.height;
        }
        const double available = std::max(m_cw - leftInset() - rightInset(), kMinLineWidth);
        if (isSet(block.maxWidth) && block.maxWidth < w) {
            h *= block.maxWidth / w;
            w = block.maxWidth;
        }
        if (w > available) {
            h *= available / w;
            w = available;
        }
        PositionedImage positioned;
        positioned.src = block.imageSource;
        positioned.rect = QRectF(leftInset() + std::max((available - w) * 0.5, 0.0), m_y, w, h);
        m_result.images.append(positioned);
        m_y += h + kBlockSpacing;
        m_pendingMargin = 0.0;
    }

    void rule(const PreparedBlock &block)
    {
        m_y += std::max(kBlockSpacing, m_pendingMargin);
        PositionedRule positioned;
        const double left = leftInset();
        positioned.rect
            = QRectF(left, m_y, std::max(m_cw - left - rightInset(), kMinRuleWidth), kRuleHeight);
        positioned.color = block.ruleColor;
        m_result.rules.append(positioned);
        m_y += kRuleHeight;
        m_pendingMargin = kBlockSpacing;
    }

    const LayoutParams &m_params;
    LinePlacer m_placer;
    double m_cw = 0.0;
    double m_lineSpacing = 1.0;
    ChunkLayout m_result;
    // Set when the chunk keeps its lines as breaks.
    std::shared_ptr<BrokenLines> m_broken;
    double m_y = 0.0;
    double m_pendingMargin = 0.0;
    QList<ActiveBox> m_stack;
    const StopFlag &m_stop;
    qsizetype m_maxPlacedWords = kMaxPlacedWords;
    bool m_abandoned = false;
};

} // namespace

ChunkLayout layoutPreparedChunk(const PreparedChunk &chunk, const LayoutParams &params)
{
    return layoutPreparedChunk(chunk, params, StopFlag()).value();
}

std::optional<ChunkLayout> layoutPreparedChunk(const PreparedChunk &chunk,
    const LayoutParams &params, const StopFlag &stop, qsizetype maxPlacedWords)
{
    ChunkLayout empty;
    empty.width = finiteOr(params.contentWidth, 0.0);
    return orWhenOutOfMemory("laying out", chunk.blocks.size(),
        std::optional<ChunkLayout>(std::move(empty)), [&]() -> std::optional<ChunkLayout> {
            LayoutWorker worker(params, stop, maxPlacedWords);
            ChunkLayout layout = worker.run(chunk);
            if (worker.abandoned())
                return std::nullopt;
            return layout;
        });
}

double lineWidthFor(double contentWidth, double leftInset, double rightInset)
{
    return std::max(contentWidth - leftInset - rightInset, kMinLineWidth);
}

PositionedLine detail::placeKeptLine(const LayoutParams &params,
    const BrokenLines::Paragraph &paragraph, const BrokenLines::Line &line)
{
    return LinePlacer(params).place(
        linesOf(paragraph), line.brk, line.first, line.last, line.top, true, nullptr);
}

} // namespace ChunkLayoutEngine
