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

struct Limits
{
    int depth = kMaxXmlDepth;
    qsizetype elements = kMaxElements;
    qsizetype characters = kMaxMarkupCharacters;
};

enum class Verdict {
    Fits,
    TooDeep, // callers treat it like markup that does not parse
    TooManyElements, // too large: refused whole
    TooLong,
    Malformed, // the parse stops at an error, within the limits, and fails
};

// How the markup stands against the limits, as the DOM parse will find it.
// Length and element count come from a character scan at memory speed that
// counts every start tag in the text. Where the scan cannot settle it (too
// deep a bound, or a document type whose entities may hold elements), a
// streaming read like the parse's decides, and judges only what it read
// whole: an error before the end, where the parse stops, is Malformed.
Verdict check(const QString &xml, const Limits &limits = {});

// True when encoded markup cannot fit the character limit in any encoding
// (no encoding needs more than four bytes for a UTF-16 unit), so it can be
// refused before it is decoded at all.
bool tooLongToDecode(const QByteArray &encoded, const Limits &limits = {});

// Why check() refused the markup, e.g. "has more than 1000000 elements";
// empty for Fits.
QString reason(Verdict verdict, const Limits &limits = {});

// True when the markup nests elements deeper than maxDepth. A streaming read
// like the parse's, as far as the markup is well-formed: past the first error
// the DOM parse fails anyway, without having gone deeper than the read.
bool exceedsDepth(const QString &xml, int maxDepth = kMaxXmlDepth);
bool exceedsDepth(const QByteArray &xml, int maxDepth = kMaxXmlDepth);

// An upper bound on the depth and elements a parse of a text reaches, taken
// from a character scan's pieces in order: the parse meets an element only
// where the scan found its start tag. Unsure once a document type with an
// internal subset, whose entities may hold elements, or a declaration the
// scan does not know comes first.
class ScanBound
{
public:
    void take(const MarkupScan::Piece &piece);

    bool isSure() const { return m_sure; }
    int depth() const { return m_depth; } // after the pieces taken
    qsizetype elements() const { return m_elements; }
    // What the bound settles: Fits, TooManyElements, or nothing when only a
    // read can tell.
    std::optional<Verdict> verdict(const Limits &limits) const;

private:
    bool m_sure = true;
    int m_depth = 0;
    int m_deepest = 0;
    qsizetype m_elements = 0;
};

// Counts the elements a streaming read meets against the limits.
class ElementCount
{
public:
    explicit ElementCount(const Limits &limits) : m_limits(limits) { }

    // Reads on: TooDeep or TooManyElements at the element that passes a
    // limit, Malformed at an error, else Fits once the reader has read what
    // it was given (a reader fed piece by piece may then take more).
    Verdict readOn(QXmlStreamReader &reader);

private:
    Limits m_limits;
    int m_depth = 0;
    qsizetype m_elements = 0;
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
        break;
    case MarkupScan::Kind::Declaration:
        m_sure = false;
        break;
    case MarkupScan::Kind::EndTag:
        --m_depth;
        break;
    case MarkupScan::Kind::StartTag:
        m_deepest = qMax(m_deepest, ++m_depth);
        ++m_elements;
        break;
    case MarkupScan::Kind::EmptyTag:
        m_deepest = qMax(m_deepest, m_depth + 1);
        ++m_elements;
        break;
    default:
        break;
    }
}

} // namespace XmlLimits
