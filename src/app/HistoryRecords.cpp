/*
 * Converts between the settings file's "history" and "historyRemovals" arrays and the history's
 * rows. read collects both arrays into HistoryMerge::Stored. entries turns that into model rows,
 * dropping duplicate paths and removed books and sorting newest first. rowLines and removalLines
 * write rows and removals back as array lines. A stored item that the three fields would not
 * reproduce exactly keeps its original lines, which are written back as they were.
 */
#include "HistoryRecords.h"

#include "HistoryValues.h"
#include "IniArray.h"
#include "IniDocument.h"
#include "IniText.h"

#include <QSet>

#include <algorithm>

void HistoryEntry::setDetails(QStringView title, QStringView author, QStringView coverImageUrl)
{
    // With no text at all, no block is kept, and the accessors return empty views.
    if (title.isEmpty() && author.isEmpty() && coverImageUrl.isEmpty()) {
        m_details.reset();
        return;
    }
    auto *details = new Details;
    details->text.reserve(title.size() + author.size() + coverImageUrl.size());
    // The three texts are stored back to back and split by the sizes. Title "Ab", author "C" and
    // cover "d.png" give "AbCd.png", with titleSize 2 and authorSize 1, so the cover starts at 3.
    details->text.append(title).append(author).append(coverImageUrl);
    details->titleSize = title.size();
    details->authorSize = author.size();
    m_details.reset(details);
}

namespace HistoryRecords {

namespace {

const QString kFilePathKey = QStringLiteral("filePath");
const QString kProgressKey = QStringLiteral("progress");
const QString kLastOpenedKey = QStringLiteral("lastOpened");
const QString kPathHashKey = QStringLiteral("pathHash");
const QString kRemovedAtKey = QStringLiteral("removedAt");

// Each item's cells, in order, as the map of its keys.
void forEachItem(
    const IniArrayItems &items, const std::function<void(const QVariantMap &item)> &visit)
{
    QVariantMap item;
    qsizetype current = 0;
    for (const IniArrayItems::Cell &cell : items.cells) {
        // Relies on the cells arriving grouped by item. A change of item index ends the map built
        // so far and hands it to visit.
        if (cell.item != current) {
            visit(item);
            item.clear();
            current = cell.item;
        }
        item.insert(items.keys.at(cell.key), cell.value);
    }
    // The last item has no following cell to end it, so it is visited here unless there were no
    // cells at all.
    if (!items.cells.isEmpty())
        visit(item);
}

// Whether the three fields of `row` make exactly what `item` holds.
bool madeByFields(const QVariantMap &item, const HistoryRow &row)
{
    // True only when the item has exactly three keys, a string path, and progress and time texts
    // equal to what rowLines would write. Any extra key, or a value written differently, keeps the
    // item's own lines.
    return item.size() == 3 && item.value(kFilePathKey).typeId() == QMetaType::QString
        && item.value(kProgressKey).toString() == HistoryValues::progressText(row.progress)
        && item.value(kLastOpenedKey).toString() == HistoryValues::dateTimeText(row.lastOpened);
}

QByteArray itemLines(const QVariantMap &item)
{
    QByteArray lines;
    // QVariantMap iterates in key order, so kept lines come out sorted by key. They carry no
    // number, which rowLines adds on output.
    for (auto it = item.cbegin(); it != item.cend(); ++it)
        IniArray::appendLine(lines, {}, IniText::escapedKey(it.key()), it.value());
    return lines;
}

QList<HistoryRow> storedRows(const IniArrayItems &items)
{
    QList<HistoryRow> rows;
    rows.reserve(items.count);
    forEachItem(items, [&rows](const QVariantMap &item) {
        HistoryRow row;
        row.filePath = HistoryPath(item.value(kFilePathKey).toString());
        row.lastOpened = HistoryValues::parseDateTime(item.value(kLastOpenedKey).toString());
        // What loading would skip is not carried over either.
        if (row.filePath.isEmpty() || !row.lastOpened.isValid())
            return;
        row.progress = HistoryValues::progressOf(item.value(kProgressKey, 0.0));
        if (!madeByFields(item, row))
            row.lines = itemLines(item);
        rows.append(std::move(row));
    });
    return rows;
}

QList<HistoryRemoval> storedRemovals(const IniArrayItems &items)
{
    QList<HistoryRemoval> removals;
    forEachItem(items, [&removals](const QVariantMap &item) {
        removals.append({item.value(kPathHashKey).toString(),
            HistoryValues::parseDateTime(item.value(kRemovedAtKey).toString())});
    });
    return removals;
}

} // namespace

HistoryMerge::Stored read(IniDocument &document)
{
    HistoryMerge::Stored stored;
    const IniArrayItems rows = document.arrayItems(kArrayName);
    stored.rows = storedRows(rows);
    // The recorded count is taken only from a sized or empty array; otherwise it is -1.
    stored.recorded = rows.sized || rows.count == 0 ? rows.recorded : -1;
    stored.items = rows.count;
    const IniArrayItems removals = document.arrayItems(kRemovalsName);
    stored.removals = storedRemovals(removals);
    // A section that is present but empty still counts as having removals.
    stored.hasRemovals = removals.count > 0 || document.hasSection(kRemovalsName);
    return stored;
}

QList<HistoryEntry> entries(const HistoryMerge::Stored &stored, const QDateTime &now)
{
    // A file that an older build rewrote may hold books removed since.
    HistoryRemovals removals(now);
    for (const HistoryRemoval &removal : stored.removals)
        removals.add(removal);
    QList<HistoryEntry> entries;
    entries.reserve(stored.rows.size());
    QSet<HistoryPath> taken;
    taken.reserve(stored.rows.size());
    for (qsizetype i = 0; i < stored.rows.size(); ++i) {
        const HistoryRow &row = stored.rows.at(i);
        // Only the first kept row of a path counts. A row skipped as removed does not take its
        // path, so a later row of the same book may still be kept, for example one opened after
        // the removal.
        if (taken.contains(row.filePath))
            continue;
        // With no removals at all, no path is hashed.
        if (!removals.isEmpty() && removals.removesPath(row.filePath, row.lastOpened))
            continue;
        taken.insert(row.filePath);
        entries.append(HistoryEntry {
            row.filePath, HistoryValues::clampedProgress(row.progress), row.lastOpened, 0, {}});
    }
    // A file this program wrote holds them in order already.
    const auto newer
        = [](const HistoryEntry &a, const HistoryEntry &b) { return a.lastOpened > b.lastOpened; };
    // Rows in the file's own order pass this check and skip the sort. Times 3, 1, 2 fail it and
    // become 3, 2, 1, with stable_sort keeping file order among equal times.
    if (!std::is_sorted(entries.cbegin(), entries.cend(), newer))
        std::stable_sort(entries.begin(), entries.end(), newer);
    return entries;
}

QList<HistoryRow> rows(const QList<HistoryEntry> &entries)
{
    QList<HistoryRow> rows;
    rows.reserve(entries.size());
    for (const HistoryEntry &entry : entries)
        rows.append({entry.filePath, entry.progress, entry.lastOpened, {}});
    return rows;
}

QByteArray rowLines(const QList<HistoryRow> &rows)
{
    static const QByteArray kFilePath = IniText::escapedKey(kFilePathKey);
    static const QByteArray kLastOpened = IniText::escapedKey(kLastOpenedKey);
    static const QByteArray kProgress = IniText::escapedKey(kProgressKey);
    return IniArray::lines(
        rows.size(), 120, [&rows](qsizetype item, QByteArrayView number, QByteArray &out) {
            const HistoryRow &row = rows.at(item);
            if (row.lines.isEmpty()) {
                const QByteArrayView bytes = row.filePath.utf8();
                // A UTF-8 path that needs no escaping is copied straight from the block, with no
                // QString made.
                if (IniText::writtenAsIs(bytes)) {
                    out += number;
                    out += kFilePath;
                    out += '=';
                    out += bytes;
                    out += '\n';
                } else {
                    HistoryPath::Scratch scratch;
                    IniArray::appendTextLine(out, number, kFilePath, row.filePath.view(scratch));
                }
                // The text of a UTC time needs no escaping.
                const qsizetype start = out.size();
                out += number;
                out += kLastOpened;
                out += '=';
                if (HistoryValues::appendUtcText(out, row.lastOpened)) {
                    out += '\n';
                } else {
                    // If the fast UTC text cannot be made, the partly written number and key are
                    // cut off and the line is written again through the general text path.
                    out.truncate(start);
                    IniArray::appendTextLine(
                        out, number, kLastOpened, HistoryValues::dateTimeText(row.lastOpened));
                }
                out += number;
                out += kProgress;
                out += '=';
                HistoryValues::appendProgressText(out, row.progress);
                out += '\n';
                return;
            }
            // As the file held them, each line with the number before it. No
            // value written holds a line break: escaped.
            qsizetype start = 0;
            // Each kept line gets the item's number in front. The loop relies on every line ending
            // in '\n', so that end moves past it.
            while (start < row.lines.size()) {
                const qsizetype end = row.lines.indexOf('\n', start) + 1;
                out += number;
                out += QByteArrayView(row.lines).sliced(start, end - start);
                start = end;
            }
        });
}

QByteArray removalLines(const QList<HistoryRemoval> &removals)
{
    static const QByteArray kPathHash = IniText::escapedKey(kPathHashKey);
    static const QByteArray kRemovedAt = IniText::escapedKey(kRemovedAtKey);
    return IniArray::lines(
        removals.size(), 140, [&removals](qsizetype item, QByteArrayView number, QByteArray &out) {
            const HistoryRemoval &removal = removals.at(item);
            // A clear has no pathHash, so only its time line is written.
            if (!removal.pathHash.isEmpty())
                IniArray::appendLine(out, number, kPathHash, removal.pathHash);
            IniArray::appendLine(
                out, number, kRemovedAt, removal.at.toUTC().toString(Qt::ISODateWithMs));
        });
}

QVariantMap item(const HistoryRow &row)
{
    return {{kFilePathKey, row.filePath.toString()}, {kProgressKey, row.progress},
        {kLastOpenedKey, row.lastOpened}};
}

} // namespace HistoryRecords
