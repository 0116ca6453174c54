// Preparation: from a chunk to prepared blocks, once per font size.
//
// A prepared paragraph holds everything breaking and placing need and no
// width: its runs (a style with its resolved font, ascent and descent, or an
// inline image with its height, shared by the run's words), its words (text
// after the transform, shared with the word cache, measured width, and the
// run they belong to), and the line breaker's items, whose boxes name their
// words. Words are measured through a cache kept per thread, so a book's
// words are shaped once per thread and font.
//
// This file walks the chunk's blocks; ParagraphBuilder makes a paragraph's
// runs, words and items, SlicedText prepares a long text run on several
// threads, and WordCache keeps the words measured.

#include "ChunkLayoutEngine.h"
#include "ChunkLayoutEngine_p.h"
#include "OutOfMemory.h"
#include "ParagraphBuilder.h"
#include "WordCache.h"

#include "IBookImageResolver.h"

#include <optional>

namespace ChunkLayoutEngine {

using namespace detail;

namespace {

// The one image of a paragraph that holds nothing else but blank text and
// line breaks; null otherwise.
const InlineItem *soleImage(const BlockItem &block)
{
    const InlineItem *image = nullptr;
    for (const InlineItem &inline_ : block.inlines) {
        if (inline_.kind == InlineItem::Text) {
            if (!inline_.text.trimmed().isEmpty())
                return nullptr;
        } else if (inline_.kind == InlineItem::LineBreak) {
            continue;
        } else if (inline_.kind == InlineItem::Image) {
            if (image)
                return nullptr;
            image = &inline_;
        } else {
            return nullptr;
        }
    }
    return image;
}

double scaledOrUnset(double v, double s)
{
    return isSet(v) ? finiteOr(v * s, -1.0) : -1.0;
}

PreparedBlock blockImage(const InlineItem &image, double s, IBookImageResolver *resolver)
{
    PreparedBlock block;
    block.type = PreparedBlock::BlockImage;
    block.imageSource = image.imageSource();
    block.width = scaledOrUnset(image.imageWidth(), s);
    block.height = scaledOrUnset(image.imageHeight(), s);
    block.maxWidth = scaledOrUnset(image.imageMaxWidth(), s);
    const QSizeF known = knownSize(resolver, image.imageSource());
    if (known.isValid()) {
        block.naturalWidth = known.width();
        block.naturalHeight = known.height();
    }
    return block;
}

// A run long enough to be sliced shares its words, so only its items are
// known ahead.
ParagraphSize sizeBound(const BlockItem &source, const Slicing &slicing)
{
    ParagraphSize size;
    for (const InlineItem &inline_ : source.inlines) {
        if (inline_.kind == InlineItem::LineBreak) {
            size.items += 4; // an empty box and the three items ending a line
        } else if (inline_.kind == InlineItem::Image) {
            ++size.runs;
            ++size.words;
            ++size.items;
        } else {
            // A transform adds no space and no soft hyphen.
            const ParagraphSize text = textSizeBound(inline_.text);
            ++size.runs;
            if (inline_.text.size() < slicing.from)
                size.words += text.words;
            size.items += text.items;
        }
    }
    size.items += 5; // indent and the end of the paragraph
    return size;
}

PreparedBlock paragraphBlock(const BlockItem &source, double fontSize, double s, bool scaleStyles,
    IBookImageResolver *resolver, RunFonts &fonts, StopPoll &poll, Slicing slicing)
{
    PreparedBlock block;
    PreparedParagraph &p = block.paragraph;
    p.align = int(source.align);
    p.indent = finiteOr(source.indent * s, 0.0);
    p.lineHeight = finiteOr(source.lineHeight, 0.0);
    p.fontSize = finiteOr(source.fontSize * s, fontSize);
    p.prefix = source.prefix();
    p.prefixStyle = source.prefixStyle();
    p.prefixStyle.fontSize = finiteOr(p.prefixStyle.fontSize * s, 0.0);
    const ParagraphSize bound = sizeBound(source, slicing);
    p.runs.reserve(bound.runs);
    p.words.reserve(bound.words);
    p.items.reserve(bound.items);
    if (p.indent > 0.0)
        p.items.append(boxFor(p.indent, -1));

    ParagraphBuilder builder(p, fontSize, s, scaleStyles, resolver, fonts, poll, slicing);
    for (const InlineItem &inline_ : source.inlines) {
        switch (inline_.kind) {
        case InlineItem::Image:
            builder.addImage(inline_);
            break;
        case InlineItem::LineBreak:
            KnuthPlass::finishLine(p.items);
            break;
        default:
            builder.addText(inline_);
            break;
        }
    }
    KnuthPlass::finishParagraph(p.items);
    return block;
}

QList<PreparedBlock> prepareAll(const QList<BlockItem> &blocks, double fontSize,
    IBookImageResolver *resolver, StopPoll &poll, Slicing slicing = kSlicing)
{
    if (!isSet(fontSize))
        fontSize = kBaseFontSize;
    const double s = fontSize / kBaseFontSize;
    const bool scale = !qFuzzyCompare(s, 1.0);
    RunFonts fonts(threadWordCache());

    QList<PreparedBlock> result;
    result.reserve(blocks.size());
    for (const BlockItem &source : blocks) {
        if (source.type == BlockItem::Paragraph && poll.now())
            break;
        switch (source.type) {
        case BlockItem::ContainerStart:
        case BlockItem::ContainerEnd: {
            PreparedBlock block;
            block.type = source.type;
            block.box = scaledBox(source.box(), s, scale);
            result.append(block);
            break;
        }
        case BlockItem::Rule: {
            PreparedBlock block;
            block.type = PreparedBlock::Rule;
            block.ruleColor = source.ruleColor;
            result.append(block);
            break;
        }
        case BlockItem::Paragraph:
            if (const InlineItem *image = soleImage(source))
                result.append(blockImage(*image, s, resolver));
            else
                result.append(
                    paragraphBlock(source, fontSize, s, scale, resolver, fonts, poll, slicing));
            break;
        default:
            break;
        }
    }
    return result;
}

} // namespace

PreparedChunk prepareChunk(const ContentChunk &chunk, double fontSize, IBookImageResolver *resolver)
{
    PreparedChunk prepared;
    prepared.blocks = prepareBlocks(chunk.blocks, fontSize, resolver);
    return prepared;
}

std::optional<PreparedChunk> prepareChunk(
    const ContentChunk &chunk, double fontSize, IBookImageResolver *resolver, const StopFlag &stop)
{
    return detail::prepareChunk(chunk, fontSize, resolver, stop, kSlicing);
}

std::optional<PreparedChunk> detail::prepareChunk(const ContentChunk &chunk, double fontSize,
    IBookImageResolver *resolver, const StopFlag &stop, Slicing slicing)
{
    return orWhenOutOfMemory("preparing", chunk.blocks.size(),
        std::optional<PreparedChunk>(PreparedChunk()), [&]() -> std::optional<PreparedChunk> {
            StopPoll poll(stop, kWordsBetweenPolls);
            PreparedChunk prepared;
            prepared.blocks = prepareAll(chunk.blocks, fontSize, resolver, poll, slicing);
            if (poll.stopped())
                return std::nullopt;
            return prepared;
        });
}

// A chunk too large for the memory left fails alone: the reader shows it
// empty and goes on.
QList<PreparedBlock> prepareBlocks(
    const QList<BlockItem> &blocks, double fontSize, IBookImageResolver *resolver)
{
    return orWhenOutOfMemory("preparing", blocks.size(), QList<PreparedBlock>(), [&] {
        StopPoll never(StopFlag(), kWordsBetweenPolls);
        return prepareAll(blocks, fontSize, resolver, never);
    });
}

PreparedChunk withOwnFonts(PreparedChunk chunk)
{
    for (PreparedBlock &block : chunk.blocks) {
        for (PreparedRun &run : block.paragraph.runs) {
            // A change detaches the copy, the change back drops the small
            // caps font it still shares; the resolve mask stays as it was.
            const QFont shared = run.font;
            run.font.setKerning(!shared.kerning());
            run.font.setKerning(shared.kerning());
            run.font.setResolveMask(shared.resolveMask());
        }
    }
    return chunk;
}

} // namespace ChunkLayoutEngine
