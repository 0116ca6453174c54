#include "StyleMemory.h"

#include "StyleApplication.h"

namespace HtmlBlockParser {

StyleMemory::StyleMemory(const ParseParams &params, const Css::SheetList &sheets,
    Css::WorkAccount &account, bool fictionBook, int sectionDepth)
    : m_params(params), m_fictionBook(fictionBook), m_sectionDepth(sectionDepth)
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
    ElementFacts facts = factsOf(element, std::move(name));
    if (parent >= 0 && m_cascade)
        return sharedStyleOf(element, std::move(facts), tag, m_styledChildren[size_t(parent)]);
    return keptStyleOf(element, facts, tag, own.emplace());
}

QList<Css::Declaration> StyleMemory::declarationsFor(const QDomElement &element)
{
    return declarationsFor(element, factsOf(element, Css::localName(element)), nullptr);
}

StyleMemory::ElementFacts StyleMemory::factsOf(const QDomElement &element, QString name) const
{
    static const QString kAlign = QStringLiteral("align");
    ElementFacts facts;
    facts.css = Css::attributesOf(element, std::move(name), m_cascade.has_value());
    if (element.hasAttributes())
        facts.align = element.attribute(kAlign);
    return facts;
}

// With sheets, taken from the walk's styles when an element styled before
// had the same key. The style is the walk's, or is put in own.
const ElementStyle &StyleMemory::keptStyleOf(
    const QDomElement &element, const ElementFacts &facts, Tag tag, ElementStyle &own)
{
    int rules = -1;
    const QList<Css::Declaration> declarations = declarationsFor(element, facts, &rules);
    const int parent = m_contextIds.constLast();
    if (!m_cascade || parent < 0 || rules == -1) {
        workOut(facts, tag, declarations, own);
        return own;
    }
    // A chain number stands for the name too.
    const bool byChain = rules >= 0 && facts.align.isEmpty() && facts.css.style.isEmpty();
    if (byChain && size_t(rules) < m_chainStyles.size()
        && m_chainStyles[size_t(rules)].parent == parent)
        return *m_chainStyles[size_t(rules)].style;
    const LookupView<2, 3> view {{parent, rules}, {facts.css.name, facts.align, facts.css.style}};
    const auto found = m_styles.find(view);
    const ElementStyle *style = nullptr;
    if (found != m_styles.end()) {
        style = &found->second;
    } else if (qsizetype(m_styles.size()) >= kMaxStyles) {
        workOut(facts, tag, declarations, own);
        return own;
    } else {
        const LookupKey<2, 3> key {{parent, rules}, {facts.css.name, facts.align, facts.css.style}};
        ElementStyle &made = m_styles.try_emplace(key).first->second;
        workOut(facts, tag, declarations, made);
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
void StyleMemory::workOut(const ElementFacts &facts, Tag tag,
    const QList<Css::Declaration> &declarations, ElementStyle &style) const
{
    style.context = top();
    style.box = BoxStyle();
    style.id = -1;
    applyTagDefaults(tag, style.context, style.box,
        TagRules {m_params.baseFontSize, m_fictionBook, m_sectionDepth});
    if (!facts.align.isEmpty())
        applyAlignAttribute(facts.align.toLower(), style.context);
    style.isBlock = isBlockTag(facts.css.name, m_fictionBook);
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
    const QDomElement &element, ElementFacts &&facts, Tag tag, StyledChildren &styled)
{
    for (size_t i = 0; i < styled.count; ++i) {
        const StyledChild &child = styled.at(i);
        if (child.facts.css.name == facts.css.name
            && sameStyledAttributes(child.facts, facts, *m_cascade)
            && m_cascade->shareStyle(element, facts.css, child.serial))
            return *child.style;
    }
    StyledChild &child = styled.add();
    child.style = &keptStyleOf(element, facts, tag, child.own);
    child.serial = m_cascade->lastStyled();
    child.facts = std::move(facts);
    return *child.style;
}

// Whether two elements of the same name have the same attributes that
// styling reads: the "align" attribute here, and the classes, the "style"
// attribute and the ids the cascade reads. An id no rule names plays no
// part, and many books give every paragraph one; links differ in their
// targets only.
bool StyleMemory::sameStyledAttributes(
    const ElementFacts &a, const ElementFacts &b, const Css::Cascade &cascade)
{
    if (a.css.classText != b.css.classText || a.css.style != b.css.style || a.align != b.align)
        return false;
    return a.css.id == b.css.id || (!cascade.usesId(a.css.id) && !cascade.usesId(b.css.id));
}

// rules: see Css::Cascade::declarations.
QList<Css::Declaration> StyleMemory::declarationsFor(
    const QDomElement &element, const ElementFacts &facts, int *rules)
{
    if (m_cascade)
        return m_cascade->declarations(element, facts.css, rules);
    if (rules)
        *rules = Css::Cascade::kNoSheetRules;
    if (!facts.css.style.isEmpty())
        return Css::parseDeclarations(facts.css.style);
    return {};
}

} // namespace HtmlBlockParser
