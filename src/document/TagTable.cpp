// The tag table: what each tag name of XHTML and FictionBook means to the
// walk, which tags open blocks, and the built-in look a tag gives before any
// CSS (sizes and boxes of headings, quotes and verse, the inline emphasis).
// Author CSS comes after these defaults and overrides them; the list item
// rules come after the CSS and override it.

#include "TagTable.h"

#include "StyleApplication.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace HtmlBlockParser {

namespace {

// Added as the left border of a quote and of a FictionBook cite, while every other length there is
// a multiple of the base size.
constexpr double kBorderQuoteWidth = 3.0; // the quote bar is not scaled by the base size

// Sizes and margins are set from the base size b, not from the inherited font size, so a heading
// nested in small text still gets its full size; for example b = 16 at level 2 gives a 24 font
// size with margins of 12.8 above and 6.4 below. titleMode passes on to every descendant.
void setHeading(int level, StyleContext &context, BoxStyle &box, double b)
{
    struct Heading
    {
        double size, marginTop, marginBottom;
    };
    // Each row holds the font size, top margin and bottom margin as multiples of b, for levels 1
    // to 4.
    static constexpr Heading kHeadings[]
        = {{1.8, 1.0, 0.5}, {1.5, 0.8, 0.4}, {1.3, 0.6, 0.3}, {1.1, 0.5, 0.25}};
    // Levels past 4 take the last row, so h5, h6 and deep titles look like h4.
    const Heading &heading = kHeadings[std::clamp(level, 1, 4) - 1];
    context.style.fontSize = heading.size * b;
    box.marginTop = heading.marginTop * b;
    box.marginBottom = heading.marginBottom * b;
    context.style.weight = 700;
    context.indent = 0.0;
    context.align = TextAlign::Left;
    context.titleMode = true;
}

const QString &monospace()
{
    static const QString kMonospace = QStringLiteral("monospace");
    return kMonospace;
}

// Headings, titles, paragraphs and the quoting and verse blocks: their
// sizes, boxes, alignment and indents; false for any other tag.
bool applyBlockDefaults(Tag tag, StyleContext &context, BoxStyle &box, const TagRules &rules)
{
    // Block lengths scale with the base size rather than the element's inherited size, so nesting
    // never compounds them.
    const double b = rules.baseFontSize;
    TextStyle &style = context.style;
    switch (tag) {
    case Tag::H1:
        setHeading(1, context, box, b);
        return true;
    case Tag::H2:
        setHeading(2, context, box, b);
        return true;
    case Tag::H3:
        setHeading(3, context, box, b);
        return true;
    case Tag::H4:
        setHeading(4, context, box, b);
        return true;
    case Tag::Title:
        // The section depth picks the heading level: depth 0 or 1 gives the h1 look, depth 3 the
        // h3 look, and depth 7 clamps to 6 and then to the h4 row.
        setHeading(std::clamp(rules.sectionDepth, 1, 6), context, box, b);
        return true;
    // Keeps the inherited font size; only weight, alignment and indent change.
    case Tag::Subtitle:
        context.align = TextAlign::Center;
        style.weight = 700;
        context.indent = 0.0;
        return true;
    case Tag::P:
        // The first-line indent is twice the base size, 32 for b = 16, whatever the paragraph's
        // own font size.
        context.indent = 2.0 * b;
        return true;
    case Tag::Cite:
        // Returning false sends the tag on to applyInlineDefaults, where it is only made italic,
        // matching isBlockTag, which counts cite as a block in FictionBook only.
        if (rules.dialect != Dialect::FictionBook)
            return false; // an inline citation elsewhere
        [[fallthrough]];
    case Tag::Quote:
        // For b = 16 the quote gets margins of 8 above and below, 24 left and 16 right, 12 of
        // padding and the 3-wide bar.
        box.marginTop = 0.5 * b;
        box.marginBottom = 0.5 * b;
        box.marginLeft = 1.5 * b;
        box.marginRight = 1.0 * b;
        box.paddingLeft = 0.75 * b;
        box.borderLeft = kBorderQuoteWidth;
        style.italic = true;
        return true;
    case Tag::Poem:
        box.marginLeft = 2.0 * b;
        box.marginRight = 2.0 * b;
        return true;
    case Tag::Stanza:
        box.marginTop = 1.0 * b;
        box.marginBottom = 1.0 * b;
        return true;
    case Tag::Verse:
        context.indent = 0.0;
        return true;
    case Tag::Signature:
        context.align = TextAlign::Right;
        style.italic = true;
        context.indent = 0.0;
        return true;
    case Tag::Dd:
        box.marginLeft = 1.5 * b;
        return true;
    case Tag::Pre:
        // Replaces the whole inherited family list rather than adding to it.
        style.fontFamilies = QStringList {monospace()};
        context.preformatted = true;
        box.marginTop = 0.5 * b;
        box.marginBottom = 0.5 * b;
        return true;
    default:
        return false;
    }
}

// The inline tags: weight, slant, lines, size and offset, families.
void applyInlineDefaults(Tag tag, TextStyle &style)
{
    // Sizes here are relative to the inherited font size, so nested sub or small elements shrink
    // again each time, held within bounds by boundedFontSize.
    switch (tag) {
    case Tag::Bold:
        style.weight = 700;
        break;
    case Tag::Italic:
    case Tag::Cite:
        style.italic = true;
        break;
    case Tag::Underline:
        style.underline = true;
        break;
    case Tag::StrikeOut:
        style.strikeOut = true;
        break;
    case Tag::Sub:
        // The offset is taken from the already bounded size: 16 becomes 12 with an offset of -4.2.
        style.fontSize = boundedFontSize(style.fontSize * 0.75);
        style.verticalOffset = style.fontSize * -0.35;
        break;
    case Tag::Sup:
        // As for Sub, with a raised offset: 16 becomes 12 with an offset of 5.4.
        style.fontSize = boundedFontSize(style.fontSize * 0.75);
        style.verticalOffset = style.fontSize * 0.45;
        break;
    case Tag::Small:
        style.fontSize = boundedFontSize(style.fontSize * 0.85);
        break;
    case Tag::Code:
        style.fontFamilies = QStringList {monospace()};
        // A white background with an alpha of 20 out of 255, drawn behind the text.
        style.background = QColor(255, 255, 255, 20);
        break;
    case Tag::Link:
        style.underline = true;
        style.link = true;
        break;
    default:
        break;
    }
}

} // namespace

// name is a lower-case local name; any name missing from the table, such as div or ul, gives
// Tag::Other and so no defaults. Several names share one Tag, such as h5 and h6 with h4.
Tag tagOf(const QString &name)
{
    static const QHash<QString, Tag> kTags = {
        {QStringLiteral("head"), Tag::Skipped},
        {QStringLiteral("style"), Tag::Skipped},
        {QStringLiteral("script"), Tag::Skipped},
        {QStringLiteral("section"), Tag::Section},
        {QStringLiteral("h1"), Tag::H1},
        {QStringLiteral("h2"), Tag::H2},
        {QStringLiteral("h3"), Tag::H3},
        {QStringLiteral("h4"), Tag::H4},
        {QStringLiteral("h5"), Tag::H4},
        {QStringLiteral("h6"), Tag::H4},
        {QStringLiteral("title"), Tag::Title},
        {QStringLiteral("subtitle"), Tag::Subtitle},
        {QStringLiteral("p"), Tag::P},
        {QStringLiteral("blockquote"), Tag::Quote},
        {QStringLiteral("epigraph"), Tag::Quote},
        {QStringLiteral("cite"), Tag::Cite},
        {QStringLiteral("poem"), Tag::Poem},
        {QStringLiteral("stanza"), Tag::Stanza},
        {QStringLiteral("v"), Tag::Verse},
        {QStringLiteral("text-author"), Tag::Signature},
        {QStringLiteral("date"), Tag::Signature},
        {QStringLiteral("dt"), Tag::Dt},
        {QStringLiteral("dd"), Tag::Dd},
        {QStringLiteral("li"), Tag::Li},
        {QStringLiteral("empty-line"), Tag::EmptyLine},
        {QStringLiteral("pre"), Tag::Pre},
        {QStringLiteral("b"), Tag::Bold},
        {QStringLiteral("strong"), Tag::Bold},
        {QStringLiteral("i"), Tag::Italic},
        {QStringLiteral("em"), Tag::Italic},
        {QStringLiteral("emphasis"), Tag::Italic},
        {QStringLiteral("u"), Tag::Underline},
        {QStringLiteral("ins"), Tag::Underline},
        {QStringLiteral("s"), Tag::StrikeOut},
        {QStringLiteral("strike"), Tag::StrikeOut},
        {QStringLiteral("del"), Tag::StrikeOut},
        {QStringLiteral("strikethrough"), Tag::StrikeOut},
        {QStringLiteral("sub"), Tag::Sub},
        {QStringLiteral("sup"), Tag::Sup},
        {QStringLiteral("small"), Tag::Small},
        {QStringLiteral("code"), Tag::Code},
        {QStringLiteral("tt"), Tag::Code},
        {QStringLiteral("kbd"), Tag::Code},
        {QStringLiteral("a"), Tag::Link},
        {QStringLiteral("hr"), Tag::Rule},
        {QStringLiteral("br"), Tag::LineBreak},
        {QStringLiteral("img"), Tag::Image},
        {QStringLiteral("image"), Tag::Image},
    };
    return kTags.value(name, Tag::Other);
}

// Independent of tagOf: a name can open a block while its Tag is Other (div, ul, figure), getting
// a box but no built-in look. cite is a block in FictionBook only, as in applyBlockDefaults.
bool isBlockTag(const QString &name, Dialect dialect)
{
    static const QSet<QString> kBlocks = {
        QStringLiteral("p"),
        QStringLiteral("div"),
        QStringLiteral("h1"),
        QStringLiteral("h2"),
        QStringLiteral("h3"),
        QStringLiteral("h4"),
        QStringLiteral("h5"),
        QStringLiteral("h6"),
        QStringLiteral("blockquote"),
        QStringLiteral("pre"),
        QStringLiteral("ul"),
        QStringLiteral("ol"),
        QStringLiteral("li"),
        QStringLiteral("dl"),
        QStringLiteral("dt"),
        QStringLiteral("dd"),
        QStringLiteral("hr"),
        QStringLiteral("figure"),
        QStringLiteral("svg"),
        QStringLiteral("figcaption"),
        QStringLiteral("section"),
        QStringLiteral("article"),
        QStringLiteral("header"),
        QStringLiteral("footer"),
        QStringLiteral("aside"),
        QStringLiteral("body"),
        QStringLiteral("title"),
        QStringLiteral("subtitle"),
        QStringLiteral("epigraph"),
        QStringLiteral("poem"),
        QStringLiteral("stanza"),
        QStringLiteral("v"),
        QStringLiteral("text-author"),
        QStringLiteral("date"),
        QStringLiteral("empty-line"),
    };
    return kBlocks.contains(name) || (dialect == Dialect::FictionBook && name == u"cite");
}

// Block defaults take precedence, and inline defaults apply only when the block switch returned
// false, so an XHTML cite gets just its italic.
void applyTagDefaults(Tag tag, StyleContext &context, BoxStyle &box, const TagRules &rules)
{
    if (!applyBlockDefaults(tag, context, box, rules))
        applyInlineDefaults(tag, context.style);
}

// Expects a lower-case value, which workOut supplies; any other value leaves the inherited
// alignment as it is.
void applyAlignAttribute(const QString &value, StyleContext &context)
{
    if (value == u"center")
        context.align = TextAlign::Center;
    else if (value == u"right")
        context.align = TextAlign::Right;
    else if (value == u"justify")
        context.align = TextAlign::Justify;
    else if (value == u"left")
        context.align = TextAlign::Left;
}

// Runs after the element's CSS, so a dt is bold and a dt or dd has no indent whatever the sheets
// say. An li's marker is a bullet carrying a copy of the item's style as it stands at this point,
// after the CSS.
ListMarker applyItemRules(Tag tag, StyleContext &context)
{
    switch (tag) {
    case Tag::Li:
        // Items of "ol" as of "ul": nothing is numbered.
        return {QStringLiteral("\u2022 "), context.style};
    case Tag::Dt:
        context.style.weight = 700;
        context.indent = 0.0;
        return {};
    case Tag::Dd:
        context.indent = 0.0;
        return {};
    default:
        return {};
    }
}

} // namespace HtmlBlockParser
