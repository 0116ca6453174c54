#pragma once

// Matching the rules of a parsed style sheet against QDom elements, and the
// cascade that orders the declarations that apply to one element.

#include "CssParser.h"

#include <QDomElement>
#include <QList>

#include <memory>

namespace Css {

// Whether the selector matches the element within its ancestors.
bool matches(const Selector &selector, const QDomElement &element);

class AncestorPath;

// The cascade of one document's elements, styled in document order, within
// an allowance of work that grows with the elements it styles. Ordinary
// sheets spend a small part of it; a hostile one (thousands of rules every
// element must test, long selectors over deep markup, rules of hundreds of
// declarations that all apply) spends it, and from then on the document's
// elements keep only their "style" attributes. So however a sheet is made,
// styling a document costs at most a fixed multiple of walking it.
class Cascade
{
public:
    // In units of about one compound tested against one element. An
    // element's declarations cost more each, since they are applied too.
    static constexpr qint64 kBaseWork = qint64(1) << 24;
    static constexpr qint64 kWorkPerElement = 2048;
    static constexpr qint64 kDeclarationCost = 8;

    explicit Cascade(const StyleSheet &sheet);
    ~Cascade();

    // The declarations that apply to the element, in the order to apply
    // them: matching rules by specificity then order, the "style" attribute,
    // then the !important ones of both in the same order.
    QList<Declaration> declarations(const QDomElement &element);

    // Whether the allowance ran out; the sheet's rules are then not applied.
    bool spent() const { return m_spent; }

private:
    const StyleSheet &m_sheet;
    std::unique_ptr<AncestorPath> m_path;
    qint64 m_work = 0;
    qint64 m_allowance = kBaseWork;
    bool m_spent = false;
};

// One element's declarations, as a fresh Cascade gives them.
QList<Declaration> cascade(const StyleSheet &sheet, const QDomElement &element);

} // namespace Css
