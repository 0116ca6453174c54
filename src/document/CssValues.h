#pragma once

// Property values of the CSS subset read into numbers: lengths in px, colours,
// one side of a border shorthand, and value lists. Pure functions: a value
// they cannot read gives an empty result, and the caller decides what that
// means for its property.

#include "DocumentModel.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace Css {

// Bases a length is resolved against, all in px.
struct LengthContext
{
    double em = kParseBaseFontSize; // em, ex, ch
    double rem = kParseBaseFontSize; // rem
    double percentBase = 600.0; // what 100% stands for
    double pxScale = 1.0; // px, unitless numbers and absolute units
};

struct BorderSide
{
    std::optional<double> width; // px; unset when the value gave none
    QColor color; // invalid when the value gave none
};

// The length in px, or nothing (keywords, calc, exponents, unknown units,
// numbers that are not finite).
std::optional<double> parseLength(QStringView value, const LengthContext &context);

// Invalid when the value names no colour. "#RGBA" and "#RRGGBBAA" carry the
// alpha last.
QColor parseColor(QStringView value);

BorderSide parseBorderSide(QStringView value, const LengthContext &context);

// The value cut at white space outside parentheses; empty items dropped.
QStringList splitValue(QStringView value);

// The value cut at commas, each item trimmed and unquoted; empty items dropped.
QStringList splitCommaList(QStringView value);

} // namespace Css
