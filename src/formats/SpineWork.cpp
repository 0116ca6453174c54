#include "SpineWork.h"

#include "ParallelWork.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QMutexLocker>

#include <algorithm>
#include <utility>

SpineWork::SpineWork(
    OpenBudget &openBudget, const StopFlag &openStop, IByteSource &openSource, WalkEntry walkOne)
    : budget(openBudget), stop(openStop), walkEntry(std::move(walkOne)), source(&openSource)
{ }

SpineWork::Entry &SpineWork::add(const QString &spinePath)
{
    if (!indexOf.contains(spinePath)) {
        indexOf.insert(spinePath, int(paths.size()));
        paths.append(spinePath);
        entries.emplace_back();
    }
    return entry(spinePath);
}

void SpineWork::readAhead()
{
    ParallelWork::run(int(entries.size()), [this](int i) {
        if (!pastBudget() && !stop.isSet())
            read(i, kSideBySideBytes);
    });
    qint64 text = 0;
    for (size_t i = 0; i < entries.size() && !pastBudget() && !stop.isSet(); ++i) {
        if (!entries[i].readDone)
            read(int(i));
        text += entries[i].textAhead;
    }
    // The walks made ahead share the style work the text read may earn.
    styleWork.emplace(budget.styleWorkLeft(text));
}

std::vector<int> SpineWork::walkOrder() const
{
    std::vector<int> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
        return entries[size_t(a)].bytes.size() > entries[size_t(b)].bytes.size();
    });
    return order;
}

void SpineWork::walk(int i, bool ahead)
{
    Entry &entry = entries[size_t(i)];
    if (entry.walked || (ahead && (pastBudget() || stop.isSet())))
        return;
    if (!entry.readDone)
        read(i);
    entry.inOrder = !ahead;
    walkEntry({std::exchange(entry.bytes, {}), entry.read.status}, paths.at(i), *source);
    qint64 text = 0;
    for (const ContentChunk &chunk : std::as_const(entry.walk.chunks))
        text += OpenBudget::textCost(chunk);
    doneText += text;
    entry.walked = true;
}

bool SpineWork::pastBudget() const
{
    return doneBytes.load() > budget.maxInflatedBytes() || doneText.load() > budget.maxTextCost();
}

void SpineWork::read(int i, qint64 cap)
{
    Entry &entry = entries[size_t(i)];
    // The open's one source serves every read.
    EntryRead read = source->readEntryPart(paths.at(i), cap);
    if (read.status == EntryRead::Truncated && cap < IByteSource::kMaxReadBytes)
        return;
    entry.read = {paths.at(i), read.status, read.bytes.size()};
    doneBytes += read.bytes.size();
    if (read.status == EntryRead::Complete) {
        entry.textAhead = OpenBudget::textEstimate(read.bytes);
        entry.bytes = std::move(read.bytes);
    }
    entry.readDone = true;
}

std::optional<Css::StyleSheet> SpineWork::linkedSheet(const QString &path, const IByteSource &from,
    QHash<QString, Css::StyleSheet> &cache, DocumentWalk &walk, bool inOrder)
{
    QMutexLocker lock(&mutex);
    LinkedRead &known = linkedReads[path];
    QString text;
    const bool gaveSheet = known.length >= 0 || known.read.status == EntryRead::Truncated;
    if (!gaveSheet) {
        const EntryRead read = from.readEntryPart(path, Css::kMaxSheetLength);
        known = {{path, read.status, read.bytes.size(), Css::kMaxSheetLength}, -1};
        if (read.status == EntryRead::Truncated)
            qWarning() << "Style sheet skipped, longer than" << Css::kMaxSheetLength
                       << "bytes:" << path;
        if (read.status == EntryRead::Complete && !read.bytes.isEmpty()) {
            text = QString::fromUtf8(read.bytes);
            known.length = text.size();
        }
    }
    walk.reads.append(known.read);
    if (known.length < 0)
        return std::nullopt;
    const bool taken = inOrder ? bookTakesLinked(path, known.length)
                               : cache.contains(path) || aheadTakes(known.length);
    walk.sheets.append({path, known.length, taken, true});
    if (!taken)
        return std::nullopt;
    const auto cached = cache.constFind(path);
    if (cached != cache.constEnd())
        return *cached;
    if (text.isEmpty())
        text = QString::fromUtf8(from.readEntryPart(path, Css::kMaxSheetLength).bytes);
    return *cache.insert(path, Css::StyleSheet::parse(text, stop));
}

std::optional<Css::StyleSheet> SpineWork::inlineSheet(
    const QString &text, const QString &spinePath, DocumentWalk &walk, bool inOrder)
{
    if (text.size() > Css::kMaxSheetLength)
        return std::nullopt; // parses to nothing
    const QByteArray key = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char *>(text.utf16()), text.size() * 2),
        QCryptographicHash::Md5);
    QMutexLocker lock(&mutex);
    const bool taken = inOrder ? bookTakesInline(key, text.size(), spinePath)
                               : inlineSheets.contains(key) || aheadTakes(text.size());
    walk.sheets.append({QString::fromLatin1(key.toHex()), text.size(), taken, false});
    if (!taken)
        return std::nullopt;
    const auto cached = inlineSheets.constFind(key);
    if (cached != inlineSheets.constEnd())
        return *cached;
    return *inlineSheets.insert(key, Css::StyleSheet::parse(text, stop));
}

bool SpineWork::aheadTakes(qint64 length)
{
    if (length > budget.maxSheetText() - aheadSheetText)
        return false;
    aheadSheetText += length;
    return true;
}

bool SpineWork::bookTakesLinked(const QString &path, qint64 length)
{
    const auto decided = linkedTaken.constFind(path);
    if (decided != linkedTaken.constEnd())
        return *decided;
    return *linkedTaken.insert(path, budget.takeSheet(length, path));
}

bool SpineWork::bookTakesInline(const QByteArray &key, qint64 length, const QString &spinePath)
{
    if (inlineTaken.contains(key))
        return true;
    if (!budget.takeSheet(length, QStringLiteral("a <style> of ") + spinePath))
        return false;
    inlineTaken.insert(key);
    return true;
}

bool SpineWork::sheetsAsInBookOrder(const DocumentWalk &walk) const
{
    qint64 left = budget.sheetTextLeft();
    QHash<QString, bool> decided = linkedTaken;
    QSet<QString> inlineTakenHere;
    for (const SheetUse &use : walk.sheets) {
        bool taken = false;
        if (use.linked && decided.contains(use.key)) {
            taken = decided.value(use.key);
        } else if (!use.linked
            && (inlineTaken.contains(QByteArray::fromHex(use.key.toLatin1()))
                || inlineTakenHere.contains(use.key))) {
            taken = true;
        } else {
            taken = use.length <= left;
            if (taken)
                left -= use.length;
            if (use.linked)
                decided.insert(use.key, taken);
            else if (taken)
                inlineTakenHere.insert(use.key);
        }
        if (taken != use.taken)
            return false;
    }
    return true;
}

void SpineWork::takeSheets(const DocumentWalk &walk, const QString &spinePath)
{
    for (const SheetUse &use : walk.sheets) {
        if (use.linked)
            bookTakesLinked(use.key, use.length);
        else
            bookTakesInline(QByteArray::fromHex(use.key.toLatin1()), use.length, spinePath);
    }
}
