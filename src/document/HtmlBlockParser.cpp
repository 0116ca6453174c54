#include "HtmlBlockParser.h"

#include "CssCascade.h"
#include "CssValues.h"
#include "DocumentChunkBuilder.h"
#include "HtmlEntities.h"
#include "ImageUrl.h"
#include "XmlLimits.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <optional>

namespace HtmlBlockParser {

namespace {

// Books carry absurd sizes now and then (a 100000px font, a 1e9px margin);
// anything that reaches layout stays within what a reader could use.
constexpr double kMinFontSize = 1.0;
constexpr double kMaxFontSize = 400.0;
constexpr double kMaxLineHeight = 10.0;
constexpr double kMaxLength = 2000.0; // margins, paddings, borders, indents, spacing
constexpr double kMaxImageSize = 10000.0;

constexpr double kBorderQuoteWidth = 3.0; // the quote bar is not scaled by the base size

double boundedFontSize(double size)
{
    if (std::isnan(size))
        return kMinFontSize;
    return std::clamp(size, kMinFontSize, kMaxFontSize);
}

std::optional<double> boundedLength(QStringView value, const Css::LengthContext &lengths)
{
    const std::optional<double> length = Css::parseLength(value, lengths);
    if (!length || !std::isfinite(*length))
        return std::nullopt;
    return std::clamp(*length, -kMaxLength, kMaxLength);
}

std::optional<double> boundedWidth(const Css::BorderSide &side)
{
    if (!side.width || !std::isfinite(*side.width))
        return std::nullopt;
    return std::clamp(*side.width, -kMaxLength, kMaxLength);
}

// A negative image size means no size at all.
std::optional<double> imageLength(QStringView value, const Css::LengthContext &lengths)
{
    const std::optional<double> length = Css::parseLength(value, lengths);
    if (!length || !std::isfinite(*length))
        return std::nullopt;
    return *length < 0.0 ? -1.0 : std::min(*length, kMaxImageSize);
}

Css::LengthContext lengthContext(double fontSize, const ParseParams &params)
{
    Css::LengthContext lengths;
    lengths.em = fontSize;
    lengths.rem = params.baseFontSize;
    lengths.percentBase = params.percentBase;
    lengths.pxScale = params.baseFontSize / kParseBaseFontSize;
    return lengths;
}

// ---- Style declarations ------------------------------------------------------

enum class Property {
    FontFamily,
    FontSize,
    FontWeight,
    FontStyle,
    FontVariant,
    TextTransform,
    LetterSpacing,
    TextDecoration,
    Color,
    Background,
    TextAlign,
    TextIndent,
    LineHeight,
    MarginTop,
    MarginBottom,
    MarginLeft,
    MarginRight,
    Margin,
    PaddingTop,
    PaddingBottom,
    PaddingLeft,
    PaddingRight,
    Padding,
    Border,
    BorderTop,
    BorderRight,
    BorderBottom,
    BorderLeft,
    BorderTopWidth,
    BorderRightWidth,
    BorderBottomWidth,
    BorderLeftWidth,
    BorderWidth,
    BorderColor,
    BorderStyle,
};

const QHash<QString, Property> &propertyTable()
{
    static const QHash<QString, Property> kProperties = {
        {QStringLiteral("font-family"), Property::FontFamily},
        {QStringLiteral("font-size"), Property::FontSize},
        {QStringLiteral("font-weight"), Property::FontWeight},
        {QStringLiteral("font-style"), Property::FontStyle},
        {QStringLiteral("font-variant"), Property::FontVariant},
        {QStringLiteral("text-transform"), Property::TextTransform},
        {QStringLiteral("letter-spacing"), Property::LetterSpacing},
        {QStringLiteral("text-decoration"), Property::TextDecoration},
        {QStringLiteral("text-decoration-line"), Property::TextDecoration},
        {QStringLiteral("color"), Property::Color},
        {QStringLiteral("background-color"), Property::Background},
        {QStringLiteral("background"), Property::Background},
        {QStringLiteral("text-align"), Property::TextAlign},
        {QStringLiteral("text-indent"), Property::TextIndent},
        {QStringLiteral("line-height"), Property::LineHeight},
        {QStringLiteral("margin-top"), Property::MarginTop},
        {QStringLiteral("margin-bottom"), Property::MarginBottom},
        {QStringLiteral("margin-left"), Property::MarginLeft},
        {QStringLiteral("margin-right"), Property::MarginRight},
        {QStringLiteral("margin"), Property::Margin},
        {QStringLiteral("padding-top"), Property::PaddingTop},
        {QStringLiteral("padding-bottom"), Property::PaddingBottom},
        {QStringLiteral("padding-left"), Property::PaddingLeft},
        {QStringLiteral("padding-right"), Property::PaddingRight},
        {QStringLiteral("padding"), Property::Padding},
        {QStringLiteral("border"), Property::Border},
        {QStringLiteral("border-top"), Property::BorderTop},
        {QStringLiteral("border-right"), Property::BorderRight},
        {QStringLiteral("border-bottom"), Property::BorderBottom},
        {QStringLiteral("border-left"), Property::BorderLeft},
        {QStringLiteral("border-top-width"), Property::BorderTopWidth},
        {QStringLiteral("border-right-width"), Property::BorderRightWidth},
        {QStringLiteral("border-bottom-width"), Property::BorderBottomWidth},
        {QStringLiteral("border-left-width"), Property::BorderLeftWidth},
        {QStringLiteral("border-width"), Property::BorderWidth},
        {QStringLiteral("border-color"), Property::BorderColor},
        {QStringLiteral("border-style"), Property::BorderStyle},
    };
    return kProperties;
}

struct FontSizeKeyword
{
    const char16_t *name;
    double factor;
    bool relative; // of the current size rather than the base size
};

constexpr FontSizeKeyword kFontSizeKeywords[] = {
    {u"xx-small", 0.6, false},
    {u"x-small", 0.75, false},
    {u"small", 0.875, false},
    {u"medium", 1.0, false},
    {u"large", 1.15, false},
    {u"x-large", 1.5, false},
    {u"xx-large", 2.0, false},
    {u"smaller", 0.85, true},
    {u"larger", 1.2, true},
};

std::optional<double> fontSizeValue(
    const QString &value, const Css::LengthContext &lengths, double baseFontSize)
{
    for (const FontSizeKeyword &keyword : kFontSizeKeywords) {
        if (value == QStringView(keyword.name))
            return keyword.factor * (keyword.relative ? lengths.em : baseFontSize);
    }
    Css::LengthContext ofFontSize = lengths;
    ofFontSize.percentBase = lengths.em; // a percentage is of the current size
    const std::optional<double> length = boundedLength(value, ofFontSize);
    if (length && *length > 0.0)
        return *length;
    return std::nullopt;
}

std::optional<double> lineHeightValue(const QString &value, const Css::LengthContext &lengths)
{
    bool isNumber = false;
    const double factor = value.toDouble(&isNumber);
    if (isNumber && std::isfinite(factor) && factor > 0.0)
        return std::min(factor, kMaxLineHeight);
    Css::LengthContext ofFontSize = lengths;
    ofFontSize.percentBase = lengths.em;
    const std::optional<double> length = boundedLength(value, ofFontSize);
    if (length && *length > 0.0 && lengths.em > 0.0)
        return std::min(*length / lengths.em, kMaxLineHeight);
    return std::nullopt;
}

bool hidesBorder(const QString &value)
{
    return value.contains(u"none") || value.contains(u"hidden");
}

// One to four values in the CSS shorthand order: top, right, bottom, left.
void assignFourSides(
    const QList<double> &values, double &top, double &right, double &bottom, double &left)
{
    switch (values.size()) {
    case 0:
        return;
    case 1:
        top = right = bottom = left = values[0];
        return;
    case 2:
        top = bottom = values[0];
        left = right = values[1];
        return;
    case 3:
        top = values[0];
        left = right = values[1];
        bottom = values[2];
        return;
    default:
        top = values[0];
        right = values[1];
        bottom = values[2];
        left = values[3];
        return;
    }
}

// Tokens that are not lengths (such as auto) are dropped before counting.
void applyFourSides(double &top, double &right, double &bottom, double &left, const QString &value,
    const Css::LengthContext &lengths)
{
    QList<double> sides;
    for (const QString &token : Css::splitValue(value)) {
        if (const std::optional<double> length = boundedLength(token, lengths))
            sides.append(*length);
    }
    assignFourSides(sides, top, right, bottom, left);
}

void applyBorderWidths(BoxStyle &box, const QString &value, const Css::LengthContext &lengths)
{
    QList<double> widths;
    for (const QString &token : Css::splitValue(value)) {
        if (const std::optional<double> width = boundedWidth(Css::parseBorderSide(token, lengths)))
            widths.append(*width);
    }
    assignFourSides(widths, box.borderTop, box.borderRight, box.borderBottom, box.borderLeft);
}

// side: the width a one-side border property writes, null for all four.
void applyBorderSide(BoxStyle &box, double *side, const QString &value,
    const Css::LengthContext &lengths, bool takeColor)
{
    const Css::BorderSide border = Css::parseBorderSide(value, lengths);
    if (const std::optional<double> width = boundedWidth(border)) {
        if (side)
            *side = *width;
        else
            box.borderTop = box.borderRight = box.borderBottom = box.borderLeft = *width;
    }
    if (takeColor && border.color.isValid())
        box.borderColor = border.color;
}

void applyBorderColor(BoxStyle &box, const QString &value)
{
    const QColor color = Css::parseColor(value);
    if (color.isValid())
        box.borderColor = color;
}

void applyLength(double &target, const QString &value, const Css::LengthContext &lengths)
{
    if (const std::optional<double> length = boundedLength(value, lengths))
        target = *length;
}

// Property names that only match by their shape: the per-side colour and
// style names.
void applyBorderPattern(const QString &name, const QString &value, BoxStyle &box)
{
    if (!name.startsWith(u"border-"))
        return;
    if (name.endsWith(u"-color")) {
        applyBorderColor(box, value);
    } else if (name.endsWith(u"-style")) {
        if (!hidesBorder(value))
            return;
        if (name == u"border-top-style")
            box.borderTop = 0.0;
        else if (name == u"border-right-style")
            box.borderRight = 0.0;
        else if (name == u"border-bottom-style")
            box.borderBottom = 0.0;
        else if (name == u"border-left-style")
            box.borderLeft = 0.0;
        else
            box.borderTop = box.borderRight = box.borderBottom = box.borderLeft = 0.0;
    }
}

// The border shorthands and widths, colour and style; false for any other
// property.
bool applyBorderProperty(
    Property property, const QString &value, BoxStyle &box, const Css::LengthContext &lengths)
{
    switch (property) {
    case Property::Border:
        applyBorderSide(box, nullptr, value, lengths, true);
        return true;
    case Property::BorderTop:
        applyBorderSide(box, &box.borderTop, value, lengths, true);
        return true;
    case Property::BorderRight:
        applyBorderSide(box, &box.borderRight, value, lengths, true);
        return true;
    case Property::BorderBottom:
        applyBorderSide(box, &box.borderBottom, value, lengths, true);
        return true;
    case Property::BorderLeft:
        applyBorderSide(box, &box.borderLeft, value, lengths, true);
        return true;
    case Property::BorderTopWidth:
        applyBorderSide(box, &box.borderTop, value, lengths, false);
        return true;
    case Property::BorderRightWidth:
        applyBorderSide(box, &box.borderRight, value, lengths, false);
        return true;
    case Property::BorderBottomWidth:
        applyBorderSide(box, &box.borderBottom, value, lengths, false);
        return true;
    case Property::BorderLeftWidth:
        applyBorderSide(box, &box.borderLeft, value, lengths, false);
        return true;
    case Property::BorderWidth:
        applyBorderWidths(box, value, lengths);
        return true;
    case Property::BorderColor:
        applyBorderColor(box, value);
        return true;
    case Property::BorderStyle:
        if (hidesBorder(value))
            box.borderTop = box.borderRight = box.borderBottom = box.borderLeft = 0.0;
        return true;
    default:
        return false;
    }
}

// The font and text properties; false for any other property. A font size
// moves the em of the lengths that follow.
bool applyTextProperty(Property property, const QString &value, TextStyle &style,
    Css::LengthContext &lengths, double baseFontSize)
{
    switch (property) {
    case Property::FontFamily:
        style.fontFamilies = Css::splitCommaList(value);
        return true;
    case Property::FontSize:
        if (const std::optional<double> size = fontSizeValue(value, lengths, baseFontSize)) {
            style.fontSize = boundedFontSize(*size);
            lengths.em = style.fontSize;
        }
        return true;
    case Property::FontWeight: {
        if (value == u"bold" || value == u"bolder") {
            style.weight = 700;
        } else if (value == u"normal" || value == u"lighter") {
            style.weight = 400;
        } else {
            bool isNumber = false;
            const int weight = value.toInt(&isNumber, 10);
            if (isNumber && weight >= 100 && weight <= 900)
                style.weight = weight;
        }
        return true;
    }
    case Property::FontStyle:
        style.italic = value == u"italic" || value == u"oblique";
        return true;
    case Property::FontVariant:
        style.smallCaps = value == u"small-caps";
        return true;
    case Property::TextTransform:
        if (value == u"uppercase")
            style.textTransform = TextStyle::Uppercase;
        else if (value == u"lowercase")
            style.textTransform = TextStyle::Lowercase;
        else if (value == u"capitalize")
            style.textTransform = TextStyle::Capitalize;
        else
            style.textTransform = TextStyle::NoTransform;
        return true;
    case Property::LetterSpacing:
        applyLength(style.letterSpacing, value, lengths);
        return true;
    case Property::TextDecoration:
        style.underline = value.contains(u"underline");
        style.strikeOut = value.contains(u"line-through");
        style.overline = value.contains(u"overline");
        return true;
    case Property::Color: {
        const QColor color = Css::parseColor(value);
        if (color.isValid())
            style.color = color;
        return true;
    }
    default:
        return false;
    }
}

// Alignment, first-line indent and line height of the paragraphs the element
// opens; false for any other property.
bool applyParagraphProperty(Property property, const QString &value, StyleContext &context,
    const Css::LengthContext &lengths)
{
    switch (property) {
    case Property::TextAlign:
        if (value == u"left" || value == u"start")
            context.align = TextAlign::Left;
        else if (value == u"center")
            context.align = TextAlign::Center;
        else if (value == u"right" || value == u"end")
            context.align = TextAlign::Right;
        else if (value == u"justify")
            context.align = TextAlign::Justify;
        return true;
    case Property::TextIndent:
        applyLength(context.indent, value, lengths);
        return true;
    case Property::LineHeight:
        if (const std::optional<double> factor = lineHeightValue(value, lengths))
            context.lineHeight = *factor;
        return true;
    default:
        return false;
    }
}

// Margins, paddings and borders of the element's box; false for any other
// property.
bool applyBoxProperty(
    Property property, const QString &value, BoxStyle &box, const Css::LengthContext &lengths)
{
    switch (property) {
    case Property::MarginTop:
        applyLength(box.marginTop, value, lengths);
        return true;
    case Property::MarginBottom:
        applyLength(box.marginBottom, value, lengths);
        return true;
    case Property::MarginLeft:
        applyLength(box.marginLeft, value, lengths);
        return true;
    case Property::MarginRight:
        applyLength(box.marginRight, value, lengths);
        return true;
    case Property::Margin:
        applyFourSides(
            box.marginTop, box.marginRight, box.marginBottom, box.marginLeft, value, lengths);
        return true;
    case Property::PaddingTop:
        applyLength(box.paddingTop, value, lengths);
        return true;
    case Property::PaddingBottom:
        applyLength(box.paddingBottom, value, lengths);
        return true;
    case Property::PaddingLeft:
        applyLength(box.paddingLeft, value, lengths);
        return true;
    case Property::PaddingRight:
        applyLength(box.paddingRight, value, lengths);
        return true;
    case Property::Padding:
        applyFourSides(
            box.paddingTop, box.paddingRight, box.paddingBottom, box.paddingLeft, value, lengths);
        return true;
    default:
        return applyBorderProperty(property, value, box, lengths);
    }
}

// A valid colour that shows sets the target; "none" and "transparent" clear
// it; anything else leaves it.
void applyBackground(const QString &value, QColor &target)
{
    const QColor color = Css::parseColor(value);
    if (color.isValid() && color.alpha() > 0) {
        target = color;
        return;
    }
    const QString trimmed = value.trimmed();
    if (trimmed == u"none" || trimmed == u"transparent")
        target = QColor();
}

// Applies an element's declarations in cascade order to its inherited
// context and its box; isBlock decides where a background goes.
void applyDeclarations(const QList<Css::Declaration> &declarations, StyleContext &context,
    BoxStyle &box, const ParseParams &parseParams, bool isBlock)
{
    TextStyle &style = context.style;
    Css::LengthContext lengths = lengthContext(style.fontSize, parseParams);
    const QHash<QString, Property> &properties = propertyTable();

    for (const Css::Declaration &declaration : declarations) {
        const QString &value = declaration.value;
        const auto found = properties.constFind(declaration.property);
        if (found == properties.constEnd()) {
            applyBorderPattern(declaration.property, value, box);
            continue;
        }
        const Property property = found.value();
        if (property == Property::Background)
            applyBackground(value, isBlock ? box.background : style.background);
        else if (!applyTextProperty(property, value, style, lengths, parseParams.baseFontSize)
            && !applyParagraphProperty(property, value, context, lengths))
            applyBoxProperty(property, value, box, lengths);
    }
}

// ---- Tags ----------------------------------------------------------------------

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

bool isBlockTag(const QString &name, bool fictionBook)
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
    return kBlocks.contains(name) || (fictionBook && name == u"cite");
}

// The tag without a namespace prefix, in lower case.
QString localTagName(const QDomElement &element)
{
    const QString name = element.tagName();
    const qsizetype colon = name.indexOf(u':');
    return (colon < 0 ? name : name.mid(colon + 1)).toLower();
}

bool hasBox(const BoxStyle &box)
{
    // A border colour alone draws nothing.
    return box.marginTop > 0.0 || box.marginBottom > 0.0 || box.marginLeft > 0.0
        || box.marginRight > 0.0 || box.paddingTop > 0.0 || box.paddingBottom > 0.0
        || box.paddingLeft > 0.0 || box.paddingRight > 0.0 || box.borderTop > 0.0
        || box.borderBottom > 0.0 || box.borderLeft > 0.0 || box.borderRight > 0.0
        || box.background.isValid();
}

void setHeading(int level, StyleContext &context, BoxStyle &box, double b)
{
    struct Heading
    {
        double size, marginTop, marginBottom;
    };
    static constexpr Heading kHeadings[]
        = {{1.8, 1.0, 0.5}, {1.5, 0.8, 0.4}, {1.3, 0.6, 0.3}, {1.1, 0.5, 0.25}};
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

// ---- The walk ------------------------------------------------------------------

class Builder
{
public:
    Builder(DocumentChunkBuilder &builder, const ParseParams &params,
        const Css::StyleSheet *styleSheet, const QString &providerId, const QString &bookPath,
        const QString &baseDir, int sectionDepth)
        : m_builder(builder), m_params(params), m_styleSheet(styleSheet), m_providerId(providerId),
          m_bookPath(bookPath), m_baseDir(baseDir), m_sectionDepth(sectionDepth),
          m_fictionBook(providerId == u"fb2")
    {
        StyleContext root;
        root.style.fontSize = params.baseFontSize;
        m_contextStack.append(root);
    }

    // Depth-first, with the open elements on a heap stack rather than the
    // call stack: a book may nest far deeper than a pool thread can recurse.
    void walk(const QDomElement &root)
    {
        m_root = root;
        QList<Frame> frames;
        Frame first;
        if (enter(root, first))
            frames.append(first);
        while (!frames.isEmpty()) {
            Frame &open = frames.last();
            if (open.next.isNull()) {
                leave(frames.takeLast());
                continue;
            }
            const QDomNode node = open.next;
            open.next = node.nextSibling();
            Frame child;
            if (enter(node, child))
                frames.append(child);
        }
    }

private:
    // An element whose children are being walked.
    struct Frame
    {
        QDomNode next; // the next child to walk
        bool pushedContext = false;
        bool isBlock = false;
        bool hasBox = false;
        bool isListItem = false;
        BoxStyle box;
    };

    const StyleContext &top() const { return m_contextStack.constLast(); }

    // Handles the node's start; true when its children are to be walked.
    bool enter(const QDomNode &node, Frame &frame)
    {
        if (node.isText()) {
            appendText(node.nodeValue());
            return false;
        }
        if (!node.isElement())
            return false;

        const QDomElement element = node.toElement();
        const QString name = localTagName(element);
        const Tag tag = tagOf(name);
        if (tag == Tag::Skipped)
            return false;
        if (tag == Tag::Section && m_fictionBook && node != m_root)
            return false; // each section gets a walk of its own

        if (top().titleMode && (tag == Tag::P || tag == Tag::EmptyLine)) {
            // Lines of a title stay in the title's one paragraph.
            if (!m_suppressTitleBreak)
                m_builder.appendLineBreak();
            m_suppressTitleBreak = false;
            frame.next = element.firstChild();
            return true;
        }

        StyleContext context = top();
        BoxStyle box;
        const double b = m_params.baseFontSize;
        switch (tag) {
        case Tag::Rule:
            m_builder.appendRule(QColor());
            return false;
        case Tag::LineBreak:
            m_builder.appendLineBreak();
            return false;
        case Tag::Image:
            handleImage(element, context);
            return false;
        case Tag::EmptyLine:
            m_builder.finishParagraph();
            box.marginTop = 0.5 * b;
            box.marginBottom = 0.5 * b;
            m_builder.startContainer(box);
            m_builder.endContainer(box);
            return false;
        default:
            applyDefaults(tag, context, box);
            break;
        }

        if (element.hasAttribute(QStringLiteral("align")))
            applyAlignAttribute(element.attribute(QStringLiteral("align")).toLower(), context);

        const bool isBlock = isBlockTag(name, m_fictionBook);
        const QList<Css::Declaration> declarations = declarationsFor(element);
        if (!declarations.isEmpty())
            applyDeclarations(declarations, context, box, m_params, isBlock);

        QString prefix;
        TextStyle prefixStyle;
        if (tag == Tag::Li) {
            prefix = QStringLiteral("\u2022 ");
            prefixStyle = context.style;
        } else if (tag == Tag::Dt) {
            context.style.weight = 700;
            context.indent = 0.0;
        } else if (tag == Tag::Dd) {
            context.indent = 0.0;
        }

        frame.isBlock = isBlock;
        frame.hasBox = hasBox(box);
        frame.box = box;
        if (isBlock) {
            m_builder.finishParagraph();
            if (frame.hasBox)
                m_builder.startContainer(box);
            if (tag == Tag::Li) {
                frame.isListItem = true;
                m_pendingMarker = prefix;
                m_pendingMarkerStyle = prefixStyle;
            } else if (!m_pendingMarker.isEmpty()) {
                // <li><p>…</p></li>: the item's own paragraph stays empty, so
                // its marker moves to the first paragraph opened inside it.
                prefix = m_pendingMarker;
                prefixStyle = m_pendingMarkerStyle;
            }
            m_builder.startParagraph(context.align, context.indent, context.lineHeight,
                context.style.fontSize, context.preformatted, prefix, prefixStyle);
        }

        m_contextStack.append(context);
        frame.pushedContext = true;
        frame.next = element.firstChild();
        return true;
    }

    void leave(const Frame &frame)
    {
        if (frame.pushedContext)
            m_contextStack.removeLast();
        if (frame.isBlock) {
            m_builder.finishParagraph();
            if (frame.hasBox)
                m_builder.endContainer(frame.box);
        }
        if (frame.isListItem)
            clearPendingMarker();
    }

    void appendText(const QString &text)
    {
        const StyleContext &context = top();
        if (!m_pendingMarker.isEmpty()
            && (context.preformatted ? !text.isEmpty() : !text.trimmed().isEmpty()))
            clearPendingMarker(); // the paragraph holding the marker gets content
        m_builder.appendText(text, context.style, context.preformatted);
    }

    void clearPendingMarker()
    {
        m_pendingMarker.clear();
        m_pendingMarkerStyle = TextStyle();
    }

    // The built-in look of the tag; CSS comes after and may override it.
    void applyDefaults(Tag tag, StyleContext &context, BoxStyle &box)
    {
        if (!applyBlockDefaults(tag, context, box))
            applyInlineDefaults(tag, context.style);
    }

    // Headings, titles, paragraphs and the quoting and verse blocks: their
    // sizes, boxes, alignment and indents; false for any other tag.
    bool applyBlockDefaults(Tag tag, StyleContext &context, BoxStyle &box)
    {
        const double b = m_params.baseFontSize;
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
            setHeading(std::clamp(m_sectionDepth, 1, 6), context, box, b);
            m_suppressTitleBreak = true;
            return true;
        case Tag::Subtitle:
            context.align = TextAlign::Center;
            style.weight = 700;
            context.indent = 0.0;
            return true;
        case Tag::P:
            context.indent = 2.0 * b;
            return true;
        case Tag::Cite:
            if (!m_fictionBook)
                return false; // an inline citation elsewhere
            [[fallthrough]];
        case Tag::Quote:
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
    static void applyInlineDefaults(Tag tag, TextStyle &style)
    {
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
            style.fontSize = boundedFontSize(style.fontSize * 0.75);
            style.verticalOffset = style.fontSize * -0.35;
            break;
        case Tag::Sup:
            style.fontSize = boundedFontSize(style.fontSize * 0.75);
            style.verticalOffset = style.fontSize * 0.45;
            break;
        case Tag::Small:
            style.fontSize = boundedFontSize(style.fontSize * 0.85);
            break;
        case Tag::Code:
            style.fontFamilies = QStringList {monospace()};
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

    static void applyAlignAttribute(const QString &value, StyleContext &context)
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

    QList<Css::Declaration> declarationsFor(const QDomElement &element) const
    {
        if (m_styleSheet && !m_styleSheet->rules.isEmpty())
            return Css::cascade(*m_styleSheet, element);
        const QString styleAttribute = QStringLiteral("style");
        if (element.hasAttribute(styleAttribute))
            return Css::parseDeclarations(element.attribute(styleAttribute));
        return {};
    }

    void handleImage(const QDomElement &element, const StyleContext &context)
    {
        static const QString kReferenceAttributes[] = {QStringLiteral("src"),
            QStringLiteral("xlink:href"), QStringLiteral("href"), QStringLiteral("l:href")};
        QString reference;
        for (const QString &attribute : kReferenceAttributes) {
            reference = element.attribute(attribute);
            if (!reference.isEmpty())
                break;
        }
        if (reference.isEmpty())
            return;
        const QString source = m_providerId.isEmpty()
            ? reference
            : ImageUrl::resolve(m_providerId, reference, m_bookPath, m_baseDir);

        const Css::LengthContext lengths = lengthContext(context.style.fontSize, m_params);
        double width
            = imageLength(element.attribute(QStringLiteral("width")), lengths).value_or(-1.0);
        double height
            = imageLength(element.attribute(QStringLiteral("height")), lengths).value_or(-1.0);
        double maxWidth = -1.0;
        for (const Css::Declaration &declaration : declarationsFor(element)) {
            double *target = nullptr;
            if (declaration.property == u"width")
                target = &width;
            else if (declaration.property == u"height")
                target = &height;
            else if (declaration.property == u"max-width")
                target = &maxWidth;
            if (!target)
                continue;
            if (const std::optional<double> length = imageLength(declaration.value, lengths))
                *target = *length;
        }
        if (!source.isEmpty())
            clearPendingMarker();
        m_builder.appendImage(source, width, height, maxWidth, context.style);
    }

    DocumentChunkBuilder &m_builder;
    const ParseParams &m_params;
    const Css::StyleSheet *m_styleSheet;
    QString m_providerId;
    QString m_bookPath;
    QString m_baseDir;
    int m_sectionDepth;
    bool m_fictionBook;
    QDomNode m_root;
    QList<StyleContext> m_contextStack;
    bool m_suppressTitleBreak = false;
    // The marker of the list item being walked, until a paragraph that
    // carries it gets content.
    QString m_pendingMarker;
    TextStyle m_pendingMarkerStyle;
};

ContentChunk rawTextChunk(const QString &html, const QString &chunkId)
{
    InlineItem run;
    run.text = html;
    BlockItem paragraph;
    paragraph.inlines.append(run);
    ContentChunk chunk;
    chunk.id = chunkId;
    chunk.blocks.append(paragraph);
    chunk.weight = int(html.size());
    return chunk;
}

} // namespace

QList<ContentChunk> parseChunks(const QDomElement &root, const QString &chunkId,
    int weightThreshold, const ParseParams &parseParams, const Css::StyleSheet *styleSheet,
    const QString &providerId, const QString &bookPath, const QString &baseDir, int sectionDepth)
{
    if (root.isNull())
        return {};
    DocumentChunkBuilder builder(chunkId, weightThreshold);
    Builder walker(builder, parseParams, styleSheet, providerId, bookPath, baseDir, sectionDepth);
    walker.walk(root);
    builder.finishParagraph();
    return builder.build();
}

QList<ContentChunk> parseChunks(const QString &html, const QString &chunkId, int weightThreshold,
    const ParseParams &parseParams)
{
    if (html.trimmed().isEmpty())
        return {};
    const QDomDocument document = parseHtmlToDoc(html);
    const QDomElement root = document.documentElement();
    if (root.isNull())
        return {rawTextChunk(html, chunkId)};
    return parseChunks(
        root, chunkId, weightThreshold, parseParams, nullptr, QString(), QString(), QString(), 1);
}

QDomDocument parseHtmlToDoc(const QString &html)
{
    QString text = html.trimmed();
    if (!text.startsWith(u'<'))
        text = QStringLiteral("<p>") + text + QStringLiteral("</p>");
    if (!text.contains(u"<body"))
        text = QStringLiteral("<body>") + text + QStringLiteral("</body>");
    text = HtmlEntities::toXmlSafe(text);

    QDomDocument document;
    if (XmlLimits::check(text) != XmlLimits::Verdict::Fits)
        return document;
    if (!document.setContent(text))
        return QDomDocument(); // drop whatever was read before the error
    return document;
}

} // namespace HtmlBlockParser
