#pragma once

// The removals of books from the history, which keep a removed book from
// coming back with any save, whichever instance makes it. The file records
// each as "pathHash" (the lower-case hex SHA-256 of its path's UTF-8 bytes,
// HistoryPath::hash) and "removedAt" (ISO 8601 UTC with milliseconds); a record
// without "pathHash" is the last clear, which removes every book opened
// until then.
//
// The rule of time, for removals and the rows they remove. Every time comes
// from the clock, so none can be ahead of it; one that is (a clock once set
// wrong, a profile from another machine) is not believed. A removal is
// stamped with the time it is made and removes the rows of its book (a
// clear, of every book) opened until then, in the same instant too. A
// removal or clear dated ahead of the clock removes nothing and is not
// written again. A row dated ahead of the clock counts as older than
// anything: any removal of its book removes it, and the book's other row
// wins over it. So a book opened now is newer than every removal believed:
// it always shows, and the record of its removal goes.
//
// A value type: each thread uses its own.

#include "HistoryPath.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>

// A removal as the file records it.
struct HistoryRemoval
{
    QString pathHash; // as the file writes it; empty for a clear
    QDateTime at;

    bool operator==(const HistoryRemoval &other) const = default;
};

class HistoryRemovals
{
public:
    // How many removals of single books the settings file keeps, the newest.
    static constexpr int kMaxRecords = 100;

    // None yet, judged by the clock at `now`.
    explicit HistoryRemovals(const QDateTime &now) : m_now(now) { }

    // Takes in a record; one dated ahead of the clock, or undated, is not
    // believed.
    void add(const HistoryRemoval &removal);
    bool isEmpty() const { return !m_clearedAt.isValid() && m_byHash.isEmpty(); }

    // Whether a row of the book whose hash is `hash` (hex), opened at
    // `opened`, was removed since.
    bool removes(const QString &hash, const QDateTime &opened) const;
    // The same for the book at `path`: its hash is looked at only while a
    // removal names some book, and made into text only for a book one names,
    // not for each of 300 000 rows.
    bool removesPath(const HistoryPath &path, const QDateTime &opened) const;
    // The hash (hex) of the book at `path` where a removal names it; empty
    // otherwise.
    QString nameOf(const HistoryPath &path) const;
    // Whether a row opened at `opened` is newer than one of its book opened
    // at `other`.
    bool newer(const QDateTime &opened, const QDateTime &other) const;

    // The records to write: the last clear, then the newest kMaxRecords later
    // removals of books no row in `shown` (hashes) brought back.
    QList<HistoryRemoval> records(const QSet<QString> &shown) const;

private:
    QDateTime m_now;
    QDateTime m_clearedAt;
    QHash<QString, QDateTime> m_byHash;
    QSet<std::uint64_t> m_starts; // the first eight bytes of m_byHash's keys
};
