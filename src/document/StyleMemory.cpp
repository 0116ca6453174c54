#include "StyleMemory.h"

#include "StyleApplication.h"

namespace HtmlBlockParser {

StyleMemory::StyleMemory(const ParseParams &params, const Css::SheetList &sheets,
    Css::WorkAccount &account, Dialect dialect, int sectionDepth)
    : m_params(params), m_dialect(dialect), m_sectionDepth(sectionDepth)
{
    if (sheets.ruleCount() > 0)
        m_cascade.emplace(sheets, account);
    StyleContext root;
    root.style.fontSize = params.baseFontSize;
    m_contextStack.append(root);
    m_contextIds.append(m_cascade ? 0 : -1);
    m_styleCount = 1;
}

void StyleMemory::push(const ElementStyle &style)
{
    m_contextStack.append(style.context);
    m_contextIds.append(style.id);
}

void StyleMemory::pop()
{
    m_contextStack.removeLast();
    m_contextIds.removeLast();
}

// The styled children live beside the walk's open elements, by depth, so
// that the many elements that never get one stay small.
void StyleMemory::beginChildren(size_t depth)
{
    // Styles are shared between siblings with sheets only.
    if (!m_cascade)
        return;
    if (m_styledChildren.size() <= depth)
        m_styledChildren.resize(depth + 1);
    m_styledChildren[depth].clear();
}

const ElementStyle &StyleMemory::styleOf(const QDomElement &element, QString name, Tag tag,
    qsizetype parent, std::optional<ElementStyle> &own)
{
    StyledAttributes attributes = styledAttributesOf(element, std::move(name));
    if (parent >= 0 && m_cascade)
        return sharedStyleOf(element, std::move(attributes), tag, m_styledChildren[size_t(parent)]);
    return keptStyleOf(element, attributes, tag, own.emplace());
}

QList<Css::Declaration> StyleMemory::declarationsFor(const QDomElement &element)
{
    return declarationsFor(element, styledAttributesOf(element, Css::localName(element)), nullptr);
}

StyleMemory::StyledAttributes StyleMemory::styledAttributesOf(
    const QDomElement &element, QString name) const
{
    static const QString kAlign = QStringLiteral("align");
    StyledAttributes attributes;
    attributes.cascade = Css::attributesOf(element, std::move(name), m_cascade.has_value());
    if (element.hasAttributes())
        attributes.align = element.attribute(kAlign);
    return attributes;
}

// With sheets, taken from the walk's styles when an element styled before
// had the same key. The style is the walk's, or is put in own.
const ElementStyle &StyleMemory::keptStyleOf(
    const QDomElement &element, const StyledAttributes &attributes, Tag tag, ElementStyle &own)
{
    int rules = -1;
    const QList<Css::Declaration> declarations = declarationsFor(element, attributes, &rules);
    const int parent = m_contextIds.constLast();
    if (!m_cascade || parent < 0 || rules == -1) {
        workOut(attributes, tag, declarations, own);
        return own;
    }
    // A chain number stands for the name too.
    const bool byChain
        = rules >= 0 && attributes.align.isEmpty() && attributes.cascade.style.isEmpty();
    if (byChain && size_t(rules) < m_chainStyles.size()
        && m_chainStyles[size_t(rules)].parent == parent)
        return *m_chainStyles[size_t(rules)].style;
    const LookupView<2, 3> view {
        {parent, rules}, {attributes.cascade.name, attributes.align, attributes.cascade.style}};
    const auto found = m_styles.find(view);
    const ElementStyle *style = nullptr;
    if (found != m_styles.end()) {
        style = &found->second;
    } else if (qsizetype(m_styles.size()) >= kMaxStyles) {
        workOut(attributes, tag, declarations, own);
        return own;
    } else {
        const LookupKey<2, 3> key {
            {parent, rules}, {attributes.cascade.name, attributes.align, attributes.cascade.style}};
        ElementStyle &made = m_styles.try_emplace(key).first->second;
        workOut(attributes, tag, declarations, made);
        made.id = m_styleCount++;
        style = &made;
    }
    if (byChain) {
        if (m_chainStyles.size() <= size_t(rules))
            m_chainStyles.resize(size_t(rules) + 1);
        m_chainStyles[size_t(rules)] = {parent, style};
    }
    return *style;
}

// Sets every part of style: it may hold an earlier element's.
void StyleMemory::workOut(const StyledAttributes &attributes, Tag tag,
    const QList<Css::Declaration> &declarations, ElementStyle &style) const
{
    style.context = top();
    style.box = BoxStyle();
    style.id = -1;
    applyTagDefaults(
        tag, style.context, style.box, TagRules {m_params.baseFontSize, m_dialect, m_sectionDepth});
    if (!attributes.align.isEmpty())
        applyAlignAttribute(attributes.align.toLower(), style.context);
    style.isBlock = isBlockTag(attributes.cascade.name, m_dialect);
    if (!declarations.isEmpty())
        applyDeclarations(declarations, style.context, style.box, m_params, style.isBlock);
    style.marker = applyItemRules(tag, style.context);
}

// An element's style is its last styled sibling's when both have the same
// name and styled attributes: workOut reads nothing else of the element
// (the cascade nothing of its siblings), and the parent's context is the
// same for both. Worth it with sheets only: without, styling is about as
// cheap as comparing.
const ElementStyle &StyleMemory::sharedStyleOf(
    const QDomElement &element, StyledAttributes &&attributes, Tag tag, StyledChildren &styled)
{
    for (size_t i = 0; i < styled.count; ++i) {
        const StyledChild &child = styled.at(i);
        if (child.attributes.cascade.name == attributes.cascade.name
            && sameStyledAttributes(child.attributes, attributes, *m_cascade)
            && m_cascade->shareStyle(element, attributes.cascade, child.serial))
            return *child.style;
    }
    StyledChild &child = styled.add();
    child.style = &keptStyleOf(element, attributes, tag, child.own);
    child.serial = m_cascade->lastStyled();
    child.attributes = std::move(attributes);
    return *child.style;
}

// Whether two elements of the same name have the same attributes that
// styling reads: the "align" attribute here, and the classes, the "style"
// attribute and the ids the cascade reads. An id no rule names plays no
// part, and many books give every paragraph one; links differ in their
// targets only.
bool StyleMemory::sameStyledAttributes(
    const StyledAttributes &a, const StyledAttributes &b, const Css::Cascade &cascade)
{
    if (a.cascade.classText != b.cascade.classText || a.cascade.style != b.cascade.style
        || a.align != b.align)
        return false;
    return a.cascade.id == b.cascade.id
        || (!cascade.usesId(a.cascade.id) && !cascade.usesId(b.cascade.id));
}

// rules: see Css::Cascade::declarations.
QList<Css::Declaration> StyleMemory::declarationsFor(
    const QDomElement &element, const StyledAttributes &attributes, int *rules)
{
    if (m_cascade)
        return m_cascade->declarations(element, attributes.cascade, rules);
    if (rules)
        *rules = Css::Cascade::kNoSheetRules;
    if (!attributes.cascade.style.isEmpty())
        return Css::parseDeclarations(attributes.cascade.style);
    return {};
}

} // namespace HtmlBlockParser
