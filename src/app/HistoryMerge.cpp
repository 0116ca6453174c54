#include "HistoryMerge.h"

#include <algorithm>

namespace HistoryMerge {

namespace {

// Where each stored row's path stands among `rows`, found by walking both
// lists together, or -1 where the walk did not meet it. The model's rows are
// mostly the file's in the file's order, a few moved up or added.
QList<qsizetype> walkTogether(const QList<HistoryRow> &stored, const QList<HistoryRow> &rows)
{
    QList<qsizetype> at(stored.size(), -1);
    qsizetype j = 0;
    for (qsizetype i = 0; i < stored.size() && j < rows.size();) {
        if (stored.at(i).filePath == rows.at(j).filePath) {
            at[i++] = j++;
        } else if (j + 1 < rows.size() && stored.at(i).filePath == rows.at(j + 1).filePath) {
            ++j; // a row moved up or added: only the model has it here
        } else {
            ++i; // a row moved or gone: looked for on its own
        }
    }
    return at;
}

// The rows of both, one per path: a saved row unless the stored one of its
// path is newer; rows only the file has after the saved ones. Stored rows in
// file order, so that among rows of one path the same one wins either way.
QList<HistoryRow> rowsOfBoth(
    const QList<HistoryRow> &stored, QList<HistoryRow> saved, const HistoryRemovals &rule)
{
    // Mostly the same rows: room for the file's is made only when one is
    // added, not reserved for all of them.
    QList<HistoryRow> rows = std::move(saved);
    const QList<qsizetype> at = walkTogether(stored, rows);
    // A few rows the walk missed are searched for one by one; more by a
    // table of every path.
    constexpr qsizetype kSearchedAlone = 16;
    const bool few = std::count(at.cbegin(), at.cend(), -1) <= kSearchedAlone;
    QHash<HistoryPath, qsizetype> rowOfPath;
    if (!few) {
        rowOfPath.reserve(rows.size() + stored.size());
        for (qsizetype i = 0; i < rows.size(); ++i)
            rowOfPath.insert(rows.at(i).filePath, i);
    }
    for (qsizetype i = 0; i < stored.size(); ++i) {
        const HistoryRow &row = stored.at(i);
        qsizetype known = at.at(i);
        if (known < 0 && few) {
            const auto found = std::find_if(rows.cbegin(), rows.cend(),
                [&row](const HistoryRow &other) { return other.filePath == row.filePath; });
            known = found != rows.cend() ? found - rows.cbegin() : -1;
        } else if (known < 0) {
            known = rowOfPath.value(row.filePath, -1);
        }
        if (known < 0) {
            if (!few)
                rowOfPath.insert(row.filePath, rows.size());
            rows.append(row);
        } else if (rule.newer(row.lastOpened, rows.at(known).lastOpened)) {
            rows[known] = row;
        }
    }
    return rows;
}

// Drops the rows a removal took, and gives the hashes of those kept that a
// removal names.
QSet<QString> dropRemoved(QList<HistoryRow> &rows, const HistoryRemovals &rule)
{
    QSet<QString> shown;
    if (rule.isEmpty())
        return shown;
    qsizetype kept = 0;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QString name = rule.nameOf(rows.at(i).filePath);
        if (rule.removes(name, rows.at(i).lastOpened))
            continue;
        if (!name.isEmpty())
            shown.insert(name);
        if (kept != i)
            rows[kept] = std::move(rows[i]);
        ++kept;
    }
    rows.resize(kept);
    return shown;
}

} // namespace

Merged merge(const Stored &stored, Saved saved, const QDateTime &now)
{
    HistoryRemovals rule(now);
    for (const HistoryRemoval &removal : stored.removals)
        rule.add(removal);
    if (saved.clearedAt.isValid())
        rule.add({QString(), saved.clearedAt});
    if (!saved.removed.isEmpty()) {
        for (auto it = saved.removed.cbegin(); it != saved.removed.cend(); ++it)
            rule.add({QString::fromLatin1(HistoryPath::hashOf(it.key()).toHex()), *it});
    }

    Merged merged;
    merged.rows = rowsOfBoth(stored.rows, std::move(saved.rows), rule);
    const QSet<QString> shown = dropRemoved(merged.rows, rule);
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
