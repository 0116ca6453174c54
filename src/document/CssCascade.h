#pragma once

// Matching the rules of a parsed style sheet against QDom elements, and the
// cascade that orders the declarations that apply to one element.

#include "CssParser.h"

#include <QDomElement>
#include <QList>

namespace Css {

// Whether the selector matches the element within its ancestors.
bool matches(const Selector &selector, const QDomElement &element);

// The declarations that apply to the element, in the order to apply them:
// matching rules by specificity then order, the "style" attribute, then the
// !important ones of both in the same order.
QList<Declaration> cascade(const StyleSheet &sheet, const QDomElement &element);

} // namespace Css
