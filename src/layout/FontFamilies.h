#pragma once

// The font family a run is drawn in, matched once. A run naming a family
// the system lacks is drawn in the family Qt falls back to; finding that
// asks the system's font configuration, per family and per thread, which a
// book naming thousands of families (a span per character, each in a family
// of its own) turns into seconds. So each family is matched once, on
// whichever thread meets it first, and runs name the family matched: they
// share its fonts, and no thread asks the system again. The fallback is
// asked of the font configuration here, as Qt asks it, not through Qt: Qt
// asks it holding the lock all text on every thread takes, and the window
// waited on it. The answers hold until the fonts change (a book adds its
// own).
//
// Safe on any thread.

#include <QString>

namespace FontFamilies {

// The family a font naming `family` is drawn in: `family` when the system
// has it, otherwise the family it falls back to.
QString matched(const QString &family);

// Whether `family` was matched since the fonts last changed: then
// matched() costs a lookup in a table, otherwise it asks the system.
bool isMatched(const QString &family);

} // namespace FontFamilies
