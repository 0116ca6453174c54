#pragma once

// Fonts that books carry, added to the process-wide application font
// database. The database keeps every font until the process ends, so each
// distinct font data is added once, however often its books are opened.
// Safe to call from the pool threads that open books.

#include <QByteArray>

namespace AppFontRegistry {

// What the fonts one book carries may count, read and registered in one
// open: real books embed a few faces of some hundred kilobytes, a CJK face
// some megabytes, and the database keeps them all.
constexpr qint64 kMaxBookFontBytes = qint64(64) * 1024 * 1024;
// Each file counts at least this much, as every font added costs the
// database a face of its own however small the file: a book registers at
// most 256.
constexpr qint64 kMinFontCost = qint64(256) * 1024;

// Adds the font data unless the same bytes were added before. Gives the font
// id of the first addition (-1 when the database refused the data, which is
// then not offered again) and -1 for empty data.
int addFontData(const QByteArray &data);

} // namespace AppFontRegistry
