#pragma once

// Fonts that books carry, added to the process-wide application font
// database. The database keeps every font until the process ends, so each
// distinct font data is added once, however often its books are opened.
// Safe to call from the pool threads that open books.

#include <QByteArray>

namespace AppFontRegistry {

// Adds the font data unless the same bytes were added before. Gives the font
// id of the first addition (-1 when the database refused the data, which is
// then not offered again) and -1 for empty data.
int addFontData(const QByteArray &data);

} // namespace AppFontRegistry
