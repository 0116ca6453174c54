#pragma once

// Limits for parsing XML that comes from books. Qt's DOM parse slows down with
// the square of the nesting depth, and tearing down a very deep DOM recurses
// once per level, which can overflow a pool thread's stack. Markup nested
// deeper than any real book is therefore refused before a QDomDocument is
// built: callers treat it like markup that does not parse.

#include <QByteArray>
#include <QString>

namespace XmlLimits {

// Real books nest a few dozen elements at most.
constexpr int kMaxXmlDepth = 512;

// True when the markup nests elements deeper than maxDepth. A streaming scan
// that reads only as far as the markup is well-formed: past the first error
// the DOM parse fails anyway, without having gone deeper than the scan.
bool exceedsDepth(const QString &xml, int maxDepth = kMaxXmlDepth);
bool exceedsDepth(const QByteArray &xml, int maxDepth = kMaxXmlDepth);

} // namespace XmlLimits
