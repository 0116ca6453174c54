/*
 * Builds the outline in one QXmlStreamReader pass over the decoded text. In that pass
 * startElement() gives each opened element a role from its parent's role. Nodes are made only for
 * the root, the first description, its first title-info and the walked elements: the first
 * annotation, the bodies and their nested sections. Each node records its start and end tag
 * offsets, checked against the text by tagStart(). Bodies and binaries also get ranges in
 * m_emptied. rootOnly() and walkText() then splice the text at those offsets, and collectWalked()
 * maps the nodes onto a tree parsed from walkText(), matching them by position.
 */
#include "Fb2Outline.h"

#include <QXmlStreamReader>

namespace {

bool isSection(QStringView name)
{
    return name.compare(QLatin1String("section"), Qt::CaseInsensitive) == 0;
}

// Every walk below an element repeats it: a value longer than any real id or
// class is left out rather than copied that many times.
constexpr qsizetype kMaxRepeatedAttribute = 256;

// Literal tabs and line breaks in an attribute read back as spaces in XML, so they are written as
// character references to keep the value as it was.
void appendAttribute(QString &out, QLatin1String name, const QString &value)
{
    if (value.isEmpty() || value.size() > kMaxRepeatedAttribute)
        return;
    QString escaped = value.toHtmlEscaped();
    escaped.replace(QLatin1Char('\t'), QLatin1String("&#9;"))
        .replace(QLatin1Char('\n'), QLatin1String("&#10;"))
        .replace(QLatin1Char('\r'), QLatin1String("&#13;"));
    out += QLatin1Char(' ') + name + QLatin1String("=\"") + escaped + QLatin1Char('"');
}

} // namespace

Fb2Outline::Role Fb2Outline::roleOf(Role parentRole, QStringView name)
{
    // Children of Other and Binary elements are always Other, so nothing below them is recorded.
    switch (parentRole) {
    case Role::Root:
        // Only the first description with this exact name counts, matching the metadata pass,
        // which reads only the first one.
        if (!m_descriptionSeen && name == QLatin1String("description")) {
            m_descriptionSeen = true;
            return Role::Description;
        }
        if (name == QLatin1String("binary"))
            return Role::Binary;
        return name.compare(QLatin1String("body"), Qt::CaseInsensitive) == 0 ? Role::Walked
                                                                             : Role::Other;
    case Role::Description:
        if (!m_titleInfoSeen && name == QLatin1String("title-info")) {
            m_titleInfoSeen = true;
            return Role::TitleInfo;
        }
        return Role::Other;
    case Role::TitleInfo:
        // m_annotation is set in startElement(), so only the first annotation under title-info is
        // walked.
        return m_annotation < 0 && name == QLatin1String("annotation") ? Role::Walked : Role::Other;
    case Role::Walked:
        return isSection(name) ? Role::Walked : Role::Other;
    case Role::Other:
    case Role::Binary:
        break;
    }
    return Role::Other;
}

// Example: in "<body>" with to 6, the '>' is at 5, the '<' at 0 and the name at 1, and the
// character after "body" is '>', so the result is 0.
std::optional<qsizetype> Fb2Outline::tagStart(
    const QString &text, qsizetype to, QStringView name, bool end)
{
    // No "<" inside a tag, so the last one before its ">" starts it.
    if (to <= 0 || to > text.size() || text.at(to - 1) != QLatin1Char('>'))
        return std::nullopt;
    const qsizetype from = text.lastIndexOf(QLatin1Char('<'), to - 1);
    const qsizetype nameAt = from + (end ? 2 : 1);
    if (from < 0 || (end && text.at(from + 1) != QLatin1Char('/'))
        || QStringView(text).mid(nameAt, name.size()) != name)
        return std::nullopt;
    // The name holds no '>', so a match ends before the '>' at to - 1 and this character is in
    // range. Requiring '>', '/' or a space rejects "<sectionx>" as a "section" tag.
    const QChar after = text.at(nameAt + name.size());
    if (after != QLatin1Char('>') && after != QLatin1Char('/') && !after.isSpace())
        return std::nullopt;
    return from;
}

bool Fb2Outline::read(const QString &text, const StopFlag &stop)
{
    QList<Open> open;
    QXmlStreamReader reader(text);
    reader.setNamespaceProcessing(false);
    // A look at the stop flag every so many tokens costs nothing by them.
    constexpr int kTokensBetweenPolls = 4096;
    StopPoll poll(stop, kTokensBetweenPolls);
    // Each start token pushes an Open entry and each end token pops one. An end tag that
    // endElement() cannot place fails the pass.
    while (!reader.atEnd()) {
        if (poll.step())
            return false;
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement)
            open.append(startElement(reader, text, open));
        else if (token == QXmlStreamReader::EndElement && !open.isEmpty()
            && !endElement(reader, text, open.takeLast()))
            return false;
    }
    // An empty node list means the root itself could not be placed in the text.
    return !reader.hasError() && !m_nodes.isEmpty();
}

Fb2Outline::Open Fb2Outline::startElement(
    const QXmlStreamReader &reader, const QString &text, const QList<Open> &open)
{
    const QStringView name = reader.qualifiedName();
    const Role parentRole = open.isEmpty() ? Role::Other : open.constLast().role;
    const int parent = open.isEmpty() ? -1 : open.constLast().node;
    // Only the exact lower-case name sets the flag, while isSection() accepts any case. So a body
    // whose section children are all "Section" keeps the flag false.
    if (parentRole == Role::Walked && name == QLatin1String("section"))
        m_nodes[parent].exactSectionChild = true;
    Role role = open.isEmpty() ? Role::Root : roleOf(parentRole, name);
    // After a start element this offset is just past the tag's '>', so it is the tag's end.
    const qsizetype to = reader.characterOffset();
    const std::optional<qsizetype> from = tagStart(text, to, name, false);
    // A tag that is not in the text as written turns into Other, which leaves it and everything
    // under it out of the outline.
    if (!from)
        role = Role::Other;
    if (role == Role::Other)
        return {role, -1};
    // A binary is only left empty: a range, not a node, as a book may hold a
    // great many.
    if (role == Role::Binary) {
        // The range starts empty at the tag's end. The end tag sets endFrom, and "<binary/>"
        // leaves it empty.
        m_emptied.append({to, to});
        return {role, -1, m_emptied.size() - 1};
    }
    Node node;
    node.name = name.toString();
    node.parent = parent;
    node.tagFrom = *from;
    node.tagTo = to;
    const QXmlStreamAttributes attributes = reader.attributes();
    node.id = attributes.value(QLatin1String("id")).toString();
    node.className = attributes.value(QLatin1String("class")).toString();
    node.nameAttribute = attributes.value(QLatin1String("name")).toString();
    const int index = int(m_nodes.size());
    m_nodes.append(node);
    qsizetype emptied = -1;
    // Root, description and title-info nodes take none of these branches: they are nodes only as
    // ancestors and markers.
    if (role == Role::Walked) {
        if (parentRole == Role::Root) {
            m_bodies.append(index);
            m_nodes[index].body = true;
            emptied = m_emptied.size();
            m_emptied.append({to, to});
        } else if (parentRole == Role::TitleInfo) {
            m_annotation = index;
        } else {
            m_nodes[parent].sections.append(index);
        }
    }
    return {role, index, emptied};
}

bool Fb2Outline::endElement(const QXmlStreamReader &reader, const QString &text, Open closed)
{
    const qsizetype to = reader.characterOffset();
    // A binary has a range but no node.
    if (closed.node < 0 && closed.emptied >= 0) {
        Range &range = m_emptied[closed.emptied];
        // The reader gives an empty element the same offset for its start and its end.
        if (to == range.tagTo) // "<x/>"
            return true;
        const std::optional<qsizetype> from = tagStart(text, to, reader.qualifiedName(), true);
        if (!from)
            return false;
        range.endFrom = *from;
        return true;
    }
    if (closed.node < 0)
        return true;
    Node &node = m_nodes[closed.node];
    if (to == node.tagTo) { // "<x/>"
        node.endFrom = node.endTo = to;
        return true;
    }
    const std::optional<qsizetype> from = tagStart(text, to, node.name, true);
    if (!from)
        return false; // an element of the text ends where the text does not say
    node.endFrom = *from;
    node.endTo = to;
    // A body's range is copied from its node's end tag, so rootOnly() drops exactly the body's
    // content.
    if (closed.emptied >= 0)
        m_emptied[closed.emptied].endFrom = node.endFrom;
    return true;
}

// The ranges are root children in document order and never nest. Example:
// "<FictionBook><body>X</body></FictionBook>" has tagTo 19 and endFrom 20 for the body, which
// gives "<FictionBook><body></body></FictionBook>".
QString Fb2Outline::rootOnly(const QString &text) const
{
    QString out;
    out.reserve(text.size());
    qsizetype at = 0;
    for (const Range &emptied : m_emptied) {
        out += QStringView(text).mid(at, emptied.tagTo - at);
        at = emptied.endFrom;
    }
    out += QStringView(text).mid(at);
    return out;
}

int Fb2Outline::levelsAbove(int element) const
{
    int levels = 0;
    for (int i = m_nodes.at(element).parent; i >= 0; i = m_nodes.at(i).parent)
        ++levels;
    return levels;
}

QString Fb2Outline::walkText(
    const QString &text, const QList<int> &elements, bool withSections) const
{
    const QStringView all(text);
    // Each ancestor, root first, is reopened with only its id and class. Text between the
    // ancestors' tags and the elements is not copied.
    QList<int> above;
    for (int i = m_nodes.at(elements.first()).parent; i >= 0; i = m_nodes.at(i).parent)
        above.prepend(i);
    QString out;
    out.reserve(m_nodes.at(elements.last()).endTo - m_nodes.at(elements.first()).tagFrom
        + 64 * above.size());
    for (const int i : std::as_const(above)) {
        const Node &outer = m_nodes.at(i);
        out += QLatin1Char('<') + outer.name;
        appendAttribute(out, QLatin1String("id"), outer.id);
        appendAttribute(out, QLatin1String("class"), outer.className);
        out += QLatin1Char('>');
    }
    for (const int element : elements) {
        const Node &node = m_nodes.at(element);
        qsizetype at = node.tagFrom;
        // Each section keeps its start and end tags but loses what lies between them. That keeps
        // the section's position among the other children for collectWalked().
        for (const int i : withSections ? QList<int>() : node.sections) {
            const Node &section = m_nodes.at(i);
            out += all.mid(at, section.tagTo - at);
            at = section.endFrom;
        }
        // Only each element's own range is copied: text between sibling elements is left out.
        out += all.mid(at, node.endTo - at);
    }
    for (auto i = above.crbegin(); i != above.crend(); ++i)
        out += QLatin1String("</") + m_nodes.at(*i).name + QLatin1Char('>');
    return out;
}

// Recursion is bounded: the document nests no deeper than XmlLimits allows.
void Fb2Outline::collectWalked(int node, const QDomElement &element, QList<QDomElement> &out) const
{
    // The k-th section child in the tree is taken as the k-th section in the outline. isSection()
    // is the same test that roleOf() used, so the counts agree, and the loop stops once every
    // outline section is matched.
    out.append(element);
    const QList<int> &sections = m_nodes.at(node).sections;
    qsizetype next = 0;
    for (QDomElement child = element.firstChildElement(); !child.isNull() && next < sections.size();
         child = child.nextSiblingElement()) {
        if (isSection(child.tagName()))
            collectWalked(sections.at(next++), child, out);
    }
}
