#include "DocumentChunkBuilder.h"

#include <utility>

namespace {

// Plain "\s" without Unicode properties: tab, LF, VT, FF, CR and space only,
// so a no-break space survives folding.
// The characters "\\s" matches without Unicode properties: tab, line feed,
// vertical tab, form feed, carriage return and space (not the no-break space).
constexpr bool isFoldableSpace(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// Folds every run of such white space into one space. A plain scan instead of
// a regular expression: this runs for every text node of every book, and text
// that needs no change keeps sharing its storage.
QString foldSpaces(const QString &text)
{
    const qsizetype n = text.size();
    const char16_t *src = reinterpret_cast<const char16_t *>(text.constData());
    qsizetype i = 0;
    for (; i < n; ++i) {
        if (isFoldableSpace(src[i])
            && (src[i] != u' ' || (i + 1 < n && isFoldableSpace(src[i + 1]))))
            break;
    }
    if (i == n)
        return text;
    QString out(text.constData(), i);
    out.reserve(n);
    while (i < n) {
        if (isFoldableSpace(src[i])) {
            out.append(QLatin1Char(' '));
            while (i < n && isFoldableSpace(src[i]))
                ++i;
        } else {
            out.append(QChar(src[i++]));
        }
    }
    return out;
}

bool isBlankText(const InlineItem &item)
{
    return item.kind == InlineItem::Text && item.text.trimmed().isEmpty();
}

BlockItem containerMark(int type, const SharedPart<BoxStyle> &box)
{
    BlockItem block;
    block.type = type;
    block.boxPart = box;
    return block;
}

// Strips the edges of a non-preformatted paragraph: trailing breaks and
// blank runs, trailing spaces, leading blank runs, leading spaces. A leading
// forced break stops the front pass and stays.
void trimParagraph(QList<InlineItem> &runs)
{
    while (!runs.isEmpty()
        && (runs.constLast().kind == InlineItem::LineBreak || isBlankText(runs.constLast())))
        runs.removeLast();
    if (!runs.isEmpty() && runs.constLast().kind == InlineItem::Text) {
        QString &text = runs.last().text;
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
    }
    while (!runs.isEmpty() && isBlankText(runs.constFirst()))
        runs.removeFirst();
    if (!runs.isEmpty() && runs.constFirst().kind == InlineItem::Text) {
        QString &text = runs.first().text;
        qsizetype n = 0;
        while (n < text.size() && text.at(n) == QLatin1Char(' '))
            ++n;
        text.remove(0, n);
    }
}

// The book keeps its runs while it is open, and a list grown by appends
// holds up to twice the room its runs take: given back, unless the list is
// so long that giving it back would cost more than it saves. A squeeze
// holds a second copy of the list beside the first, and at a walk's end it
// comes after the walk's last look at the heap: for a paragraph of a
// million runs (only hostile books have one), some hundred MiB beside the
// markup tree, which the open's memory bound would not see. Real
// paragraphs hold some tens of runs, a long one some hundreds.
void shrinkToRuns(QList<InlineItem> &runs)
{
    constexpr qsizetype kMaxSqueezedRuns = 8192;
    if (runs.size() <= kMaxSqueezedRuns)
        runs.squeeze();
}

} // namespace

DocumentChunkBuilder::DocumentChunkBuilder(const QString &chunkId, int weightThreshold)
    : m_chunkId(chunkId), m_weightThreshold(weightThreshold)
{
    m_current.id = m_chunkId;
}

SharedPart<BoxStyle> DocumentChunkBuilder::sharedBox(const BoxStyle &box)
{
    // Books style their containers from a handful of rules, so the boxes
    // of a document are few: each is held once for all its marks.
    for (const SharedPart<BoxStyle> &known : std::as_const(m_recentBoxes)) {
        if (known.get() == box)
            return known;
    }
    SharedPart<BoxStyle> part;
    part.set(box);
    if (m_recentBoxes.size() < kRecentBoxes)
        m_recentBoxes.append(part);
    else
        m_recentBoxes[m_nextRecentBox++ % kRecentBoxes] = part;
    return part;
}

void DocumentChunkBuilder::startContainer(const BoxStyle &box)
{
    finishParagraph();
    checkPendingFlush();
    m_containerStack.append(sharedBox(box));
    m_blocks.push_back(containerMark(BlockItem::ContainerStart, m_containerStack.last()));
}

void DocumentChunkBuilder::endContainer(const BoxStyle &box)
{
    finishParagraph();
    SharedPart<BoxStyle> endBox;
    bool bare = false;
    if (!m_containerStack.isEmpty()) {
        endBox = m_containerStack.takeLast();
        // A caller that passes a bare box means "the one I opened".
        bare = box.marginTop == 0.0 && box.marginBottom == 0.0 && box.marginLeft == 0.0
            && box.marginRight == 0.0 && box.paddingTop == 0.0 && box.paddingBottom == 0.0
            && box.borderLeft == 0.0 && !box.background.isValid();
    }
    if (!bare)
        endBox = sharedBox(box);
    m_blocks.push_back(containerMark(BlockItem::ContainerEnd, endBox));
    checkPendingFlush();
}

void DocumentChunkBuilder::startParagraph(TextAlign align, double indent, double lineHeight,
    double fontSize, bool preformatted, const QString &prefix, const TextStyle &prefixStyle)
{
    finishParagraph();
    checkPendingFlush();
    m_paragraph = BlockItem();
    m_paragraph.align = align;
    m_paragraph.indent = indent;
    m_paragraph.lineHeight = lineHeight;
    m_paragraph.fontSize = fontSize;
    m_paragraph.preformatted = preformatted;
    m_paragraph.marker.set(ListMarker {prefix, prefixStyle});
    m_paragraphOpen = true;
}

void DocumentChunkBuilder::finishParagraph()
{
    if (!m_paragraphOpen)
        return;
    if (!m_paragraph.preformatted)
        trimParagraph(m_paragraph.inlines);
    if (!m_paragraph.inlines.isEmpty()) {
        m_current.weight
            = ChunkWeights::addWeights(m_current.weight, ChunkWeights::blockWeight(m_paragraph));
        shrinkToRuns(m_paragraph.inlines);
        m_blocks.push_back(std::move(m_paragraph));
        if (m_current.weight >= m_weightThreshold)
            m_pendingFlush = true;
    }
    m_paragraphOpen = false;
    m_paragraph = BlockItem();
}

void DocumentChunkBuilder::appendText(
    const QString &text, const TextStyle &style, bool preformatted)
{
    if (text.isEmpty())
        return;
    if (!m_paragraphOpen)
        startParagraph(
            TextAlign::Justify, 0.0, 0.0, style.fontSize, preformatted, QString(), TextStyle());
    QString runText = text;
    if (!preformatted && !m_paragraph.preformatted) {
        runText = foldSpaces(runText);
        if (m_paragraph.inlines.isEmpty() && runText == QLatin1String(" "))
            return;
    }
    if (runText.isEmpty())
        return;
    InlineItem run;
    run.kind = InlineItem::Text;
    run.text = runText;
    run.style = style;
    m_paragraph.inlines.append(std::move(run));
}

void DocumentChunkBuilder::appendImage(
    const QString &source, double width, double height, double maxWidth, const TextStyle &style)
{
    if (source.isEmpty())
        return;
    if (!m_paragraphOpen)
        startParagraph(TextAlign::Justify, 0.0, 0.0,
            style.fontSize > 0.0 ? style.fontSize : kParseBaseFontSize, false, QString(),
            TextStyle());
    InlineItem run;
    run.kind = InlineItem::Image;
    run.style = style;
    run.image.set(InlineImage {source, width, height, maxWidth});
    m_paragraph.inlines.append(std::move(run));
}

void DocumentChunkBuilder::appendLineBreak()
{
    if (!m_paragraphOpen)
        startParagraph(
            TextAlign::Justify, 0.0, 0.0, kParseBaseFontSize, false, QString(), TextStyle());
    InlineItem run;
    run.kind = InlineItem::LineBreak;
    m_paragraph.inlines.append(std::move(run));
}

void DocumentChunkBuilder::appendRule(const QColor &color)
{
    finishParagraph();
    checkPendingFlush();
    BlockItem rule;
    rule.type = BlockItem::Rule;
    rule.ruleColor = color;
    m_blocks.push_back(std::move(rule));
    m_current.weight = ChunkWeights::addWeights(m_current.weight, ChunkWeights::kRuleWeight);
    if (m_current.weight >= m_weightThreshold)
        m_pendingFlush = true;
}

void DocumentChunkBuilder::appendBlock(const BlockItem &block)
{
    finishParagraph();
    checkPendingFlush();
    switch (block.type) {
    case BlockItem::ContainerStart:
        startContainer(block.box());
        break;
    case BlockItem::ContainerEnd:
        endContainer(block.box());
        break;
    case BlockItem::Paragraph:
        m_blocks.push_back(block);
        m_current.weight
            = ChunkWeights::addWeights(m_current.weight, ChunkWeights::blockWeight(block));
        if (m_current.weight >= m_weightThreshold)
            m_pendingFlush = true;
        break;
    case BlockItem::Rule:
        appendRule(block.ruleColor);
        break;
    default:
        break;
    }
}

QList<ContentChunk> DocumentChunkBuilder::build()
{
    finishParagraph();
    m_pendingFlush = false;
    if (!m_blocks.empty()) {
        m_current.blocks = takeBlocks();
        m_finishedChunks.append(std::move(m_current));
        m_current = ContentChunk();
        m_current.id = m_chunkId;
    }
    return std::exchange(m_finishedChunks, {});
}

void DocumentChunkBuilder::checkPendingFlush()
{
    if (!m_pendingFlush)
        return;
    m_pendingFlush = false;
    flushCurrentChunk();
}

void DocumentChunkBuilder::flushCurrentChunk()
{
    if (m_blocks.empty())
        return;
    for (auto it = m_containerStack.crbegin(); it != m_containerStack.crend(); ++it)
        m_blocks.push_back(containerMark(BlockItem::ContainerEnd, *it));
    m_current.blocks = takeBlocks();
    m_finishedChunks.append(std::move(m_current));
    m_current = ContentChunk();
    m_current.id = m_chunkId;
    m_current.reopenedContainers = int(m_containerStack.size());
    for (const SharedPart<BoxStyle> &box : std::as_const(m_containerStack))
        m_blocks.push_back(containerMark(BlockItem::ContainerStart, box));
}

QList<BlockItem> DocumentChunkBuilder::takeBlocks()
{
    // A book keeps its chunks as long as it is open: their lists hold no
    // room beyond their blocks (grown lists held some two thirds more).
    QList<BlockItem> blocks;
    blocks.reserve(qsizetype(m_blocks.size()));
    for (BlockItem &block : m_blocks)
        blocks.append(std::move(block));
    // The buffer keeps its room for the next chunk, unless a chunk of
    // many empty blocks grew it far past what chunks take.
    m_blocks.clear();
    if (m_blocks.capacity() > kKeptBlocks)
        std::vector<BlockItem>().swap(m_blocks);
    return blocks;
}
