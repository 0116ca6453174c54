#pragma once

// What a book's markup can lose before Qt's DOM parse without the walk or
// the readers seeing a difference: attributes that nothing reads, and
// comments. The parse builds a node and a hash entry for every attribute,
// which in markup of many small elements is most of its work. Only what is
// plainly well-formed is left out, so that markup the parse would refuse
// stays refused: anything else is kept as written, for the parse to judge.

#include <QString>
#include <QStringView>

namespace MarkupTrim {

// Whether the walk, the cascade or a reader reads an attribute of this
// qualified name: ids, classes, styles, alignment, links and images, sheets
// and binaries, language, and namespace declarations.
bool isRead(QStringView name);

// The start or empty tag without the attributes nothing reads; null when it
// keeps them all, or when any of them is not plainly well-formed (a name or
// value the parse might refuse, a missing space, a name written twice).
QString trimmedTag(QStringView tag);

// Whether a comment, "<!--" to "-->", is one the parse would take: it then
// leads to a node nothing reads, and can be left out where no text lies
// beside it.
bool isPlainComment(QStringView comment);

} // namespace MarkupTrim
