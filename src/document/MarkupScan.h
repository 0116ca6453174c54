#pragma once

// A walk over the pieces of markup in a text at memory speed, without a
// parse: where each tag, comment, CDATA section, instruction and document
// type starts and ends. Used to bound and prepare markup before Qt's DOM
// parse sees it, so it follows that parse as far as the markup is
// well-formed; past the first error the parse stops anyway.

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringView>

namespace MarkupScan {

enum class Kind {
    Comment,
    CData,
    Instruction,
    XmlDeclaration, // an instruction that opens the text, leading to no node
    DocumentType,
    Declaration, // any other "<!": not in a well-formed document; ends the walk
    EndTag,
    StartTag,
    EmptyTag,
};

struct Piece
{
    Kind kind = Kind::StartTag;
    qsizetype from = 0; // its "<"
    qsizetype to = -1; // just past it; -1 when the text ends first
    // A document type with an internal subset, whose entities may hold
    // elements: only a parse can tell what it adds.
    bool internalSubset = false;
    // Of a start or empty tag: its attributes, as the "=" outside quoted
    // values count them (one each in well-formed markup). Of a document
    // type: the defaults its internal subset declares, which the parse adds
    // to the elements they name.
    qsizetype attributes = 0;
    // The piece as the text holds it, to the text's end when it does not end.
    QStringView text;
};

// The name a start, empty or end tag's text gives, as written.
QStringView tagName(QStringView tag);

// The value of a start or empty tag's attribute named `name` as written,
// without its quotes; null when the tag has none.
QStringView attributeValue(QStringView tag, QStringView name);

// The names of a start or empty tag's attributes as written, in order.
QList<QStringView> attributeNames(QStringView tag);

// Of a document type's text: the attributes it gives a default value for
// each element name, as the parse adds them (the first definition of each,
// and no namespace declaration). The views point into the text.
QHash<QStringView, QSet<QStringView>> attributeDefaults(QStringView documentType);

class Scanner
{
public:
    explicit Scanner(QStringView text) : m_text(text) { }

    // The next piece of markup; false past the last one. A piece that does
    // not end is the last.
    bool next(Piece *piece);

private:
    qsizetype past(qsizetype from, QStringView marker) const;
    qsizetype tagEnd(qsizetype from, bool *internalSubset = nullptr,
        qsizetype *attributes = nullptr,
        QHash<QStringView, QSet<QStringView>> *perElement = nullptr) const;

    friend QHash<QStringView, QSet<QStringView>> attributeDefaults(QStringView documentType);

    QStringView m_text;
    qsizetype m_at = 0;
};

} // namespace MarkupScan
