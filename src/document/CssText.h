#pragma once

// Internal to the Css engine: the character classes and small readers that
// the style-sheet parser and the value parsers share.

#include <QChar>
#include <QString>
#include <QStringView>
#include <QtNumeric>

#include <optional>

namespace Css::Text {

// The white space of the \s class: ASCII only.
inline bool isAsciiSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || (u >= u'\t' && u <= u'\r');
}

inline bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

inline bool isAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

inline bool isHighLetterOrNumber(QChar c)
{
    return c.unicode() >= 128 && c.isLetterOrNumber();
}

inline QString unquote(const QString &text)
{
    const QString t = text.trimmed();
    if (t.size() > 1 && (t.front() == u'"' || t.front() == u'\'') && t.back() == t.front())
        return t.mid(1, t.size() - 2);
    return t;
}

// Longer than any number a style sheet writes. Reading a longer digit
// string costs a hundred times what scanning it does, for every element it
// styles, so it is dropped like any value the subset cannot read.
inline constexpr qsizetype kMaxNumberLength = 64;

// A number read with QString::toDouble; infinities, NaN, overflowing digit
// strings and ones past kMaxNumberLength are not numbers.
inline std::optional<double> finiteNumber(QStringView text)
{
    if (text.size() > kMaxNumberLength)
        return std::nullopt;
    bool ok = false;
    const double n = text.toDouble(&ok);
    if (!ok || !qIsFinite(n))
        return std::nullopt;
    return n;
}

} // namespace Css::Text
