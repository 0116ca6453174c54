/*
 * Reads the property values the parser keeps as text: lengths into pixels through a LengthContext,
 * colours into QColor, border shorthands into a BorderSide, and lists into items. parseBorderSide
 * builds on the others: it splits with splitValue and tries each item as a keyword, a style word,
 * a length and then a colour. Colour functions pass through splitColorFunction, colorArguments and
 * colorComponent; other colours go to the hex reader, then to QColor::fromString. Each reader
 * returns an empty or invalid result for text it cannot read.
 */
#include "CssValues.h"

#include "CssText.h"

#include <algorithm>
#include <cmath>

// Values are untrusted text too: hand-written single passes, no patterns.

namespace Css {
namespace {

using namespace Css::Text;

double clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

// A colour function argument: "50%" is half of scale, anything else its
// number, and what is no finite number counts as 0.
double colorComponent(QStringView part, double scale)
{
    // Example: "50%" is 127.5 with scale 255 and 0.5 with scale 1, while "abc" is 0.
    if (part.endsWith(u'%'))
        return finiteNumber(part.chopped(1)).value_or(0.0) / 100.0 * scale;
    return finiteNumber(part).value_or(0.0);
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// "#rgba" and "#rrggbbaa" as CSS reads them (alpha last); nothing otherwise.
std::optional<QColor> hexWithAlpha(QStringView t)
{
    if (!t.startsWith(u'#') || (t.size() != 5 && t.size() != 9))
        return std::nullopt;
    const QStringView digits = t.mid(1);
    // Four digits give one digit per channel, and eight digits give two.
    const int width = digits.size() == 4 ? 1 : 2;
    int channel[4];
    for (int i = 0; i < 4; ++i) {
        int value = 0;
        for (int j = 0; j < width; ++j) {
            const int h = hexValue(digits[i * width + j]);
            if (h < 0)
                return std::nullopt;
            value = value * 16 + h;
        }
        // A single digit stands for itself repeated, so f reads as ff, 15 * 17 = 255. Example:
        // "#f80c" gives 255, 136, 0 and alpha 204.
        channel[i] = width == 1 ? value * 17 : value;
    }
    return QColor(channel[0], channel[1], channel[2], channel[3]);
}

// The pieces of a colour function call "name(args)" with no ")" inside.
bool splitColorFunction(QStringView t, QStringView &name, QStringView &args)
{
    static constexpr QStringView kNames[] = {u"rgba", u"rgb", u"hsla", u"hsl"};
    for (QStringView n : kNames) {
        // Expects lower-case text, which parseColor passes. "(" must follow the name and ")" must
        // come last; "rgb()" passes here and fails later on its argument count.
        if (t.size() > n.size() + 1 && t.startsWith(n) && t[n.size()] == u'(' && t.endsWith(u')')) {
            args = t.mid(n.size() + 1, t.size() - n.size() - 2);
            // A ")" inside, as in a nested call, rejects the whole call rather than reading part
            // of it.
            if (args.contains(u')'))
                return false;
            name = n;
            return true;
        }
    }
    return false;
}

QList<QStringView> colorArguments(QStringView args)
{
    QList<QStringView> parts;
    qsizetype start = -1;
    // i runs one past the end so the last argument is flushed, and runs of separators give no
    // empty parts. Example: "1, 2 ,3 / 0.5" gives 1, 2, 3 and 0.5.
    for (qsizetype i = 0; i <= args.size(); ++i) {
        const bool sep
            = i == args.size() || isAsciiSpace(args[i]) || args[i] == u',' || args[i] == u'/';
        if (sep) {
            if (start >= 0)
                parts.append(args.mid(start, i - start));
            start = -1;
        } else if (start < 0) {
            start = i;
        }
    }
    return parts;
}

} // namespace

std::optional<double> parseLength(QStringView value, const LengthContext &context)
{
    const QString t = value.trimmed().toString().toLower();
    if (t.isEmpty())
        return std::nullopt;

    // [+-]? (digits [. digits] | . digits) then a unit of a-z or %.
    qsizetype pos = 0;
    if (t[pos] == u'+' || t[pos] == u'-')
        ++pos;
    const qsizetype intStart = pos;
    while (pos < t.size() && isAsciiDigit(t[pos]))
        ++pos;
    const bool hasInt = pos > intStart;
    if (pos < t.size() && t[pos] == u'.') {
        ++pos;
        const qsizetype fracStart = pos;
        while (pos < t.size() && isAsciiDigit(t[pos]))
            ++pos;
        if (!hasInt && pos == fracStart)
            return std::nullopt;
    } else if (!hasInt) {
        return std::nullopt;
    }
    const qsizetype numberEnd = pos;
    // Exponents are not read: in "1e3px" the unit scan stops at "3", so the value is rejected.
    while (pos < t.size() && ((t[pos] >= u'a' && t[pos] <= u'z') || t[pos] == u'%'))
        ++pos;
    if (pos != t.size())
        return std::nullopt;

    // Only the number part is converted, and finiteNumber also rejects digit strings longer than
    // kMaxNumberLength.
    const std::optional<double> number = finiteNumber(QStringView(t).left(numberEnd));
    if (!number)
        return std::nullopt;
    const double n = *number;
    const QStringView unit = QStringView(t).mid(numberEnd);

    double px;
    // A bare number counts as px. Example: with pxScale 1, "12pt" is 16 px and "1in" is 96 px;
    // "50%" with a percentBase of 300 is 150.
    if (unit.isEmpty() || unit == u"px")
        px = n * context.pxScale;
    else if (unit == u"em")
        px = n * context.em;
    else if (unit == u"ex" || unit == u"ch")
        px = n * context.em * 0.5;
    else if (unit == u"rem")
        px = n * context.rem;
    else if (unit == u"%")
        px = context.percentBase * n / 100.0;
    else if (unit == u"pt")
        px = n * 4.0 / 3.0 * context.pxScale;
    else if (unit == u"pc")
        px = n * 16.0 * context.pxScale;
    else if (unit == u"in")
        px = n * 96.0 * context.pxScale;
    else if (unit == u"cm")
        px = n * 96.0 / 2.54 * context.pxScale;
    else if (unit == u"mm")
        px = n * 96.0 / 25.4 * context.pxScale;
    else
        return std::nullopt;
    // A finite number can still overflow once it is scaled, for example a long digit string times
    // a large em.
    if (!qIsFinite(px))
        return std::nullopt;
    return px;
}

QColor parseColor(QStringView value)
{
    const QString lowered = value.trimmed().toString().toLower();
    const QStringView t(lowered);
    // These keywords give an invalid colour, as does any text that no reader below accepts.
    if (t.isEmpty() || t == u"inherit" || t == u"initial" || t == u"unset" || t == u"currentcolor")
        return {};
    if (t == u"transparent")
        return QColor(Qt::transparent);

    QStringView name;
    QStringView args;
    if (splitColorFunction(t, name, args)) {
        const QList<QStringView> parts = colorArguments(args);
        // With three or more arguments, the fourth is alpha and any after it are ignored.
        if (parts.size() < 3)
            return {};
        double alpha = 1.0;
        if (parts.size() > 3)
            alpha = colorComponent(parts[3], 1.0);
        QColor color;
        if (name.startsWith(u"rgb")) {
            // Each channel is scaled to 0..1 and clamped: rgb(300, 50%, 0) gives 1, 0.5 and 0.
            color = QColor::fromRgbF(float(clamp01(colorComponent(parts[0], 255.0) / 255.0)),
                float(clamp01(colorComponent(parts[1], 255.0) / 255.0)),
                float(clamp01(colorComponent(parts[2], 255.0) / 255.0)));
        } else {
            // The hue is a plain number of degrees wrapped into 0..1, and a hue written with a
            // unit reads as 0. Example: -90 gives -0.25, then 0.75.
            double hue = std::fmod(finiteNumber(parts[0]).value_or(0.0), 360.0) / 360.0;
            if (hue < 0)
                hue += 1.0;
            // Saturation and lightness read "%" against 1, and a bare 50 clamps to 1.
            color = QColor::fromHslF(float(std::min(hue, 1.0)),
                float(clamp01(colorComponent(parts[1], 1.0))),
                float(clamp01(colorComponent(parts[2], 1.0))));
        }
        color.setAlphaF(float(clamp01(alpha)));
        return color;
    }

    // The four- and eight-digit forms are read here first, so the eight-digit form keeps alpha
    // last. Names and other hex forms go to QColor::fromString, which returns an invalid colour
    // for text it cannot read.
    if (const std::optional<QColor> rgba = hexWithAlpha(t))
        return *rgba;
    return QColor::fromString(t);
}

BorderSide parseBorderSide(QStringView value, const LengthContext &context)
{
    static constexpr QStringView kStyles[]
        = {u"solid", u"dotted", u"dashed", u"double", u"groove", u"ridge", u"inset", u"outset"};
    BorderSide side;
    bool styleSeen = false;
    // splitValue keeps a call such as rgb(0, 0, 0) in one item. A later width or colour replaces
    // an earlier one, and an item that matches nothing is ignored.
    for (const QString &item : splitValue(value)) {
        const QString part = item.trimmed().toLower();
        if (part.isEmpty())
            continue;
        if (part == u"none" || part == u"hidden") {
            side.width = 0.0;
        } else if (part == u"thin") {
            side.width = 1.0 * context.pxScale;
        } else if (part == u"medium") {
            side.width = 3.0 * context.pxScale;
        } else if (part == u"thick") {
            side.width = 5.0 * context.pxScale;
        } else if (std::find(std::begin(kStyles), std::end(kStyles), QStringView(part))
            != std::end(kStyles)) {
            // The side records only that a style word appeared, not which one.
            styleSeen = true;
        } else if (const std::optional<double> length = parseLength(part, context)) {
            side.width = *length;
        } else if (const QColor color = parseColor(part); color.isValid()) {
            side.color = color;
        }
    }
    // Checked after the loop, so the width may come before or after the style word; the fallback
    // is the medium width, 3 px times pxScale.
    if (styleSeen && !side.width)
        side.width = 3.0 * context.pxScale;
    return side;
}

QStringList splitValue(QStringView value)
{
    QStringList items;
    int depth = 0;
    qsizetype start = 0;
    // i runs one past the end to flush the last item. Only white space outside parentheses splits,
    // and a stray ")" cannot push depth below zero. Example: "1px solid rgb(0, 0, 0)" gives three
    // items.
    for (qsizetype i = 0; i <= value.size(); ++i) {
        const bool end = i == value.size();
        if (!end) {
            const QChar c = value[i];
            if (c == u'(')
                ++depth;
            else if (c == u')')
                depth = std::max(0, depth - 1);
            if (!(c.isSpace() && depth == 0))
                continue;
        }
        // Runs of white space give no empty items.
        if (i > start)
            items.append(value.mid(start, i - start).toString());
        start = i + 1;
    }
    return items;
}

QStringList splitCommaList(QStringView value)
{
    QStringList items;
    // Each piece is trimmed and loses one pair of matching quotes, and empty pieces are dropped.
    // Example: "'Times New Roman', serif" gives Times New Roman and serif.
    for (QStringView part : value.split(u',')) {
        const QString item = unquote(part.toString());
        if (!item.isEmpty())
            items.append(item);
    }
    return items;
}

} // namespace Css
