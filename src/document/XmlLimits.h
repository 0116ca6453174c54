#pragma once

// Limits for parsing XML that comes from books. Qt's DOM parse slows down with
// the square of the nesting depth, tearing down a very deep DOM recurses once
// per level, which can overflow a pool thread's stack, and a DOM with the
// chunks made from it costs about a hundred times its markup. Markup past
// these limits is therefore refused before a QDomDocument is built.

#include <QByteArray>
#include <QString>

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
};

// How the markup stands against the limits. Length and element count come
// from a character scan at memory speed that counts the start tags a parse
// would reach (past the first error the parse stops anyway); the depth is
// made exact by a streaming scan whenever the character scan is unsure.
Verdict check(const QString &xml, const Limits &limits = {});

// True when encoded markup cannot fit the character limit in any encoding
// (no encoding needs more than four bytes for a UTF-16 unit), so it can be
// refused before it is decoded at all.
bool tooLongToDecode(const QByteArray &encoded, const Limits &limits = {});

// Why check() refused the markup, e.g. "has more than 1000000 elements";
// empty for Fits.
QString reason(Verdict verdict, const Limits &limits = {});

// True when the markup nests elements deeper than maxDepth. A streaming scan
// that reads only as far as the markup is well-formed: past the first error
// the DOM parse fails anyway, without having gone deeper than the scan.
bool exceedsDepth(const QString &xml, int maxDepth = kMaxXmlDepth);
bool exceedsDepth(const QByteArray &xml, int maxDepth = kMaxXmlDepth);

} // namespace XmlLimits
