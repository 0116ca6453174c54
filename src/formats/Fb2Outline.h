#pragma once

// The outline of a FictionBook document: where the elements that the reader
// walks (the annotation, the bodies and their sections), and those above
// them, sit in the document text, found by one streaming pass. The reader
// plans the book's parts from it, and each part is then parsed whole from
// pieces of the text, wrapped in the elements above it, on the thread that
// walks it: one tree is never read by two threads, which QDom does not allow.

#include "StopFlag.h"

#include <QDomElement>
#include <QList>
#include <QString>
#include <QStringView>

#include <atomic>
#include <optional>

class QXmlStreamReader;

class Fb2Outline
{
public:
    struct Node
    {
        QString name; // qualified, as written
        QString id;
        QString className;
        QString nameAttribute;
        int parent = -1;
        qsizetype tagFrom = 0; // the start tag
        qsizetype tagTo = 0;
        qsizetype endFrom = 0; // the end tag; empty after "<x/>"
        qsizetype endTo = 0;
        QList<int> sections; // section children, walked on their own
        bool exactSectionChild = false;
        bool body = false; // a body of the root
    };

    // False when the text is not well-formed, or when the stop flag was
    // set during the pass.
    bool read(const QString &text, const StopFlag &stop = {});

    const Node &node(int i) const { return m_nodes.at(i); }
    int annotation() const { return m_annotation; }
    const QList<int> &bodies() const { return m_bodies; }

    // The text with the bodies and binaries left empty: what the root's own
    // elements need when the binaries come from elsewhere.
    QString rootOnly(const QString &text) const;
    // The document a walk parses: the elements above sibling `elements`
    // with what selectors read of them, then the elements as written, with
    // their sections left empty unless `withSections`.
    QString walkText(const QString &text, const QList<int> &elements, bool withSections) const;
    // The length of the element as written.
    qsizetype length(int element) const
    {
        return m_nodes.at(element).endTo - m_nodes.at(element).tagFrom;
    }
    // Elements above `element` in walkText.
    int levelsAbove(int element) const;
    // The walked elements under `element`, the tree's element for `node`,
    // in the order they are planned: the element, then its sections depth
    // first. A tree parsed from walkText holds the sections the outline
    // read, in the same order.
    void collectWalked(int node, const QDomElement &element, QList<QDomElement> &out) const;

private:
    enum class Role { Other, Root, Description, TitleInfo, Walked, Binary };
    // An element open in the pass: its node, if it has one, and its range
    // in m_emptied, if any.
    struct Open
    {
        Role role;
        int node;
        qsizetype emptied = -1;
    };
    Role roleOf(Role parentRole, QStringView name);
    // The pass's steps at a start and an end tag; an end tag the text does
    // not hold where the reader says fails the pass.
    Open startElement(const QXmlStreamReader &reader, const QString &text, const QList<Open> &open);
    bool endElement(const QXmlStreamReader &reader, const QString &text, Open closed);
    // The element's tag ending at `to`, if it is in the text as read (an
    // entity's replacement text is not).
    static std::optional<qsizetype> tagStart(
        const QString &text, qsizetype to, QStringView name, bool end);

    QList<Node> m_nodes; // the root first
    int m_annotation = -1;
    QList<int> m_bodies;
    // What rootOnly() leaves out of an element: from the end of its start
    // tag to its end tag.
    struct Range
    {
        qsizetype tagTo = 0;
        qsizetype endFrom = 0;
    };
    QList<Range> m_emptied; // of the bodies and binaries, in document order
    bool m_descriptionSeen = false;
    bool m_titleInfoSeen = false;
};
