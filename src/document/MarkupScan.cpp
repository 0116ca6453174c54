#include "MarkupScan.h"

namespace MarkupScan {

bool Scanner::next(Piece *piece)
{
    if (m_at < 0)
        return false;
    const qsizetype lt = m_text.indexOf(u'<', m_at);
    if (lt < 0) {
        m_at = -1;
        return false;
    }
    const QStringView rest = m_text.sliced(lt);
    Piece found;
    found.from = lt;
    // Most pieces are tags: told by the second character, without a prefix
    // compared for each kind.
    const QChar second = rest.size() > 1 ? rest[1] : QChar();
    if (second == u'!' && rest.startsWith(u"<!--")) {
        found.kind = Kind::Comment;
        found.to = past(lt + 4, u"-->");
    } else if (second == u'!' && rest.startsWith(u"<![CDATA[")) {
        found.kind = Kind::CData;
        found.to = past(lt + 9, u"]]>");
    } else if (second == u'?') {
        // After a byte order mark at most.
        const bool opening = lt <= 1 && rest.startsWith(u"<?xml") && rest.size() > 5
            && rest[5].isSpace() && (lt == 0 || m_text[0] == QChar(0xFEFF));
        found.kind = opening ? Kind::XmlDeclaration : Kind::Instruction;
        found.to = past(lt + 2, u"?>");
    } else if (second == u'!' && rest.startsWith(u"<!DOCTYPE")) {
        found.kind = Kind::DocumentType;
        found.to = tagEnd(lt + 9, &found.internalSubset, &found.attributes);
    } else if (second == u'!') {
        found.kind = Kind::Declaration;
    } else if (second == u'/') {
        found.kind = Kind::EndTag;
        found.to = past(lt + 2, u">");
    } else {
        found.to = tagEnd(lt + 1, nullptr, &found.attributes);
        found.kind = found.to > 1 && m_text[found.to - 2] == u'/' ? Kind::EmptyTag : Kind::StartTag;
    }
    m_at = found.to;
    found.text = m_text.sliced(lt, (found.to < 0 ? m_text.size() : found.to) - lt);
    *piece = found;
    return true;
}

QStringView tagName(QStringView tag)
{
    qsizetype from = tag.startsWith(u"</") ? 2 : 1;
    qsizetype to = from;
    while (to < tag.size() && !tag[to].isSpace() && tag[to] != u'>' && tag[to] != u'/')
        ++to;
    return tag.sliced(qMin(from, tag.size()), qMax(to - from, qsizetype(0)));
}

namespace {

// Walks the attributes written on a start or empty tag, in order, while
// they are well-formed and `take(name, value)` asks for more.
template <typename Take> void walkAttributes(QStringView tag, Take take)
{
    const QStringView element = tagName(tag);
    qsizetype at = element.data() - tag.data() + element.size();
    const auto skipSpace = [&] {
        while (at < tag.size() && tag[at].isSpace())
            ++at;
    };
    for (;;) {
        skipSpace();
        const qsizetype from = at;
        while (at < tag.size() && tag[at] != u'=' && !tag[at].isSpace() && tag[at] != u'>')
            ++at;
        const QStringView attribute = tag.sliced(from, at - from);
        skipSpace();
        if (attribute.isEmpty() || at >= tag.size() || tag[at] != u'=')
            return;
        ++at;
        skipSpace();
        if (at >= tag.size() || (tag[at] != u'"' && tag[at] != u'\''))
            return;
        const qsizetype close = tag.indexOf(tag[at], at + 1);
        if (close < 0 || !take(attribute, tag.sliced(at + 1, close - at - 1)))
            return;
        at = close + 1;
    }
}

} // namespace

QStringView attributeValue(QStringView tag, QStringView name)
{
    QStringView found;
    walkAttributes(tag, [&](QStringView attribute, QStringView value) {
        if (attribute == name)
            found = value;
        return found.isNull();
    });
    return found;
}

QList<QStringView> attributeNames(QStringView tag)
{
    QList<QStringView> names;
    walkAttributes(tag, [&names](QStringView attribute, QStringView) {
        names.append(attribute);
        return true;
    });
    return names;
}

namespace {

// Whether the attribute only declares a namespace: the parse adds no
// attribute for it.
bool declaresNamespace(QStringView attribute)
{
    return attribute == u"xmlns" || attribute.startsWith(u"xmlns:");
}

// Of one attribute list declaration, "<!ATTLIST element (name type
// default)*>": the names that get a default value, into the element's set.
// The first definition of a name holds, as in the parse, in this list or an
// earlier one: one declared #REQUIRED or #IMPLIED first (`withoutDefault`)
// gets none.
void takeAttributeList(QStringView list, QHash<QStringView, QSet<QStringView>> *perElement,
    QHash<QStringView, QSet<QStringView>> *withoutDefault)
{
    const auto isTokenEnd = [](QChar c) {
        return c.isSpace() || c == u'"' || c == u'\'' || c == u'(' || c == u')' || c == u'|'
            || c == u'>';
    };
    qsizetype at = 9; // past "<!ATTLIST"
    // The element's sets, once its name is read: each hash gains no other
    // key during the list, so they stay where they are.
    QSet<QStringView> *defaulted = nullptr;
    QSet<QStringView> *undefaulted = nullptr;
    QStringView attribute; // of the definition read now
    bool expectName = false;
    while (at < list.size()) {
        const QChar c = list[at];
        if (c == u'"' || c == u'\'') {
            const qsizetype close = list.indexOf(c, at + 1);
            if (defaulted && !attribute.isEmpty() && !declaresNamespace(attribute)
                && !undefaulted->contains(attribute))
                defaulted->insert(attribute);
            expectName = true;
            at = close < 0 ? list.size() : close + 1;
            continue;
        }
        if (isTokenEnd(c)) {
            ++at;
            continue;
        }
        qsizetype end = at;
        while (end < list.size() && !isTokenEnd(list[end]))
            ++end;
        const QStringView token = list.sliced(at, end - at);
        at = end;
        if (!defaulted) {
            defaulted = &(*perElement)[token];
            undefaulted = &(*withoutDefault)[token];
            expectName = true;
        } else if (token == u"#REQUIRED" || token == u"#IMPLIED") {
            if (!defaulted->contains(attribute))
                undefaulted->insert(attribute);
            expectName = true;
        } else if (expectName) {
            attribute = token;
            expectName = false;
        }
    }
}

} // namespace

QHash<QStringView, QSet<QStringView>> attributeDefaults(QStringView documentType)
{
    QHash<QStringView, QSet<QStringView>> defaults;
    if (documentType.startsWith(u"<!DOCTYPE"))
        Scanner(documentType).tagEnd(9, nullptr, nullptr, &defaults);
    return defaults;
}

qsizetype Scanner::past(qsizetype from, QStringView marker) const
{
    const qsizetype at = m_text.indexOf(marker, from);
    return at < 0 ? -1 : at + marker.size();
}

// Past the first ">" outside a quoted value; -1 when none. For a document
// type (internalSubset or perElement given), past an internal subset too,
// with its quoted values, comments and instructions. For a tag, attributes
// counts its "=" outside quoted values; for a document type, the quoted
// values of its attribute list declarations, one for each default they
// declare, and perElement the names given defaults by the element each
// declaration names.
qsizetype Scanner::tagEnd(qsizetype from, bool *internalSubset, qsizetype *attributes,
    QHash<QStringView, QSet<QStringView>> *perElement) const
{
    const bool documentType = internalSubset || perElement;
    QChar quote;
    bool subset = false;
    bool attributeList = false;
    qsizetype listFrom = 0; // of the attribute list declaration read now
    QHash<QStringView, QSet<QStringView>> withoutDefault; // by element
    for (qsizetype j = from; j < m_text.size(); ++j) {
        const QChar c = m_text[j];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            quote = c;
            if (attributeList && attributes)
                ++*attributes;
        } else if (!documentType) {
            if (c == u'>')
                return j + 1;
            if (c == u'=' && attributes)
                ++*attributes;
        } else if (subset && m_text.sliced(j).startsWith(u"<!--")) {
            j = past(j + 4, u"-->");
            if (j < 0)
                return -1;
            --j;
        } else if (subset && m_text.sliced(j).startsWith(u"<?")) {
            j = past(j + 2, u"?>");
            if (j < 0)
                return -1;
            --j;
        } else if (subset && m_text.sliced(j).startsWith(u"<!ATTLIST")) {
            attributeList = true;
            listFrom = j;
            j += 8;
        } else if (c == u'[') {
            subset = true;
            if (internalSubset)
                *internalSubset = true;
        } else if (c == u']') {
            subset = false;
        } else if (c == u'>' && !subset) {
            return j + 1;
        } else if (c == u'>') {
            if (attributeList && perElement)
                takeAttributeList(
                    m_text.sliced(listFrom, j + 1 - listFrom), perElement, &withoutDefault);
            attributeList = false;
        }
    }
    return -1;
}

} // namespace MarkupScan
