#pragma once

// Limits for parsing XML that comes from books. Qt's DOM parse slows down with
// the square of the nesting depth, tearing down a very deep DOM recurses once
// per level, which can overflow a pool thread's stack, and a DOM with the
// chunks made from it costs about a hundred times its markup. Markup past
// these limits is therefore refused before a QDomDocument is built, and the
// parse itself (DomParse) never reads past them.
//
// Every reader here reads the markup as the DOM parse does: without
// namespace processing, so that an undeclared prefix is part of a name, not
// an error that ends one read while another goes on.

#include "MarkupScan.h"

#include <QByteArray>
#include <QString>

#include <optional>

class QXmlStreamReader;

namespace XmlLimits {

// Real books nest a few dozen elements at most.
constexpr int kMaxXmlDepth = 512;
// A long real chapter holds some thousands of elements and a few megabytes
// of markup, a whole FictionBook novel some tens of thousands of elements.
// Half a million elements already cost about half a gigabyte.
constexpr qsizetype kMaxElements = 500000;
constexpr qsizetype kMaxMarkupCharacters = qsizetype(32) * 1024 * 1024;
// An attribute costs the tree some three times what an element does, and
// real elements carry one or two: as many as the elements' limit.
constexpr qsizetype kMaxAttributes = kMaxElements;
// Real elements carry a handful of attributes, MathML and SVG ones some
// dozens. Qt's parse checks each against those before it, so their cost
// grows with the square of their number on one element.
constexpr qsizetype kMaxElementAttributes = 256;
// Qt's parse checks every element it meets against every attribute default
// the document type declares, whatever element a default names: 64 million
// such checks take it a fifth of a second.
constexpr qsizetype kMaxDefaultChecks = kMaxElements * 128;
// Comments, instructions and CDATA sections are nodes of the tree as
// elements are. With them bounded, so is the text between the pieces of
// markup: its nodes, the blank ones kept too, are never more than the
// pieces plus one.
constexpr qsizetype kMaxOtherNodes = kMaxElements;

struct Limits
{
    int depth = kMaxXmlDepth;
    qsizetype elements = kMaxElements;
    qsizetype characters = kMaxMarkupCharacters;
    qsizetype attributes = kMaxAttributes;
    qsizetype elementAttributes = kMaxElementAttributes;
    qsizetype otherNodes = kMaxOtherNodes;
    qsizetype defaultChecks = kMaxDefaultChecks;
};

enum class Verdict {
    Fits,
    TooDeep, // callers treat it like markup that does not parse
    TooManyElements, // too large: refused whole, as are the next four
    TooLong,
    TooManyAttributes,
    ElementTooWide, // one element has too many attributes
    TooManyOtherNodes,
    TooManyDefaults, // the elements times the defaults declared
    Malformed, // the parse stops at an error, within the limits, and fails
};

// Whether the verdict refuses the markup whole for its size.
bool isTooLarge(Verdict verdict);

// How the markup stands against the limits, as the DOM parse will find it.
// Length and counts come from a character scan at memory speed that counts
// every piece of markup in the text. Where the scan cannot settle it (too
// deep a bound, or a document type whose entities may hold elements), a
// streaming read like the parse's decides, and judges only what it read
// whole: an error before the end, where the parse stops, is Malformed. An
// element written with too many attributes is refused before any read: the
// read would pay the square of their number.
Verdict check(const QString &xml, const Limits &limits = {});

// Whether an element written in the encoded markup carries more attributes
// than the limit, or its elements would be checked against more defaults
// than that limit allows. Qt's streaming read checks each attribute of an
// element against those before it, so one such element costs the square of
// their number: checked first wherever encoded markup is read, at memory
// speed.
bool hasTooWideElement(const QByteArray &xml, const Limits &limits = {});
// The same check, saying which of the two it found: ElementTooWide or
// TooManyDefaults; nothing when the markup passes.
std::optional<Verdict> costlyToRead(const QByteArray &xml, const Limits &limits = {});

// Encoded markup as text, as the checks here read it: UTF-16 when its first
// bytes say so, UTF-8 otherwise (a tag's marks are ASCII in every other
// encoding the read takes).
QString markupText(const QByteArray &xml);

// True when encoded markup cannot fit the character limit in any encoding
// (no encoding needs more than four bytes for a UTF-16 unit), so it can be
// refused before it is decoded at all.
bool tooLongToDecode(const QByteArray &encoded, const Limits &limits = {});

// Why check() refused the markup, e.g. "has more than 500000 elements";
// empty for Fits.
QString reason(Verdict verdict, const Limits &limits = {});

// True when the markup nests elements deeper than maxDepth. A streaming read
// like the parse's, as far as the markup is well-formed: past the first error
// the DOM parse fails anyway, without having gone deeper than the read.
bool exceedsDepth(const QString &xml, int maxDepth = kMaxXmlDepth);
bool exceedsDepth(const QByteArray &xml, int maxDepth = kMaxXmlDepth);

// An upper bound on the depth and the nodes a parse of a text reaches, taken
// from a character scan's pieces in order: the parse meets an element only
// where the scan found its start tag. Unsure once a document type with an
// internal subset, whose entities may hold elements, or a declaration the
// scan does not know comes first; the attributes of one element written in
// the text count even then.
class ScanBound
{
public:
    void take(const MarkupScan::Piece &piece);

    bool isSure() const { return m_sure; }
    int depth() const { return m_depth; } // after the pieces taken
    qsizetype elements() const { return m_elements; }
    // What the bound settles: Fits, a verdict of too large, or nothing when
    // only a read can tell.
    std::optional<Verdict> verdict(const Limits &limits) const;

private:
    bool m_sure = true;
    int m_depth = 0;
    int m_deepest = 0;
    qsizetype m_elements = 0;
    qsizetype m_attributes = 0;
    // The most attributes one element gets: those written on it, and the
    // defaults declared for its name.
    qsizetype m_widest = 0;
    qsizetype m_declaredDefaults = 0; // for all elements
    QHash<QStringView, QSet<QStringView>> m_defaults; // by element name; views into the text
    qsizetype m_otherNodes = 0;

    void takeElement(const MarkupScan::Piece &tag);
    qsizetype widthWithDefaults(const MarkupScan::Piece &tag) const;
};

// Counts the elements a streaming read meets against the limits.
class ElementCount
{
public:
    explicit ElementCount(const Limits &limits) : m_limits(limits) { }

    // Reads on: TooDeep or a verdict of too large at the node that passes a
    // limit, Malformed at an error, else Fits once the reader has read what
    // it was given (a reader fed piece by piece may then take more).
    Verdict readOn(QXmlStreamReader &reader);

private:
    Limits m_limits;
    int m_depth = 0;
    qsizetype m_elements = 0;
    qsizetype m_attributes = 0;
    qsizetype m_otherNodes = 0;
};

// Inline: the scans of the limits and of the parse take every piece of
// markup through it.
inline void ScanBound::take(const MarkupScan::Piece &piece)
{
    switch (piece.kind) {
    case MarkupScan::Kind::DocumentType:
        // Only an internal subset can declare entities that hold elements;
        // a bare document type (an XHTML one, say) cannot.
        if (piece.internalSubset)
            m_sure = false;
        m_declaredDefaults += piece.attributes;
        if (piece.attributes > 0)
            m_defaults = MarkupScan::attributeDefaults(piece.text);
        break;
    case MarkupScan::Kind::Declaration:
        m_sure = false;
        break;
    case MarkupScan::Kind::EndTag:
        --m_depth;
        break;
    case MarkupScan::Kind::StartTag:
        m_deepest = qMax(m_deepest, ++m_depth);
        takeElement(piece);
        break;
    case MarkupScan::Kind::EmptyTag:
        m_deepest = qMax(m_deepest, m_depth + 1);
        takeElement(piece);
        break;
    case MarkupScan::Kind::Comment:
    case MarkupScan::Kind::CData:
    case MarkupScan::Kind::Instruction:
        ++m_otherNodes;
        break;
    case MarkupScan::Kind::XmlDeclaration:
        break;
    }
}

inline void ScanBound::takeElement(const MarkupScan::Piece &tag)
{
    ++m_elements;
    m_attributes += tag.attributes;
    m_widest = qMax(m_widest, m_defaults.isEmpty() ? tag.attributes : widthWithDefaults(tag));
}

} // namespace XmlLimits
