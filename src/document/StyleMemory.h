#pragma once

// The style memory of the markup walk: the contexts the open elements pass
// on, and the styles worked out for elements, kept so that an element styled
// from the same things as one before it takes that style without the work.
// An element's style is its parent's context shaped, in this order, by the
// tag's defaults (TagTable.h), the "align" attribute, its CSS
// (StyleApplication.h) and the list item rules; with sheets, the cascade
// that finds its CSS runs here.

#include "CssCascade.h"
#include "DocumentModel.h"
#include "LookupKey.h"
#include "StyleContext.h"
#include "TagTable.h"

#include <QDomElement>
#include <QList>
#include <QString>

#include <array>
#include <deque>
#include <optional>
#include <vector>

namespace HtmlBlockParser {

// An element's own style, worked out before it opens.
struct ElementStyle
{
    StyleContext context; // what its children inherit
    BoxStyle box;
    bool isBlock = false;
    ListMarker marker;
    // The number of the context among the walk's worked-out styles; -1
    // when it has none.
    int id = -1;
};

class StyleMemory
{
public:
    // The sheets are cascaded, spending from the account, when they hold
    // rules; the root context has the params' base font size. dialect and
    // sectionDepth are the tag table's (TagRules).
    StyleMemory(const ParseParams &params, const Css::SheetList &sheets, Css::WorkAccount &account,
        Dialect dialect, int sectionDepth);

    // The context the innermost open element passes on; the root context
    // while none is open.
    const StyleContext &top() const { return m_contextStack.constLast(); }
    // Opens an element of the style: its children inherit its context until
    // pop closes it.
    void push(const ElementStyle &style);
    void pop();

    // The element open at depth (the walk's open elements counted from 0)
    // has none of its children styled yet.
    void beginChildren(size_t depth);

    // The style of the element, whose local name in lower case is name and
    // whose parent is open at depth parent (-1 for the walk's root), under
    // top(). The style is one the memory keeps, or is put in own; either
    // stays valid until the next call.
    const ElementStyle &styleOf(const QDomElement &element, QString name, Tag tag, qsizetype parent,
        std::optional<ElementStyle> &own);

    // The element's declarations in the order to apply them: its CSS, or
    // only its "style" attribute without sheets.
    QList<Css::Declaration> declarationsFor(const QDomElement &element);

private:
    // What styling reads of an element, read once: its local name and the
    // attributes the cascade reads, and its "align" attribute.
    struct StyledAttributes
    {
        Css::CascadeAttributes cascade;
        QString align;
    };

    // A child styled afresh, with what was read of it and its style: the
    // walk's, or its own when the walk keeps none for it.
    struct StyledChild
    {
        quint64 serial = 0; // the cascade's number for it
        StyledAttributes attributes;
        const ElementStyle *style = nullptr;
        ElementStyle own;
    };

    // The last children of one element styled afresh, oldest first, in a
    // ring: a slot is reused in place, so a style it owns stays put while
    // the child's descendants are walked.
    struct StyledChildren
    {
        std::array<StyledChild, 4> ring;
        size_t oldest = 0;
        size_t count = 0;

        StyledChild &at(size_t i) { return ring[(oldest + i) % ring.size()]; }
        // The oldest makes room: siblings of a few kinds take turns.
        StyledChild &add()
        {
            if (count < ring.size())
                return at(count++);
            StyledChild &slot = ring[oldest];
            oldest = (oldest + 1) % ring.size();
            return slot;
        }
        void clear() { oldest = count = 0; }
    };

    // Styles one walk keeps; past this, elements are styled each time.
    static constexpr qsizetype kMaxStyles = 1 << 14;

    // By chain: the style last taken from m_styles for an element of the
    // chain without "align" or "style" attributes, and the context it was
    // worked out in. Most elements find theirs here, without a lookup.
    struct ChainStyle
    {
        int parent = -1;
        const ElementStyle *style = nullptr;
    };

    StyledAttributes styledAttributesOf(const QDomElement &element, QString name) const;
    const ElementStyle &keptStyleOf(
        const QDomElement &element, const StyledAttributes &attributes, Tag tag, ElementStyle &own);
    void workOut(const StyledAttributes &attributes, Tag tag,
        const QList<Css::Declaration> &declarations, ElementStyle &style) const;
    const ElementStyle &sharedStyleOf(
        const QDomElement &element, StyledAttributes &&attributes, Tag tag, StyledChildren &styled);
    static bool sameStyledAttributes(
        const StyledAttributes &a, const StyledAttributes &b, const Css::Cascade &cascade);
    QList<Css::Declaration> declarationsFor(
        const QDomElement &element, const StyledAttributes &attributes, int *rules);

    const ParseParams &m_params;
    Dialect m_dialect;
    int m_sectionDepth;
    // The sheets' cascade over this document, spending from the account.
    std::optional<Css::Cascade> m_cascade;
    QList<StyleContext> m_contextStack;
    // The number of each context of the stack among the walk's styles.
    QList<int> m_contextIds;
    // An element's style is worked out from its parent's context, its name,
    // its "align" and "style" attributes and the sheet rules it got, and
    // from nothing else: elements for which all of these are the same get
    // the same style, worked out once. Keyed by the parent's context and the
    // rules' number, then the name, "align" and "style". Nodes stay put:
    // children point at their styles.
    LookupMap<2, 3, ElementStyle> m_styles;
    int m_styleCount = 0;
    std::vector<ChainStyle> m_chainStyles;
    // By the depth of the open element: its last children styled afresh,
    // whose styles their siblings may share. A deque: growing it leaves the
    // styles children point at in place.
    std::deque<StyledChildren> m_styledChildren;
};

} // namespace HtmlBlockParser
