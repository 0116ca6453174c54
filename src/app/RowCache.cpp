/*
 * Keeps three parallel per-row lists (flags and height, prepared chunk, layout) plus a list of
 * resident rows, oldest first. store fills a row and enrolls it, setHeight keeps a height but
 * drops its layout, forget drops both, and trim evicts the oldest residents.
 */
#include "RowCache.h"

// Discards every row: each gets this height and default flags, and nothing stays resident.
void RowCache::reset(qsizetype rows, double height)
{
    Row row;
    row.height = height;
    m_rows = QList<Row>(rows, row);
    m_prepared = QList<ChunkLayoutEngine::PreparedChunk>(rows);
    m_layouts = QList<ChunkLayout>(rows);
    m_resident.clear();
}

// Only grows, keeping existing rows; a smaller count changes nothing.
void RowCache::ensure(qsizetype rows, double height)
{
    if (m_rows.size() >= rows)
        return;
    Row row;
    row.height = height;
    m_rows.resize(rows, row);
    m_prepared.resize(rows);
    m_layouts.resize(rows);
}

void RowCache::store(
    int row, quint32 epoch, ChunkLayoutEngine::PreparedChunk prepared, ChunkLayout layout)
{
    Row &state = m_rows[row];
    state.height = layout.height;
    state.epoch = epoch;
    state.prepared = true;
    state.hasLayout = true;
    m_prepared[row] = std::move(prepared);
    m_layouts[row] = std::move(layout);
    if (!state.resident) {
        state.resident = true;
        m_resident.append(row);
    }
}

// The prepared form stays, so a later relayout can reuse it.
void RowCache::setHeight(int row, double height, quint32 epoch)
{
    Row &state = m_rows[row];
    state.height = height;
    state.epoch = epoch;
    if (state.hasLayout) {
        state.hasLayout = false;
        m_layouts[row] = {};
    }
}

void RowCache::forget(int row, bool stale)
{
    Row &state = m_rows[row];
    state.prepared = false;
    state.hasLayout = false;
    if (stale)
        state.epoch = 0;
    m_prepared[row] = {};
    m_layouts[row] = {};
}

// tries limits the loop to one round of the list, so rows that keep() sends to the back cannot
// loop forever.
void RowCache::trim(qsizetype maxResident, const std::function<bool(int)> &keep)
{
    for (qsizetype tries = m_resident.size(); m_resident.size() > maxResident && tries > 0;
         --tries) {
        const int row = m_resident.takeFirst();
        if (row >= m_rows.size())
            continue;
        if (keep(row)) {
            m_resident.append(row);
            continue;
        }
        m_rows[row].resident = false;
        forget(row);
    }
}
