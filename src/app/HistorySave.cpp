#include "HistorySave.h"

#include "IniDocument.h"
#include "StoredHistory.h"

#include <QTimer>

using HistoryRecords::kArrayName;
using HistoryRecords::kRemovalsName;

HistorySave::HistorySave(QList<HistoryEntry> entries, QHash<QString, QDateTime> removed,
    QDateTime clearedAt, Clock clock, std::shared_ptr<StoredHistory> stored)
    : m_entries(std::move(entries)), m_removed(std::move(removed)),
      m_clearedAt(std::move(clearedAt)), m_clock(std::move(clock)),
      m_storedHistory(std::move(stored))
{ }

QStringList HistorySave::names() const
{
    return {kArrayName, kRemovalsName};
}

QList<QVariantMap> HistorySave::items(const QString &name) const
{
    QList<QVariantMap> items;
    if (name != kArrayName)
        return items; // removals take effect when merged
    items.reserve(m_entries.size());
    for (const HistoryRow &row : HistoryRecords::rows(m_entries))
        items.append(HistoryRecords::item(row));
    return items;
}

void HistorySave::readStored(IniDocument &document)
{
    m_stored = m_storedHistory->read(document);
}

void HistorySave::make()
{
    HistoryMerge::Saved saved {HistoryRecords::rows(m_entries), m_removed, m_clearedAt};
    // Judged by the clock when the write is made, as the file is then.
    m_merged = HistoryMerge::merge(m_stored, std::move(saved), m_clock());
    m_stored = {};
    m_rowLines = HistoryRecords::rowLines(m_merged.rows);
    m_removalLines
        = m_merged.writeRemovals ? HistoryRecords::removalLines(m_merged.removals) : QByteArray();
}

void HistorySave::write(IniDocument &document)
{
    document.setArrayLines(kArrayName, m_rowLines);
    if (m_merged.writeRemovals)
        document.setArrayLines(kRemovalsName, m_removalLines);
    // The rows the file had are let go of in a later turn of this thread,
    // not while a flush waits for the write.
    QTimer::singleShot(0, [replaced = m_storedHistory->wrote(document, m_merged)] {});
    m_merged = {};
    m_rowLines.clear();
    m_removalLines.clear();
}
