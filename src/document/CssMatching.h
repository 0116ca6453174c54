#pragma once

// Matching selectors against QDom elements: what is read of an element, and
// whether a selector matches it within its ancestors. The cascade matches
// the rules of whole sheets the same way (CssCascade.h).

#include "CssRules.h"

#include <QDomElement>
#include <QString>

namespace Css {

// The element's tag without a namespace prefix, in lower case.
QString localName(const QDomElement &element);

// What the cascade reads of an element besides its place in the tree, as
// written: its local name, and its "id", "class" and "style" attributes.
// Matching reads its MatchProfile from these.
struct CascadeAttributes
{
    QString name;
    QString id;
    QString classText;
    QString style;
};

CascadeAttributes attributesOf(const QDomElement &element);
// The same, with the element's local name read already. Without sheets
// only the "style" attribute is read: ids and classes select nothing then.
CascadeAttributes attributesOf(const QDomElement &element, QString name, bool withSheets);

// Whether the selector matches the element within its ancestors.
bool matches(const Selector &selector, const QDomElement &element);

} // namespace Css
