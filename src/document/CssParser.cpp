#include "CssParser.h"

#include "CssRuleIndex.h"

#include <QtNumeric>

#include <algorithm>
#include <cmath>

// Book style sheets are untrusted text, so every scan here is a hand-written
// single pass: no backtracking pattern, and no search that restarts from
// every position of a long run without the thing it looks for.

namespace Css {
namespace {

// The white space of the \s class: ASCII only.
bool isAsciiSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || (u >= u'\t' && u <= u'\r');
}

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

bool isAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

bool isHighLetterOrNumber(QChar c)
{
    return c.unicode() >= 128 && c.isLetterOrNumber();
}

QString unquote(const QString &text)
{
    const QString t = text.trimmed();
    if (t.size() > 1 && (t.front() == u'"' || t.front() == u'\'') && t.back() == t.front())
        return t.mid(1, t.size() - 2);
    return t;
}

// A number read with QString::toDouble; infinities, NaN and overflowing
// digit strings are not numbers.
std::optional<double> finiteNumber(QStringView text)
{
    bool ok = false;
    const double n = text.toDouble(&ok);
    if (!ok || !qIsFinite(n))
        return std::nullopt;
    return n;
}

// Finds the next position at or after a moving start where one of a few
// characters occurs. Starts only move forward, so remembering the last answer
// keeps a whole walk linear even when the characters are rare.
class ForwardFinder
{
public:
    ForwardFinder(QStringView text, QStringView chars) : m_text(text), m_chars(chars) { }

    qsizetype next(qsizetype from)
    {
        if (m_found == -1 && m_from >= 0 && m_from <= from)
            return -1;
        if (m_found >= from && m_from <= from)
            return m_found;
        m_from = from;
        m_found = -1;
        for (qsizetype i = from; i < m_text.size(); ++i) {
            if (m_chars.contains(m_text[i])) {
                m_found = i;
                break;
            }
        }
        return m_found;
    }

private:
    QStringView m_text;
    QStringView m_chars;
    qsizetype m_from = -1;
    qsizetype m_found = -1;
};

QString removeComments(const QString &text)
{
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype open = text.indexOf(u"/*", pos);
        if (open < 0) {
            out += QStringView(text).mid(pos);
            break;
        }
        out += QStringView(text).mid(pos, open - pos);
        const qsizetype close = text.indexOf(u"*/", open + 2);
        if (close < 0)
            break;
        pos = close + 2;
    }
    return out;
}

// The "}" that closes the block opened at `open`, or -1. Quoted strings are
// skipped; there are no escapes.
qsizetype closingBrace(QStringView text, qsizetype open)
{
    int depth = 0;
    for (qsizetype i = open; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'"' || c == u'\'') {
            const qsizetype end = text.indexOf(c, i + 1);
            if (end < 0)
                return -1;
            i = end;
        } else if (c == u'{') {
            ++depth;
        } else if (c == u'}') {
            if (--depth == 0)
                return i;
        }
    }
    return -1;
}

// Scans the url(...) forms of a value the way the pattern
// url\(\s*(['"]?)([^'")]+)\1\s*\) would find its first match, in one pass.
QString firstUrl(QStringView value)
{
    ForwardFinder stops(value, u"'\")");
    qsizetype from = 0;
    while (true) {
        const qsizetype at = value.indexOf(u"url(", from);
        if (at < 0)
            return {};
        from = at + 1;
        const qsizetype start = at + 4;
        qsizetype p = start;
        while (p < value.size() && isAsciiSpace(value[p]))
            ++p;
        if (p >= value.size())
            return {};
        const QChar first = value[p];
        if (first == u'"' || first == u'\'') {
            const qsizetype end = stops.next(p + 1);
            if (end <= p + 1 || value[end] != first)
                continue;
            qsizetype q = end + 1;
            while (q < value.size() && isAsciiSpace(value[q]))
                ++q;
            if (q < value.size() && value[q] == u')')
                return value.mid(p + 1, end - p - 1).trimmed().toString();
            continue;
        }
        // Unquoted: the address runs to the first quote or ")"; only a ")"
        // closes it, and the spaces before it may form the address.
        const qsizetype end = stops.next(start);
        if (end > start && value[end] == u')')
            return value.mid(start, end - start).trimmed().toString();
    }
}

// Where a trailing "!important" (any case, spaces allowed) starts, or -1.
qsizetype importantMarker(QStringView value)
{
    static constexpr QStringView kWord = u"important";
    qsizetype end = value.size();
    while (end > 0 && isAsciiSpace(value[end - 1]))
        --end;
    if (end < kWord.size())
        return -1;
    const qsizetype wordStart = end - kWord.size();
    if (value.mid(wordStart, kWord.size()).compare(kWord, Qt::CaseInsensitive) != 0)
        return -1;
    qsizetype bang = wordStart;
    while (bang > 0 && isAsciiSpace(value[bang - 1]))
        --bang;
    if (bang == 0 || value[bang - 1] != u'!')
        return -1;
    return bang - 1;
}

FontFace readFontFace(QStringView body)
{
    FontFace face;
    for (const Declaration &d : parseDeclarations(body)) {
        if (d.property == u"font-family")
            face.family = unquote(d.value);
        else if (d.property == u"src" && face.src.isEmpty())
            face.src = firstUrl(d.value);
        else if (d.property == u"font-weight")
            face.weight = d.value;
        else if (d.property == u"font-style")
            face.style = d.value;
    }
    return face;
}

void addStyleRule(StyleSheet &sheet, QStringView selectorText, QStringView body)
{
    const QList<Declaration> declarations = parseDeclarations(body);
    if (declarations.isEmpty())
        return;
    for (QStringView part : selectorText.split(u',')) {
        std::optional<Selector> selector = parseSelector(part);
        if (!selector)
            continue;
        Rule rule;
        rule.selector = std::move(*selector);
        rule.declarations = declarations;
        rule.order = int(sheet.rules.size());
        sheet.rules.append(std::move(rule));
    }
}

bool isNameChar(QChar c)
{
    return isAsciiLetter(c) || isAsciiDigit(c) || c == u'*' || c == u'-' || c == u'_' || c == u'|'
        || isHighLetterOrNumber(c);
}

bool isIdentChar(QChar c)
{
    return isAsciiLetter(c) || isAsciiDigit(c) || c == u'-' || c == u'_' || isHighLetterOrNumber(c);
}

std::optional<Compound> parseCompound(QStringView part)
{
    Compound compound;
    qsizetype pos = 0;
    while (pos < part.size() && isNameChar(part[pos]))
        ++pos;
    QString name = part.left(pos).toString().toLower();
    const qsizetype bar = name.indexOf(u'|');
    if (bar >= 0)
        name = name.mid(bar + 1);
    if (name != u"*")
        compound.element = name;

    while (pos < part.size()) {
        const QChar marker = part[pos];
        if (marker != u'#' && marker != u'.')
            return std::nullopt;
        const qsizetype start = ++pos;
        while (pos < part.size() && isIdentChar(part[pos]))
            ++pos;
        if (pos == start)
            return std::nullopt;
        const QString ident = part.mid(start, pos - start).toString();
        if (marker == u'#')
            compound.id = ident;
        else
            compound.classes.append(ident);
    }
    return compound;
}

int specificityOf(const Compound &c)
{
    return (c.id.isEmpty() ? 0 : 100) + 10 * int(c.classes.size()) + (c.element.isEmpty() ? 0 : 1);
}

double clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

// A colour function argument: "50%" is half of scale, anything else its
// number, and what is no finite number counts as 0.
double colorComponent(QStringView part, double scale)
{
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
        channel[i] = width == 1 ? value * 17 : value;
    }
    return QColor(channel[0], channel[1], channel[2], channel[3]);
}

// The pieces of a colour function call "name(args)" with no ")" inside.
bool splitColorFunction(QStringView t, QStringView &name, QStringView &args)
{
    static constexpr QStringView kNames[] = {u"rgba", u"rgb", u"hsla", u"hsl"};
    for (QStringView n : kNames) {
        if (t.size() > n.size() + 1 && t.startsWith(n) && t[n.size()] == u'(' && t.endsWith(u')')) {
            args = t.mid(n.size() + 1, t.size() - n.size() - 2);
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

StyleSheet StyleSheet::parse(const QString &source)
{
    StyleSheet sheet;
    const QString cleaned = removeComments(source);
    const QStringView text(cleaned);
    ForwardFinder braces(text, u"{");
    ForwardFinder semicolons(text, u";");

    qsizetype pos = 0;
    while (true) {
        while (pos < text.size() && text[pos].isSpace())
            ++pos;
        if (pos >= text.size())
            break;

        const qsizetype open = braces.next(pos);
        const bool atRule = text[pos] == u'@';
        if (atRule) {
            // A ";" before any "{" ends a statement such as @import.
            const qsizetype semicolon = semicolons.next(pos);
            if (semicolon >= 0 && (open < 0 || semicolon < open)) {
                pos = semicolon + 1;
                continue;
            }
        }
        if (open < 0)
            break;
        const qsizetype close = closingBrace(text, open);
        if (close < 0)
            break;
        const QStringView prelude = text.mid(pos, open - pos);
        const QStringView body = text.mid(open + 1, close - open - 1);
        if (!atRule) {
            addStyleRule(sheet, prelude, body);
        } else if (prelude.mid(1).trimmed().toString().toLower() == u"font-face") {
            FontFace face = readFontFace(body);
            if (!face.family.isEmpty() && !face.src.isEmpty())
                sheet.fontFaces.append(std::move(face));
        }
        pos = close + 1;
    }
    sheet.ruleIndex = buildRuleIndex(sheet.rules);
    return sheet;
}

void StyleSheet::append(const StyleSheet &other)
{
    const int shift = int(rules.size());
    rules.reserve(rules.size() + other.rules.size());
    for (Rule rule : other.rules) {
        rule.order += shift;
        rules.append(std::move(rule));
    }
    fontFaces.append(other.fontFaces);
    ruleIndex = buildRuleIndex(rules);
}

QList<Declaration> parseDeclarations(QStringView text)
{
    QList<Declaration> declarations;
    auto addPiece = [&declarations](QStringView piece) {
        piece = piece.trimmed();
        const qsizetype colon = piece.indexOf(u':');
        if (colon <= 0)
            return;
        Declaration d;
        d.property = piece.left(colon).trimmed().toString().toLower();
        QStringView value = piece.mid(colon + 1).trimmed();
        const qsizetype marker = importantMarker(value);
        if (marker >= 0) {
            d.important = true;
            value = value.left(marker).trimmed();
        }
        d.value = value.toString();
        if (!d.property.isEmpty() && !d.value.isEmpty())
            declarations.append(std::move(d));
    };

    qsizetype start = 0;
    int depth = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'"' || c == u'\'') {
            const qsizetype end = text.indexOf(c, i + 1);
            if (end < 0)
                break;
            i = end;
        } else if (c == u'(') {
            ++depth;
        } else if (c == u')') {
            depth = std::max(0, depth - 1);
        } else if (c == u';' && depth == 0) {
            addPiece(text.mid(start, i - start));
            start = i + 1;
        }
    }
    addPiece(text.mid(start));
    return declarations;
}

std::optional<Selector> parseSelector(QStringView text)
{
    const QString trimmed = text.trimmed().toString();
    if (trimmed.isEmpty())
        return std::nullopt;
    for (QChar c : trimmed) {
        if (c == u':' || c == u'[' || c == u'+' || c == u'~')
            return std::nullopt;
    }

    Selector selector;
    QChar pending = u' ';
    qsizetype pos = 0;
    const qsizetype size = trimmed.size();
    while (pos < size) {
        if (isAsciiSpace(trimmed[pos])) {
            ++pos;
            continue;
        }
        if (trimmed[pos] == u'>') {
            if (selector.compounds.isEmpty())
                return std::nullopt;
            pending = u'>';
            ++pos;
            continue;
        }
        const qsizetype start = pos;
        while (pos < size && !isAsciiSpace(trimmed[pos]) && trimmed[pos] != u'>')
            ++pos;
        std::optional<Compound> compound
            = parseCompound(QStringView(trimmed).mid(start, pos - start));
        if (!compound)
            return std::nullopt;
        if (!selector.compounds.isEmpty())
            selector.combinators.append(pending);
        selector.specificity += specificityOf(*compound);
        selector.compounds.append(std::move(*compound));
        pending = u' ';
    }
    if (selector.compounds.isEmpty() || pending == u'>')
        return std::nullopt;
    return selector;
}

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
    while (pos < t.size() && ((t[pos] >= u'a' && t[pos] <= u'z') || t[pos] == u'%'))
        ++pos;
    if (pos != t.size())
        return std::nullopt;

    const std::optional<double> number = finiteNumber(QStringView(t).left(numberEnd));
    if (!number)
        return std::nullopt;
    const double n = *number;
    const QStringView unit = QStringView(t).mid(numberEnd);

    double px;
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
    if (!qIsFinite(px))
        return std::nullopt;
    return px;
}

QColor parseColor(QStringView value)
{
    const QString lowered = value.trimmed().toString().toLower();
    const QStringView t(lowered);
    if (t.isEmpty() || t == u"inherit" || t == u"initial" || t == u"unset" || t == u"currentcolor")
        return {};
    if (t == u"transparent")
        return QColor(Qt::transparent);

    QStringView name;
    QStringView args;
    if (splitColorFunction(t, name, args)) {
        const QList<QStringView> parts = colorArguments(args);
        if (parts.size() < 3)
            return {};
        double alpha = 1.0;
        if (parts.size() > 3)
            alpha = colorComponent(parts[3], 1.0);
        QColor color;
        if (name.startsWith(u"rgb")) {
            color = QColor::fromRgbF(float(clamp01(colorComponent(parts[0], 255.0) / 255.0)),
                float(clamp01(colorComponent(parts[1], 255.0) / 255.0)),
                float(clamp01(colorComponent(parts[2], 255.0) / 255.0)));
        } else {
            double hue = std::fmod(finiteNumber(parts[0]).value_or(0.0), 360.0) / 360.0;
            if (hue < 0)
                hue += 1.0;
            color = QColor::fromHslF(float(std::min(hue, 1.0)),
                float(clamp01(colorComponent(parts[1], 1.0))),
                float(clamp01(colorComponent(parts[2], 1.0))));
        }
        color.setAlphaF(float(clamp01(alpha)));
        return color;
    }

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
            styleSeen = true;
        } else if (const std::optional<double> length = parseLength(part, context)) {
            side.width = *length;
        } else if (const QColor color = parseColor(part); color.isValid()) {
            side.color = color;
        }
    }
    if (styleSeen && !side.width)
        side.width = 3.0 * context.pxScale;
    return side;
}

QStringList splitValue(QStringView value)
{
    QStringList items;
    int depth = 0;
    qsizetype start = 0;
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
        if (i > start)
            items.append(value.mid(start, i - start).toString());
        start = i + 1;
    }
    return items;
}

QStringList splitCommaList(QStringView value)
{
    QStringList items;
    for (QStringView part : value.split(u',')) {
        const QString item = unquote(part.toString());
        if (!item.isEmpty())
            items.append(item);
    }
    return items;
}

} // namespace Css
