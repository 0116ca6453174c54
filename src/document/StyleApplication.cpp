// Style application: the CSS declarations the cascade found for one element
// are applied, in cascade order, to its inherited style context and its box.
// A fixed set of properties is understood and every other ignored; a value
// that does not read leaves its target as it was, and every size is bounded
// to what a reader could use.

#include "StyleApplication.h"

#include "CssText.h"
#include "CssValues.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <optional>

namespace HtmlBlockParser {

namespace {

// Books carry absurd sizes now and then (a 100000px font, a 1e9px margin);
// anything that reaches layout stays within what a reader could use.
constexpr double kMinFontSize = 1.0;
// Upper bound for boundedFontSize; the lower bound is kMinFontSize.
constexpr double kMaxFontSize = 400.0;
// The largest line-height factor, as a multiple of the font size, whether given as a number or as
// a length: 15 and 1500% both end at 10.
constexpr double kMaxLineHeight = 10.0;
// Both signs are bounded, so a margin or indent of -1e9 ends at -2000.
constexpr double kMaxLength = 2000.0; // margins, paddings, borders, indents, spacing

// Reads a length against the given context, refuses NaN and infinities, and clamps the rest to
// plus or minus kMaxLength. Empty when Css::parseLength reads no length.
std::optional<double> boundedLength(QStringView value, const Css::LengthContext &lengths)
{
    const std::optional<double> length = Css::parseLength(value, lengths);
    if (!length || !std::isfinite(*length))
        return std::nullopt;
    return std::clamp(*length, -kMaxLength, kMaxLength);
}

// The width of a parsed border side, bounded like boundedLength. Empty when the side names no
// finite width, so a value with only a colour or style leaves the widths alone.
std::optional<double> boundedWidth(const Css::BorderSide &side)
{
    if (!side.width || !std::isfinite(*side.width))
        return std::nullopt;
    return std::clamp(*side.width, -kMaxLength, kMaxLength);
}

// The properties applyDeclarations understands by name. Names missing from propertyTable go to
// applyBorderPattern instead.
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

// Built once on first use and shared after that. Some names share a Property: text-decoration-line
// with text-decoration, and background-color with background. Lookup needs the exact name, so a
// name differing in case is not found here.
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

// A font-size keyword. An absolute one multiplies the base font size, a relative one the current
// size.
struct FontSizeKeyword
{
    const char16_t *name;
    double factor;
    bool relative; // of the current size rather than the base size
};

// Matched by exact text. With base size 16 and current size 20, large gives 18.4 and larger gives
// 24.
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

// Tries the keywords first, then a length whose percentages are of the current size: with em 20,
// 150% gives 30. Zero, negative and unreadable values give nothing, so the size stays as it was.
// The result is not yet within the font-size bounds: the caller applies boundedFontSize.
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
    // A bare number is a factor of the font size, capped at kMaxLineHeight. A zero or negative
    // number falls through to the length reading.
    const std::optional<double> factor = Css::Text::finiteNumber(value);
    if (factor && *factor > 0.0)
        return std::min(*factor, kMaxLineHeight);
    Css::LengthContext ofFontSize = lengths;
    ofFontSize.percentBase = lengths.em;
    // A length, or a percentage of the current size, becomes a factor by division by em: 24px with
    // em 16 gives 1.5. With em zero no length is taken, which avoids dividing by zero.
    const std::optional<double> length = boundedLength(value, ofFontSize);
    if (length && *length > 0.0 && lengths.em > 0.0)
        return std::min(*length / lengths.em, kMaxLineHeight);
    return std::nullopt;
}

bool hidesBorder(const QString &value)
{
    // A substring test, so any value mentioning none or hidden, even among other words, hides the
    // border.
    return value.contains(u"none") || value.contains(u"hidden");
}

// One to four values in the CSS shorthand order: top, right, bottom, left.
void assignFourSides(
    const QList<double> &values, double &top, double &right, double &bottom, double &left)
{
    // Five or more values take the first four and ignore the rest.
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
    // Each token is read alone and unreadable ones are skipped, which shifts the count. So margin:
    // auto 2em gives a single length and sets all four sides to 2em.
    QList<double> sides;
    for (const QString &token : Css::splitValue(value)) {
        if (const std::optional<double> length = boundedLength(token, lengths))
            sides.append(*length);
    }
    assignFourSides(sides, top, right, bottom, left);
}

// Works like applyFourSides, but reads each token as a border side; only tokens with a finite
// width count.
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
    // Width and colour are applied independently. A value with only a colour changes no width, and
    // one with only a width keeps the colour.
    const Css::BorderSide border = Css::parseBorderSide(value, lengths);
    if (const std::optional<double> width = boundedWidth(border)) {
        if (side)
            *side = *width;
        else
            box.borderTop = box.borderRight = box.borderBottom = box.borderLeft = *width;
    }
    // The -width properties pass takeColor false, so any colour in their value is ignored.
    if (takeColor && border.color.isValid())
        box.borderColor = border.color;
}

// An unreadable colour leaves the previous border colour. There is one border colour for all four
// sides.
void applyBorderColor(BoxStyle &box, const QString &value)
{
    const QColor color = Css::parseColor(value);
    if (color.isValid())
        box.borderColor = color;
}

// The target stays as it was when the value reads as no length.
void applyLength(double &target, const QString &value, const Css::LengthContext &lengths)
{
    if (const std::optional<double> length = boundedLength(value, lengths))
        target = *length;
}

// Property names that only match by their shape: the per-side colour and
// style names.
void applyBorderPattern(const QString &name, const QString &value, BoxStyle &box)
{
    // Reached only for names missing from propertyTable. So border-color and border-style
    // themselves never get here, while names such as border-top-color do.
    if (!name.startsWith(u"border-"))
        return;
    // A per-side colour name sets the one shared border colour, like border-color.
    if (name.endsWith(u"-color")) {
        applyBorderColor(box, value);
    } else if (name.endsWith(u"-style")) {
        if (!hidesBorder(value))
            return;
        // Only a hiding style changes anything, and it sets that side's width to 0. Any other
        // border-...-style name zeroes all four sides.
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
    // Each border Property returns true even when its value changes nothing, so the caller tries
    // no other handler.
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
    // Text properties go to the inherited TextStyle, so they carry into the element's descendants.
    switch (property) {
    case Property::FontFamily:
        style.fontFamilies = Css::splitCommaList(value);
        return true;
    case Property::FontSize:
        if (const std::optional<double> size = fontSizeValue(value, lengths, baseFontSize)) {
            // The size is bounded here, and em moves with it. Declarations later in the same list,
            // such as a margin in em, then use the new size; earlier ones already used the old
            // one.
            style.fontSize = boundedFontSize(*size);
            lengths.em = style.fontSize;
        }
        return true;
    case Property::FontWeight: {
        // bolder and lighter become a fixed 700 and 400, not a step from the inherited weight. A
        // number outside 100 to 900, or one that is not a whole number, leaves the weight.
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
        // Any other value, including normal or an unreadable one, turns italic off. font-variant
        // does the same for small caps, and text-transform falls back to no transform.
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
        // Each line is tested by substring. So none clears all three lines, and underline overline
        // sets both.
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
        // An unknown value keeps the inherited alignment.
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
        // An unreadable or non-positive value keeps the inherited line height.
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
    // Any property not named here goes on to the border handler.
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
    // A colour with alpha 0 does not set the target. Only the words none and transparent clear it,
    // so an image-only background or a fully transparent rgba value leaves the inherited
    // background.
    const QColor color = Css::parseColor(value);
    if (color.isValid() && color.alpha() > 0) {
        target = color;
        return;
    }
    const QString trimmed = value.trimmed();
    if (trimmed == u"none" || trimmed == u"transparent")
        target = QColor();
}

} // namespace

// NaN becomes the smallest size, because std::clamp would return NaN unchanged. Infinities clamp
// to the bounds.
double boundedFontSize(double size)
{
    if (std::isnan(size))
        return kMinFontSize;
    return std::clamp(size, kMinFontSize, kMaxFontSize);
}

Css::LengthContext lengthContext(double fontSize, const ParseParams &params)
{
    Css::LengthContext lengths;
    lengths.em = fontSize;
    lengths.rem = params.baseFontSize;
    lengths.percentBase = params.percentBase;
    // px lengths scale with the book's base size, so a base twice kParseBaseFontSize doubles every
    // px length. em is the element's current size and rem the base size.
    lengths.pxScale = params.baseFontSize / kParseBaseFontSize;
    return lengths;
}

// Declarations apply in list order, so a later one overwrites an earlier one with the same target.
// The text, paragraph and box handlers are tried in turn until one claims the property. A
// background goes to the box for a block and to the text style otherwise.
void applyDeclarations(const QList<Css::Declaration> &declarations, StyleContext &context,
    BoxStyle &box, const ParseParams &parseParams, bool isBlock)
{
    TextStyle &style = context.style;
    // Built from the inherited font size. A font-size declaration moves its em for the
    // declarations after it.
    Css::LengthContext lengths = lengthContext(style.fontSize, parseParams);
    const QHash<QString, Property> &properties = propertyTable();

    for (const Css::Declaration &declaration : declarations) {
        const QString &value = declaration.value;
        const auto found = properties.constFind(declaration.property);
        if (found == properties.constEnd()) {
            // An unknown name is tried only as a per-side border colour or style; any other
            // unknown property is ignored.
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

} // namespace HtmlBlockParser
