#include "HistoryMerge.h"

#include "PathHashes.h"

#include <algorithm>

namespace HistoryMerge {

namespace {

// The rows of both, one per path: a saved row unless the stored one of its
// path is newer; rows only the file has after the saved ones.
QList<HistoryRow> rowsOfBoth(
    const QList<HistoryRow> &stored, QList<HistoryRow> saved, const HistoryRemovals &rule)
{
    QList<HistoryRow> rows = std::move(saved);
    rows.reserve(rows.size() + stored.size());
    QHash<QString, qsizetype> rowOfPath;
    rowOfPath.reserve(rows.size() + stored.size());
    for (qsizetype i = 0; i < rows.size(); ++i)
        rowOfPath.insert(rows.at(i).filePath, i);
    for (const HistoryRow &row : stored) {
        const auto known = rowOfPath.constFind(row.filePath);
        if (known == rowOfPath.cend()) {
            rowOfPath.insert(row.filePath, rows.size());
            rows.append(row);
        } else if (rule.newer(row.lastOpened, rows.at(*known).lastOpened)) {
            rows[*known] = row;
        }
    }
    return rows;
}

// Drops the rows a removal took, and gives the hashes of those kept.
QSet<QString> dropRemoved(QList<HistoryRow> &rows, const HistoryRemovals &rule, PathHashes &hashes)
{
    QSet<QString> shown;
    if (rule.isEmpty())
        return shown;
    QList<QString> paths;
    paths.reserve(rows.size());
    for (const HistoryRow &row : std::as_const(rows))
        paths.append(row.filePath);
    const QList<QByteArray> digests = hashes.hashes(paths);
    hashes.keepOnly(paths);
    qsizetype kept = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QString hash = QString::fromLatin1(digests.at(i).toHex());
        if (rule.removes(hash, rows.at(i).lastOpened))
            continue;
        shown.insert(hash);
        if (kept != i)
            rows[kept] = std::move(rows[i]);
        ++kept;
    }
    rows.resize(kept);
    return shown;
}

} // namespace

Merged merge(const Stored &stored, Saved saved, const QDateTime &now, PathHashes &hashes)
{
    HistoryRemovals rule(now);
    for (const HistoryRemoval &removal : stored.removals)
        rule.add(removal);
    if (saved.clearedAt.isValid())
        rule.add({QString(), saved.clearedAt});
    if (!saved.removed.isEmpty()) {
        const QList<QString> paths = saved.removed.keys();
        const QList<QByteArray> digests = hashes.hashes(paths);
        for (qsizetype i = 0; i < paths.size(); ++i)
            rule.add(
                {QString::fromLatin1(digests.at(i).toHex()), saved.removed.value(paths.at(i))});
    }

    Merged merged;
    merged.rows = rowsOfBoth(stored.rows, std::move(saved.rows), rule);
    const QSet<QString> shown = dropRemoved(merged.rows, rule, hashes);
    const auto newer
        = [](const HistoryRow &a, const HistoryRow &b) { return a.lastOpened > b.lastOpened; };
    // Mostly in order already: the model's rows are.
    if (!std::is_sorted(merged.rows.cbegin(), merged.rows.cend(), newer))
        std::stable_sort(merged.rows.begin(), merged.rows.end(), newer);
    merged.removals = rule.records(shown);
    merged.writeRemovals = !merged.removals.isEmpty() || stored.hasRemovals;
    return merged;
}

} // namespace HistoryMerge
