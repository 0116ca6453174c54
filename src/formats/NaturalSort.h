#pragma once

// Natural order of entry names: runs of digits compare by their numeric
// value, other characters case-insensitively, so page2 comes before Page10.

#include <QString>
#include <QStringList>

namespace NaturalSort {

// True when a sorts before b. A strict weak ordering over every pair of
// names (non-ASCII digits included), so it is safe for std::sort; names that
// differ in any code unit are never equivalent.
bool lessThan(const QString &a, const QString &b);

// Sorts names in place by lessThan.
void sort(QStringList &names);

} // namespace NaturalSort
