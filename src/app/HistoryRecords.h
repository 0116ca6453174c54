#pragma once

// The history as the settings file holds it: the array "history", one item
// per book ("filePath", "progress", and "lastOpened" as ISO 8601 text), and
// the array "historyRemovals" (HistoryRemovals). Readers that know only
// "history" never look at the second array.
//
// The arrays are read and written in the file's own form (IniDocument),
// without a map per item: a history of 300 000 books costs its text and its
// rows, no more. Pure functions of their arguments: safe on any thread for
// arguments of its own.

#include "HistoryMerge.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSharedData>
#include <QString>
#include <QVariantMap>

class IniDocument;

// A row of the history model, compact: a long history holds hundreds of
// thousands of them for the whole run, and copies them (a list shared with a
// save is copied at the model's next change).
struct HistoryEntry
{
    HistoryPath filePath; // the identity, compared exactly; shared with the file's rows
    double progress = 0.0;
    QDateTime lastOpened; // always valid
    quint32 format = 0; // the label's place in the model's table of them

    QStringView title() const { return m_details ? m_details->title() : QStringView(); }
    QStringView author() const { return m_details ? m_details->author() : QStringView(); }
    QStringView coverImageUrl() const { return m_details ? m_details->cover() : QStringView(); }
    void setDetails(QStringView title, QStringView author, QStringView coverImageUrl);

    // Title, author and cover one after the other in one block, shared by
    // the copies of the row; none until they are read.
    struct Details : QSharedData
    {
        QString text;
        qsizetype titleSize = 0;
        qsizetype authorSize = 0;

        QStringView title() const { return QStringView(text).first(titleSize); }
        QStringView author() const { return QStringView(text).sliced(titleSize, authorSize); }
        QStringView cover() const { return QStringView(text).sliced(titleSize + authorSize); }
    };
    QExplicitlySharedDataPointer<const Details> m_details;
};
// Moved as bytes: a row moves up or goes among 300 000.
Q_DECLARE_TYPEINFO(HistoryEntry, Q_RELOCATABLE_TYPE);

namespace HistoryRecords {

inline const QString kArrayName = QStringLiteral("history");
inline const QString kRemovalsName = QStringLiteral("historyRemovals");

// Both arrays as `document` holds them.
HistoryMerge::Stored read(IniDocument &document);

// The rows that `stored` gives at the time `now`: items with a repeated
// path skipped (the first kept), and books removed since they were opened;
// progress clamped to [0, 1]. Newest first, equal times in file order.
// Title, author, format and cover empty.
QList<HistoryEntry> entries(const HistoryMerge::Stored &stored, const QDateTime &now);

// The model's rows as the file holds them (last-opened times kept whole for
// the merge, which writes them to the second).
QList<HistoryRow> rows(const QList<HistoryEntry> &entries);

// The arrays' lines as IniArray::lines makes them.
QByteArray rowLines(const QList<HistoryRow> &rows);
QByteArray removalLines(const QList<HistoryRemoval> &removals);

// An item as a map, for loads before a save is written.
QVariantMap item(const HistoryRow &row);

} // namespace HistoryRecords
