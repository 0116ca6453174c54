// Placement: prepared blocks stacked at one width and line spacing.
//
// The worker walks the blocks from the top with y and a pending margin, the
// open containers on a stack giving the insets. A paragraph is fitted when a
// run of its boxes is wider than the line, broken by the line breaker, and
// each line placed (LinePlacer).
//
// A chunk of more words than placing should keep runs for keeps its lines
// as breaks instead (BrokenLines): each line's height and images are found
// as placing would find them, and its runs are placed only when asked for.

#include "BrokenLines.h"
#include "BrokenLines_p.h"
#include "ChunkLayoutEngine.h"
#include "ChunkLayoutEngine_p.h"
#include "LinePlacer.h"
#include "OutOfMemory.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace ChunkLayoutEngine {

using namespace detail;

namespace {

constexpr double kMinRuleWidth = 10.0;
constexpr double kRuleHeight = 1.0;
constexpr double kUnknownImageSize = 100.0;
// How often placing a paragraph's lines asks whether to stop.
constexpr qsizetype kLinesBetweenPolls = 1024;

struct ActiveBox
{
    BoxStyle box;
    double startY = 0.0;
    double leftX = 0.0;
    double rightInset = 0.0;
};

bool holdsImages(const QList<PreparedRun> &runs)
{
    return std::any_of(runs.cbegin(), runs.cend(),
        [](const PreparedRun &run) { return !run.imageSource.isEmpty(); });
}

// Every box that names a word counts (the boxes of a long run share their
// words), and a long word as a word for every few of its characters: it is
// placed as that many lines, too many to keep placed.
qsizetype wordsIn(const PreparedChunk &chunk)
{
    constexpr qsizetype kCharactersPerWord = 8;
    qsizetype words = 0;
    for (const PreparedBlock &block : chunk.blocks) {
        if (block.type != PreparedBlock::Paragraph)
            continue;
        words += block.paragraph.items.wordBoxes();
        for (const PreparedWord &word : block.paragraph.words) {
            if (isLongWord(word))
                words += word.text.size() / kCharactersPerWord;
        }
    }
    return words;
}

class LayoutWorker
{
public:
    LayoutWorker(const LayoutParams &params, const StopFlag &stop, qsizetype maxPlacedWords)
        : m_params(params), m_placer(params), m_poll(stop, kLinesBetweenPolls),
          m_maxPlacedWords(maxPlacedWords)
    {
        m_cw = finiteOr(params.contentWidth, 0.0);
        m_lineSpacing = finiteOr(params.lineSpacing, 1.0);
        m_result.width = m_cw;
    }

    // Whether the work was given up when stopping was asked for.
    bool abandoned() const { return m_poll.stopped(); }

    ChunkLayout run(const PreparedChunk &chunk)
    {
        if (wordsIn(chunk) > m_maxPlacedWords)
            m_broken = std::make_shared<BrokenLines>(m_params);
        for (const PreparedBlock &block : chunk.blocks) {
            if (m_poll.stopped() || (block.type == PreparedBlock::Paragraph && m_poll.now()))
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
            std::optional<FittedParagraph> fitted = fitParagraph(p, para.lineWidth, m_poll.flag());
            if (!fitted) {
                m_poll.hold();
                return;
            }
            para.fitted = std::move(*fitted);
        }
        // The measure's sums are as large as the paragraph: kept for placing
        // the lines only where positions count pieces.
        QList<KnuthPlass::Line> lines;
        if (para.fitted.divisible.isEmpty()) {
            lines = KnuthPlass::breakLines(para.fit ? para.fitted.items : p.items, para.lineWidth,
                KnuthPlass::Params(), nullptr, m_poll.flag());
        } else {
            para.divided.emplace(para.fitted.items, std::move(para.fitted.divisible));
            lines = KnuthPlass::breakLines(
                *para.divided, para.lineWidth, KnuthPlass::Params(), nullptr, m_poll.flag());
        }
        // No lines: nothing to place, or the break was stopped.
        if (lines.isEmpty()) {
            m_poll.now();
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
            for (qsizetype i = 0; i < lines.size() && !m_poll.step(); ++i) {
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
        for (qsizetype i = 0; i < lines.size() && !m_poll.step(); ++i) {
            const bool first = i == 0;
            const bool last = i + 1 == lines.size();
            const double height
                = m_placer.place(view, lines.at(i), first, last, m_y, false, images).rect.height();
            m_broken->addLine(BrokenLines::Line {lines.at(i), m_y, height, index, first, last});
            m_y += height;
        }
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
    // Asked before each paragraph and every few lines; once it holds, the
    // work stops.
    StopPoll m_poll;
    qsizetype m_maxPlacedWords = kMaxPlacedWords;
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

} // namespace ChunkLayoutEngine
