#pragma once

// A save of the history: the model's rows and this run's removals, merged
// with what the file holds when the write is made (HistoryMerge) and written
// as the file's own lines (HistoryRecords). The model hands its rows over as
// they are (shared, not copied); they become the file's rows on the writer's
// thread, so a save costs the GUI thread the same for ten rows or 300 000.

#include "HistoryMerge.h"
#include "HistoryRecords.h"
#include "SettingsArrays.h"

#include <QDateTime>
#include <QHash>
#include <QList>

#include <functional>
#include <memory>

class StoredHistory;

class HistorySave : public SettingsArraysSave
{
public:
    // The time now, in UTC; called on the writer's thread.
    using Clock = std::function<QDateTime()>;

    // `stored` is shared with the model and the other saves.
    HistorySave(QList<HistoryEntry> entries, QHash<QString, QDateTime> removed, QDateTime clearedAt,
        Clock clock, std::shared_ptr<StoredHistory> stored);

    QStringList names() const override;
    QList<QVariantMap> items(const QString &name) const override;
    void readStored(IniDocument &document) override;
    void make() override;
    void write(IniDocument &document) override;

private:
    const QList<HistoryEntry> m_entries;
    const QHash<QString, QDateTime> m_removed;
    const QDateTime m_clearedAt;
    const Clock m_clock;
    const std::shared_ptr<StoredHistory> m_storedHistory;
    HistoryMerge::Stored m_stored;
    HistoryMerge::Merged m_merged;
    QByteArray m_rowLines;
    QByteArray m_removalLines;
};
