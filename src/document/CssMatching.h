#pragma once

// Matching selectors against QDom elements: what is read of an element, and
// whether a selector matches it within its ancestors. The cascade matches
// the rules of whole sheets the same way (CssCascade.h).

#include "CssRules.h"

#include <QDomElement>
#include <QString>

namespace Css {

// What the cascade reads of an element besides its place in the tree: its
// local name in lower case, and its "id", "class" and "style" attributes.
struct ElementAttributes
{
    QString name;
    QString id;
    QString classText;
    QString style;
};

ElementAttributes attributesOf(const QDomElement &element);

// Whether the selector matches the element within its ancestors.
bool matches(const Selector &selector, const QDomElement &element);

} // namespace Css
