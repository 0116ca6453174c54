#pragma once

// Style application, the step of the markup walk that reads CSS: an
// element's declarations, in cascade order, set its inherited style context
// and its box. Sizes are bounded here, so the tag defaults that scale a
// font size share the same limits.

#include "CssParser.h"
#include "CssValues.h"
#include "DocumentModel.h"
#include "StyleContext.h"

#include <QList>

namespace HtmlBlockParser {

// Applies the declarations one by one, a later one overriding an earlier
// one; isBlock decides whether a background goes to the box or to the text.
// Unknown properties and unreadable values change nothing.
void applyDeclarations(const QList<Css::Declaration> &declarations, StyleContext &context,
    BoxStyle &box, const ParseParams &parseParams, bool isBlock);

// Lengths of an element whose font size is fontSize: em that size, rem the
// base size, px scaled with the base size.
Css::LengthContext lengthContext(double fontSize, const ParseParams &params);

// size within what a reader could use; NaN gives the smallest size.
double boundedFontSize(double size);

} // namespace HtmlBlockParser
