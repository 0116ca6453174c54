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
    if (rest.startsWith(u"<!--")) {
        found.kind = Kind::Comment;
        found.to = past(lt + 4, u"-->");
    } else if (rest.startsWith(u"<![CDATA[")) {
        found.kind = Kind::CData;
        found.to = past(lt + 9, u"]]>");
    } else if (rest.startsWith(u"<?")) {
        // After a byte order mark at most.
        const bool opening = lt <= 1 && rest.startsWith(u"<?xml") && rest.size() > 5
            && rest[5].isSpace() && (lt == 0 || m_text[0] == QChar(0xFEFF));
        found.kind = opening ? Kind::XmlDeclaration : Kind::Instruction;
        found.to = past(lt + 2, u"?>");
    } else if (rest.startsWith(u"<!DOCTYPE")) {
        found.kind = Kind::DocumentType;
        found.to = tagEnd(lt + 9, &found.internalSubset, &found.attributes);
    } else if (rest.startsWith(u"<!")) {
        found.kind = Kind::Declaration;
    } else if (rest.startsWith(u"</")) {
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

QStringView attributeValue(QStringView tag, QStringView name)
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
            return {};
        ++at;
        skipSpace();
        if (at >= tag.size() || (tag[at] != u'"' && tag[at] != u'\''))
            return {};
        const qsizetype close = tag.indexOf(tag[at], at + 1);
        if (close < 0)
            return {};
        if (attribute == name)
            return tag.sliced(at + 1, close - at - 1);
        at = close + 1;
    }
}

QHash<QStringView, qsizetype> attributeDefaults(QStringView documentType)
{
    QHash<QStringView, qsizetype> defaults;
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
// declare, and perElement the same by the element each declaration names.
qsizetype Scanner::tagEnd(qsizetype from, bool *internalSubset, qsizetype *attributes,
    QHash<QStringView, qsizetype> *perElement) const
{
    const bool documentType = internalSubset || perElement;
    QChar quote;
    bool subset = false;
    bool attributeList = false;
    QStringView element; // of the attribute list declaration read now
    for (qsizetype j = from; j < m_text.size(); ++j) {
        const QChar c = m_text[j];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            quote = c;
            if (attributeList && attributes)
                ++*attributes;
            if (attributeList && perElement)
                ++(*perElement)[element];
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
            qsizetype name = j + 9;
            while (name < m_text.size() && m_text[name].isSpace())
                ++name;
            qsizetype end = name;
            while (end < m_text.size() && !m_text[end].isSpace() && m_text[end] != u'>')
                ++end;
            element = m_text.sliced(name, end - name);
            j = end - 1;
        } else if (c == u'[') {
            subset = true;
            if (internalSubset)
                *internalSubset = true;
        } else if (c == u']') {
            subset = false;
        } else if (c == u'>' && !subset) {
            return j + 1;
        } else if (c == u'>') {
            attributeList = false;
        }
    }
    return -1;
}

} // namespace MarkupScan
