#pragma once

// The tag table of the markup walk: tag names of XHTML and FictionBook as the
// walk knows them, the set of block tags, and the built-in look each tag
// gives an element before and after its CSS.

#include "DocumentModel.h"
#include "StyleContext.h"

#include <QString>

namespace HtmlBlockParser {

// What a tag name means to the walk; names without a row are Other.
enum class Tag {
    Other,
    Skipped, // head, style, script
    Section,
    H1,
    H2,
    H3,
    H4, // h4 to h6
    Title,
    Subtitle,
    P,
    Quote, // blockquote, epigraph
    Cite,
    Poem,
    Stanza,
    Verse,
    Signature, // text-author, date
    Dt,
    Dd,
    Li,
    EmptyLine,
    Pre,
    Bold,
    Italic,
    Underline,
    StrikeOut,
    Sub,
    Sup,
    Small,
    Code,
    Link,
    Rule,
    LineBreak,
    Image,
};

Tag tagOf(const QString &name);

// The markup a walk reads. FictionBook makes "cite" a quoting block, and
// leaves each nested section to a walk of its own.
enum class Dialect {
    Xhtml,
    FictionBook,
};

// name opens a paragraph (and a container when it has a box) in the
// dialect.
bool isBlockTag(const QString &name, Dialect dialect);

// What the defaults depend on besides the tag.
struct TagRules
{
    double baseFontSize = kParseBaseFontSize;
    Dialect dialect = Dialect::Xhtml;
    int sectionDepth = 1; // sizes a FictionBook title
};

// The built-in look of the tag, before the "align" attribute and the CSS:
// sizes, boxes, alignment and indents of the block tags, emphasis, size and
// offset of the inline ones. Sizes of headings are set, not scaled.
void applyTagDefaults(Tag tag, StyleContext &context, BoxStyle &box, const TagRules &rules);

// The "align" attribute, lower-cased; an unknown value changes nothing.
void applyAlignAttribute(const QString &value, StyleContext &context);

// The marker a paragraph starts with: a list item's bullet.
struct ListMarker
{
    QString text;
    TextStyle style;
};

// The rules of list and definition items, which come after the CSS: an
// item's bullet in the item's style, a term in bold, no indent for terms and
// definitions. The marker is empty for any tag but "li".
ListMarker applyItemRules(Tag tag, StyleContext &context);

} // namespace HtmlBlockParser
