#pragma once

// What the reading model knows of the rows of a text book besides their
// chunks: every row's height and the layout epoch it was made at, and for a
// bounded set of rows (the resident ones) the prepared form and the full
// layout. One place keeps these in step, so that resetting, storing and
// forgetting a row cannot leave one list behind another.

#include "ChunkLayout.h"
#include "ChunkLayoutEngine.h"

#include <QList>

#include <functional>

class RowCache
{
public:
    struct Row
    {
        double height = 0.0;
        // The layout epoch the height was made at; 0: never laid out.
        quint32 epoch = 0;
        bool prepared = false; // preparedAt() holds its prepared form
        bool hasLayout = false; // layoutAt() holds its layout made at `epoch`
        bool resident = false;
        qint64 cost = -1; // what laying it out weighs, once known
        // The resolver was found to know the size of each of its images.
        bool imagesSized = false;
    };

    qsizetype size() const { return m_rows.size(); }
    bool isEmpty() const { return m_rows.isEmpty(); }
    bool contains(int row) const { return row >= 0 && row < m_rows.size(); }
    const Row &at(int row) const { return m_rows.at(row); }

    // `rows` rows of `height` each, none laid out, none resident.
    void reset(qsizetype rows, double height);
    void clear() { reset(0, 0.0); }
    // Grows to `rows` rows of `height` if it has fewer.
    void ensure(qsizetype rows, double height);

    const ChunkLayoutEngine::PreparedChunk &preparedAt(int row) const { return m_prepared.at(row); }
    const ChunkLayout &layoutAt(int row) const { return m_layouts.at(row); }

    // The row laid out at `epoch`: it becomes resident, the newest of all.
    void store(
        int row, quint32 epoch, ChunkLayoutEngine::PreparedChunk prepared, ChunkLayout layout);
    // A height made elsewhere (a pass): the row's layout, if any, is older.
    void setHeight(int row, double height, quint32 epoch);
    void setCost(int row, qint64 cost) { m_rows[row].cost = cost; }
    void setImagesSized(int row) { m_rows[row].imagesSized = true; }
    // Drops the row's prepared form and layout; its height stays, and with
    // `stale` it counts as not laid out at any epoch.
    void forget(int row, bool stale = false);

    // Beyond `maxResident` resident rows, forgets the oldest ones for which
    // `keep` is false.
    void trim(qsizetype maxResident, const std::function<bool(int)> &keep);

private:
    QList<Row> m_rows;
    QList<ChunkLayoutEngine::PreparedChunk> m_prepared;
    QList<ChunkLayout> m_layouts;
    QList<int> m_resident; // oldest first
};
