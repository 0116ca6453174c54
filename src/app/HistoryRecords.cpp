#include "HistoryRecords.h"

#include <QCryptographicHash>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QVariantMap>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace HistoryRecords {

namespace {

const QString kFilePathKey = QStringLiteral("filePath");
const QString kProgressKey = QStringLiteral("progress");
const QString kLastOpenedKey = QStringLiteral("lastOpened");
const QString kPathHashKey = QStringLiteral("pathHash");
const QString kRemovedAtKey = QStringLiteral("removedAt");

// The form the history's own times take in the file, "yyyy-MM-ddThh:mm:ssZ",
// read and written here: Qt's general ISO 8601 code cost more than all the
// rest of writing a long history. Invalid, or empty, for any other form.
QDateTime parseUtcSeconds(QStringView text)
{
    if (text.size() != 20 || text.at(4) != u'-' || text.at(7) != u'-' || text.at(10) != u'T'
        || text.at(13) != u':' || text.at(16) != u':' || text.at(19) != u'Z')
        return QDateTime();
    const auto number = [text](qsizetype from, qsizetype length) {
        int value = 0;
        for (qsizetype i = from; i < from + length; ++i) {
            const char16_t ch = text.at(i).unicode();
            if (ch < '0' || ch > '9')
                return -1;
            value = value * 10 + (ch - '0');
        }
        return value;
    };
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const QTime time(number(11, 2), number(14, 2), number(17, 2));
    return date.isValid() && time.isValid() ? QDateTime(date, time, Qt::UTC) : QDateTime();
}

QString utcSecondsText(const QDateTime &time)
{
    if (time.timeSpec() != Qt::UTC)
        return QString();
    const QDate date = time.date();
    const QTime clock = time.time();
    if (date.year() < 0 || date.year() > 9999)
        return QString();
    // Each field: its value, its digits, the character after it.
    const int fields[][3] = {{date.year(), 4, u'-'}, {date.month(), 2, u'-'}, {date.day(), 2, u'T'},
        {clock.hour(), 2, u':'}, {clock.minute(), 2, u':'}, {clock.second(), 2, u'Z'}};
    char16_t text[20];
    int at = 0;
    for (const auto &[number, digits, after] : fields) {
        int value = number;
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            text[at + i] = char16_t(u'0' + value % 10);
        at += digits;
        text[at++] = char16_t(after);
    }
    return QString(reinterpret_cast<const QChar *>(text), 20);
}

// To the second, as the file keeps it.
QString isoText(const QDateTime &time)
{
    const QString text = utcSecondsText(time);
    return text.isEmpty() ? time.toString(Qt::ISODate) : text;
}

double clampedProgress(double progress)
{
    return std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
}

// A number as QVariant::toDouble reads it (0 for none). The plain decimal
// text the file holds is read here: Qt's conversion of text cost more than
// all the rest of loading a long history.
double numberOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        char digits[32];
        const qsizetype size = text.size();
        bool plain = size > 0 && size <= qsizetype(sizeof digits);
        for (qsizetype i = 0; plain && i < size; ++i) {
            const char16_t ch = text.at(i).unicode();
            plain = (ch >= '0' && ch <= '9') || ch == '.' || (ch == '-' && i == 0);
            digits[i] = char(ch);
        }
        double number = 0.0;
        // From the first digit to the last, or none: as exact as Qt's.
        if (plain && std::from_chars(digits, digits + size, number).ptr == digits + size)
            return number;
    }
    return value.toDouble();
}

// How many paths' hashes are kept.
constexpr qsizetype kMaxKnownHashes = 100000;

// How a removal names its book. Each write of the history with a removal
// hashes every row, on the writer's
// thread: known hashes are kept, the loaded rows' are made on the pool at
// once, and a write asks for all of its rows together.
QMutex knownHashesMutex;
QHash<QString, QString> knownHashes;

QString hashOfPath(const QString &path)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex());
}

void keepHashes(const QList<std::pair<QString, QString>> &made)
{
    if (made.isEmpty())
        return;
    const QMutexLocker locker(&knownHashesMutex);
    if (knownHashes.size() + made.size() > kMaxKnownHashes)
        knownHashes.clear();
    for (const auto &[path, hash] : made)
        knownHashes.insert(path, hash);
}

QStringList pathHashes(const QStringList &paths)
{
    QStringList hashes(paths.size());
    QList<qsizetype> missing;
    {
        const QMutexLocker locker(&knownHashesMutex);
        for (qsizetype i = 0; i < paths.size(); ++i) {
            const auto found = knownHashes.constFind(paths.at(i));
            if (found != knownHashes.cend())
                hashes[i] = *found;
            else
                missing.append(i);
        }
    }
    QList<std::pair<QString, QString>> made;
    made.reserve(missing.size());
    for (const qsizetype i : std::as_const(missing)) {
        hashes[i] = hashOfPath(paths.at(i));
        made.append({paths.at(i), hashes.at(i)});
    }
    keepHashes(made);
    return hashes;
}

QString pathHash(const QString &path)
{
    return pathHashes({path}).constFirst();
}

// A time as an item holds it: a date-time, or its text.
QDateTime timeOf(const QVariant &value)
{
    return value.typeId() == QMetaType::QDateTime ? value.toDateTime()
                                                  : parseDateTime(value.toString());
}

QVariantMap removalRecord(const QString &hash, const QDateTime &at)
{
    QVariantMap record {{kRemovedAtKey, at.toUTC().toString(Qt::ISODateWithMs)}};
    if (!hash.isEmpty())
        record.insert(kPathHashKey, hash);
    return record;
}

// The removals that records tell of: the last clear, and the last removal
// of each book.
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
struct Removals
{
    QDateTime now;
    QDateTime clearedAt;
    QHash<QString, QDateTime> byHash;

    Removals(const QList<QVariantMap> &records, const QDateTime &clock) : now(clock)
    {
        for (const QVariantMap &record : records)
            add(record);
    }

    void add(const QVariantMap &record)
    {
        const QDateTime at = parseDateTime(record.value(kRemovedAtKey).toString());
        if (!at.isValid() || at > now)
            return;
        const QString hash = record.value(kPathHashKey).toString();
        QDateTime &last = hash.isEmpty() ? clearedAt : byHash[hash];
        if (!last.isValid() || at > last)
            last = at;
    }

    bool isEmpty() const { return !clearedAt.isValid() && byHash.isEmpty(); }

    // Whether a row of the book opened at `opened` was removed since.
    bool removes(const QString &hash, const QDateTime &opened) const
    {
        const bool ahead = opened > now;
        if (clearedAt.isValid() && (ahead || opened <= clearedAt))
            return true;
        const auto removed = byHash.constFind(hash);
        return removed != byHash.cend() && (ahead || opened <= *removed);
    }

    // Whether a row opened at `opened` is newer than one of its book opened
    // at `other`.
    bool newer(const QDateTime &opened, const QDateTime &other) const
    {
        return opened <= now && (other > now || opened > other);
    }
};

} // namespace

QDateTime parseDateTime(const QString &text)
{
    if (text.isEmpty())
        return QDateTime();
    const QDateTime utc = parseUtcSeconds(text);
    if (utc.isValid())
        return utc;
    const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    if (time.isValid())
        return time;
    const QDate date = QDate::fromString(text, Qt::ISODate);
    return date.isValid() ? date.startOfDay() : QDateTime();
}

QList<HistoryEntry> entries(const SettingsArrays &stored, const QDateTime &now)
{
    const QList<QVariantMap> items = stored.value(kArrayName);
    // A file that an older build rewrote may hold books removed since.
    const Removals removals(stored.value(kRemovalsName), now);
    QList<HistoryEntry> entries;
    entries.reserve(items.size());
    QSet<QString> taken;
    for (const QVariantMap &item : items) {
        const QString path = item.value(kFilePathKey).toString();
        if (path.isEmpty() || taken.contains(path))
            continue;
        const QDateTime time = parseDateTime(item.value(kLastOpenedKey).toString());
        if (!time.isValid())
            continue; // the path stays free for a later item
        if (!removals.isEmpty() && removals.removes(pathHash(path), time))
            continue;
        taken.insert(path);
        entries.append(HistoryEntry {
            path, clampedProgress(numberOf(item.value(kProgressKey, 0.0))), time, {}, {}, {}, {}});
    }
    // A file this program wrote holds them in order already.
    const auto newer
        = [](const HistoryEntry &a, const HistoryEntry &b) { return a.lastOpened > b.lastOpened; };
    if (!std::is_sorted(entries.cbegin(), entries.cend(), newer))
        std::stable_sort(entries.begin(), entries.end(), newer);
    return entries;
}

SettingsArrays arrays(const QList<HistoryEntry> &entries, const QHash<QString, QDateTime> &removed,
    const QDateTime &clearedAt)
{
    QList<QVariantMap> items;
    items.reserve(entries.size());
    for (const HistoryEntry &entry : entries) {
        items.append({
            {kFilePathKey, entry.filePath},
            {kProgressKey, entry.progress},
            // Whole for the merge, which writes it to the second.
            {kLastOpenedKey, entry.lastOpened},
        });
    }
    QList<QVariantMap> removals;
    if (clearedAt.isValid())
        removals.append(removalRecord(QString(), clearedAt));
    for (auto it = removed.cbegin(); it != removed.cend(); ++it)
        removals.append(removalRecord(pathHash(it.key()), it.value()));
    return SettingsArrays {{kArrayName, items}, {kRemovalsName, removals}};
}

SettingsArrays mergeStored(
    const SettingsArrays &stored, const SettingsArrays &saved, const QDateTime &now)
{
    Removals removals(stored.value(kRemovalsName), now);
    for (const QVariantMap &record : saved.value(kRemovalsName))
        removals.add(record);

    struct Row
    {
        QVariantMap item;
        QDateTime time;
        bool fromSaved = false;
    };
    QList<Row> rows;
    const QList<QVariantMap> savedRows = saved.value(kArrayName);
    const QList<QVariantMap> storedRows = stored.value(kArrayName);
    rows.reserve(savedRows.size() + storedRows.size());
    QHash<QString, qsizetype> rowOfPath;
    for (const QVariantMap &item : savedRows) {
        const QString path = item.value(kFilePathKey).toString();
        rowOfPath.insert(path, rows.size());
        rows.append({item, timeOf(item.value(kLastOpenedKey)), true});
    }
    for (const QVariantMap &item : storedRows) {
        const QString path = item.value(kFilePathKey).toString();
        const QDateTime time = parseDateTime(item.value(kLastOpenedKey).toString());
        // What loading would skip is not carried over either.
        if (path.isEmpty() || !time.isValid())
            continue;
        const auto known = rowOfPath.constFind(path);
        if (known == rowOfPath.cend()) {
            rowOfPath.insert(path, rows.size());
            rows.append({item, time, false});
        } else if (removals.newer(time, rows.at(*known).time)) {
            rows[*known] = {item, time, false};
        }
    }
    QSet<QString> kept;
    if (!removals.isEmpty()) {
        QStringList paths;
        paths.reserve(rows.size());
        for (const Row &row : std::as_const(rows))
            paths.append(row.item.value(kFilePathKey).toString());
        const QStringList hashes = pathHashes(paths);
        QList<Row> left;
        left.reserve(rows.size());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (removals.removes(hashes.at(i), rows.at(i).time))
                continue;
            kept.insert(hashes.at(i));
            left.append(std::move(rows[i]));
        }
        rows = std::move(left);
    }
    std::stable_sort(
        rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.time > b.time; });
    QList<QVariantMap> merged;
    merged.reserve(rows.size());
    for (Row &row : rows) {
        if (row.fromSaved)
            row.item.insert(kLastOpenedKey, isoText(row.time));
        merged.append(row.item);
    }

    // A removal is dropped once its book is back, or once the clear covers it.
    QList<std::pair<QDateTime, QString>> removed;
    for (auto it = removals.byHash.cbegin(); it != removals.byHash.cend(); ++it) {
        if (!kept.contains(it.key()) && (!removals.clearedAt.isValid() || *it > removals.clearedAt))
            removed.append({*it, it.key()});
    }
    std::sort(removed.begin(), removed.end(), std::greater<>());
    if (removed.size() > kMaxRemovalRecords)
        removed.resize(kMaxRemovalRecords);
    QList<QVariantMap> records;
    if (removals.clearedAt.isValid())
        records.append(removalRecord(QString(), removals.clearedAt));
    for (const auto &[at, hash] : std::as_const(removed))
        records.append(removalRecord(hash, at));

    SettingsArrays written {{kArrayName, merged}};
    // A file that never had a removal gets no empty array.
    if (!records.isEmpty() || !stored.value(kRemovalsName).isEmpty())
        written.insert(kRemovalsName, records);
    return written;
}

void hashAhead(const QStringList &paths)
{
    pathHashes(paths);
}

} // namespace HistoryRecords
