#pragma once

// What a save of the history writes, from the rows and removals the file
// holds when the write is made and the ones the model saved: every row of
// either, a row both have with the newer last-opened time of the two, less
// the rows opened no later than their book's last removal (or the last
// clear), by the rule of time in HistoryRemovals. Runs on the settings
// writer's thread; a pure function but for the hashes its rows' paths keep.

#include "HistoryPath.h"
#include "HistoryRemovals.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

// A row of the history as the file holds it.
struct HistoryRow
{
    HistoryPath filePath;
    double progress = 0.0;
    QDateTime lastOpened; // valid
    // The item's lines when the file holds them in another form than the
    // three fields make (other keys, other text: a hand-edited file), each
    // "key=value\n", written back as they are; empty otherwise.
    QByteArray lines;

    bool operator==(const HistoryRow &other) const = default;
};
// Moved as bytes: a row or two go in and out of 300 000.
Q_DECLARE_TYPEINFO(HistoryRow, Q_RELOCATABLE_TYPE);

namespace HistoryMerge {

struct Stored
{
    // Every item with a path and a valid time, in file order, repeated
    // paths included.
    QList<HistoryRow> rows;
    QList<HistoryRemoval> removals;
    // Whether the file has the array of removals, empty or not.
    bool hasRemovals = false;
    // The count the file records for the rows, and how many items it has:
    // the two differ in a damaged file (cut short before the count, or a
    // count of billions), which readers that go by the count do not read
    // whole until it is written again.
    int recorded = 0;
    qsizetype items = 0;
};

struct Saved
{
    QList<HistoryRow> rows; // the model's, newest first
    QHash<QString, QDateTime> removed; // books removed in this run, by path
    QDateTime clearedAt; // invalid: no clear in this run
};

struct Merged
{
    // Newest first, saved rows first among equal times.
    QList<HistoryRow> rows;
    // The last clear, and the newest HistoryRemovals::kMaxRecords later
    // removals of books no row brought back.
    QList<HistoryRemoval> removals;
    // False when the file never had a removal and still has none: it gets
    // no empty array of them.
    bool writeRemovals = false;
};

// At the time `now`. The saved rows become the merged ones: moved in, not
// copied.
Merged merge(const Stored &stored, Saved saved, const QDateTime &now);

} // namespace HistoryMerge
