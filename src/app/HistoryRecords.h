#pragma once

// The history as the settings file holds it: the array "history", one item
// per book ("filePath", "progress", and "lastOpened" as ISO 8601 text), and
// the array "historyRemovals", which keeps a removed book from coming back
// with any save, whichever instance makes it: one record per removed book
// (the lower-case hex SHA-256 of its path's UTF-8 bytes as "pathHash", so
// the path itself leaves the file, and "removedAt", ISO 8601 UTC with
// milliseconds), and one record without "pathHash" for the last clear,
// which removes every book opened until then. A book comes back only when
// opened after its removal; a time ahead of the clock is not believed (the
// rule is written out at Removals in HistoryRecords.cpp). Readers that know
// only "history" never look at the second array.

#include "SettingsArrays.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

struct HistoryEntry
{
    QString filePath; // the identity, compared exactly
    double progress = 0.0;
    QDateTime lastOpened; // always valid
    QString title;
    QString author;
    QString format;
    QString coverImageUrl;
};

namespace HistoryRecords {

inline const QString kArrayName = QStringLiteral("history");
inline const QString kRemovalsName = QStringLiteral("historyRemovals");

// How many removals of single books the settings file keeps, the newest.
constexpr int kMaxRemovalRecords = 100;

// ISO 8601 date-time, or a date alone as local midnight; invalid otherwise.
QDateTime parseDateTime(const QString &text);

// The rows that the arrays `stored` (both, as read from the file) give at
// the time `now`: items with an empty, repeated or undated path skipped, and
// books removed since they were opened; progress clamped to [0, 1]. Newest
// first, equal times in file order. Title, author, format and cover empty.
QList<HistoryEntry> entries(const SettingsArrays &stored, const QDateTime &now);

// The arrays a save holds: the rows, the books removed (by path, when) and
// the time of the last clear (invalid: none). Last-opened times are kept
// whole for the merge, which writes them to the second.
SettingsArrays arrays(const QList<HistoryEntry> &entries, const QHash<QString, QDateTime> &removed,
    const QDateTime &clearedAt);

// What a save writes when the file holds `stored` and the model `saved`,
// both as the two arrays, at the time `now`: every row of either, a row both
// have with the newer last-opened time of the two, less the rows opened no
// later than their book's last removal (or the last clear), times ahead of
// `now` not believed. Newest first, saved rows first among equal times. The
// removals kept: the last clear, and the newest kMaxRemovalRecords later
// removals of books no row brought back. Saved rows may carry their
// last-opened time to the millisecond; it is written to the second.
SettingsArrays mergeStored(
    const SettingsArrays &stored, const SettingsArrays &saved, const QDateTime &now);

// Makes and keeps the hashes of `paths` that removals name books by: each
// write of the history with a removal hashes every row.
void hashAhead(const QStringList &paths);

} // namespace HistoryRecords
