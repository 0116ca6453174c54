/*
 * Keeps the history arrays as last read or written, and reuses them while the document still holds
 * the very same section buffers. Seen records whether a section was absent and holds a shared
 * handle to its lines. Being shared, not having equal content, is what proves a section unchanged.
 */
#include "StoredHistory.h"

#include "HistoryRecords.h"
#include "IniDocument.h"

StoredHistory::Seen StoredHistory::Seen::of(const IniDocument &document, const QString &name)
{
    Seen seen;
    seen.absent = !document.hasSection(name);
    if (const QByteArray *lines = document.sectionLines(name))
        seen.lines = *lines;
    return seen;
}

bool StoredHistory::Seen::stillIn(const IniDocument &document, const QString &name) const
{
    if (!document.hasSection(name))
        return absent;
    const QByteArray *now = document.sectionLines(name);
    // A section that reappeared after being absent, or whose buffer was replaced, counts as
    // changed and is read again.
    return !absent && now && now->isSharedWith(lines);
}

HistoryMerge::Stored StoredHistory::read(IniDocument &document)
{
    using HistoryRecords::kArrayName;
    using HistoryRecords::kRemovalsName;
    if (m_known && m_rows.stillIn(document, kArrayName)
        && m_removals.stillIn(document, kRemovalsName))
        return m_stored;
    m_stored = HistoryRecords::read(document);
    m_rows = Seen::of(document, kArrayName);
    m_removals = Seen::of(document, kRemovalsName);
    // Lines made of entries (a key set by hand) are read again each time.
    m_known = (m_rows.absent || !m_rows.lines.isNull())
        && (m_removals.absent || !m_removals.lines.isNull());
    return m_stored;
}

HistoryMerge::Stored StoredHistory::wrote(IniDocument &document, const HistoryMerge::Merged &merged)
{
    HistoryMerge::Stored before = m_stored;
    m_stored.rows = merged.rows;
    m_stored.removals = merged.removals;
    // Once removals have been written they stay counted as present, even after a merge that writes
    // none.
    m_stored.hasRemovals = merged.writeRemovals || m_stored.hasRemovals;
    m_rows = Seen::of(document, HistoryRecords::kArrayName);
    m_removals = Seen::of(document, HistoryRecords::kRemovalsName);
    m_known = true;
    return before;
}
