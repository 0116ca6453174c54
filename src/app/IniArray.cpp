#include "IniArray.h"

#include "IniText.h"

#include <QThread>

#include <algorithm>
#include <atomic>
#include <limits>
#include <numeric>
#include <thread>
#include <vector>

QList<QVariantMap> IniArrayItems::maps() const
{
    QList<QVariantMap> items(count);
    for (const Cell &cell : cells)
        items[cell.item].insert(keys.at(cell.key), cell.value);
    return items;
}

int IniArrayReader::itemNumber(QStringView number)
{
    if (number.isEmpty() || number.front() == u'0' || number.size() > 10)
        return 0;
    qint64 wide = 0;
    for (const QChar ch : number) {
        if (ch < u'0' || ch > u'9')
            return 0;
        wide = wide * 10 + (ch.unicode() - u'0');
    }
    return wide > std::numeric_limits<int>::max() ? 0 : int(wide);
}

void IniArrayReader::add(QStringView path, const QVariant &value, bool atCut)
{
    if (path == QLatin1String("size")) {
        m_size = value.toInt(&m_sized);
        m_sized = m_sized && !atCut;
        return;
    }
    const qsizetype slash = path.indexOf(u'/');
    if (slash <= 0 || path.indexOf(u'/', slash + 1) >= 0)
        return; // not a key of an item
    const int number = itemNumber(path.first(slash));
    if (number == 0)
        return;
    // An item's keys are the same from item to item: each made once.
    const QStringView key = path.sliced(slash + 1);
    auto known = m_keyIndex.constFind(key.toString());
    if (known == m_keyIndex.cend()) {
        m_keys.append(key.toString());
        known = m_keyIndex.insert(m_keys.constLast(), int(m_keys.size() - 1));
    }
    m_cells.append({number, *known, value});
}

QList<qsizetype> IniArrayReader::order(int last) const
{
    QList<qsizetype> order(m_cells.size());
    if (last > 2 * m_cells.size() + 16) {
        // Numbers with many gaps: sorted.
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [this](qsizetype a, qsizetype b) {
            return m_cells.at(a).number < m_cells.at(b).number;
        });
        return order;
    }
    // Without many gaps, the usual case: each cell counted into its place.
    QList<qsizetype> place(last + 2, 0);
    for (const Numbered &cell : m_cells)
        ++place[cell.number + 1];
    for (qsizetype i = 1; i < place.size(); ++i)
        place[i] += place[i - 1];
    for (qsizetype i = 0; i < m_cells.size(); ++i)
        order[place[m_cells.at(i).number]++] = i;
    return order;
}

IniArrayItems IniArrayReader::items()
{
    // Only the items present are made: a damaged or edited file may claim
    // billions. An item missing on the way is skipped, not taken for the
    // end, so the items after it are not lost at the next save.
    int last = 0;
    qsizetype kept = 0;
    for (const Numbered &cell : std::as_const(m_cells)) {
        if (!m_sized || cell.number <= m_size) {
            last = std::max(last, cell.number);
            m_cells[kept++] = cell;
        }
    }
    m_cells.resize(kept);
    IniArrayItems items;
    items.keys = m_keys;
    items.cells.reserve(m_cells.size());
    int previous = 0;
    for (const qsizetype at : order(last)) {
        Numbered &cell = m_cells[at];
        if (cell.number != previous)
            ++items.count;
        previous = cell.number;
        items.cells.append({items.count - 1, cell.key, std::move(cell.value)});
    }
    m_cells.clear();
    items.recorded = m_sized ? m_size : int(items.count);
    items.sized = m_sized;
    return items;
}

namespace IniArray {

namespace {

// A long array is written in slices of this many items, taken in turn by
// up to this many threads, the caller among them.
constexpr qsizetype kItemsPerSlice = 4000;
constexpr qsizetype kMinItemsForThreads = 40000;
constexpr int kMaxThreads = 4;

// 1 to `count` in the order of their decimal text: each number's successor
// is its tenfold while that is in range, else the next number up that does
// not end in 9s beyond it.
QList<qsizetype> textOrder(qsizetype count)
{
    QList<qsizetype> order;
    order.reserve(count);
    qsizetype number = 1;
    for (qsizetype i = 0; i < count; ++i) {
        order.append(number);
        if (number * 10 <= count) {
            number *= 10;
            continue;
        }
        while (number % 10 == 9 || number + 1 > count)
            number /= 10;
        ++number;
    }
    return order;
}

} // namespace

QByteArray lines(qsizetype count, qsizetype bytesPerItem, const ItemWriter &writeItem)
{
    const QList<qsizetype> order = textOrder(count);
    const auto write = [&order, &writeItem](qsizetype from, qsizetype to, QByteArray &out) {
        QByteArray number;
        for (qsizetype i = from; i < to; ++i) {
            number.setNum(order.at(i));
            number += '\\';
            writeItem(order.at(i) - 1, number, out);
        }
    };
    // A long array is written side by side in slices that each thread takes
    // as it gets to them: on a busy machine a helper thread loses its core
    // for a while, and a fixed quarter of the items waited for it (a changed
    // save of 300 000 rows beside four busy loops: over a second).
    const qsizetype slices = (count + kItemsPerSlice - 1) / kItemsPerSlice;
    std::vector<QByteArray> written(slices);
    std::atomic<qsizetype> next = 0;
    const auto takeSlices = [&] {
        for (qsizetype slice = next++; slice < slices; slice = next++) {
            const qsizetype from = slice * kItemsPerSlice;
            const qsizetype to = std::min(count, from + kItemsPerSlice);
            written[slice].reserve((to - from) * bytesPerItem);
            write(from, to, written[slice]);
        }
    };
    const int helpers = count < kMinItemsForThreads
        ? 0
        : std::max(0, std::min(kMaxThreads, QThread::idealThreadCount()) - 1);
    std::vector<std::thread> threads;
    for (int helper = 0; helper < helpers; ++helper)
        threads.emplace_back(takeSlices);
    takeSlices();
    for (std::thread &thread : threads)
        thread.join();
    qsizetype size = 32;
    for (const QByteArray &slice : written)
        size += slice.size();
    QByteArray out;
    out.reserve(size);
    for (QByteArray &slice : written) {
        out += slice;
        slice = QByteArray();
    }
    out += "size=";
    out += QByteArray::number(count);
    out += '\n';
    return out;
}

void appendLine(QByteArray &out, QByteArrayView number, QByteArrayView key, const QVariant &value)
{
    out += number;
    out += key;
    out += '=';
    IniText::appendEncodedValue(value, out);
    out += '\n';
}

void appendTextLine(QByteArray &out, QByteArrayView number, QByteArrayView key, QStringView text)
{
    out += number;
    out += key;
    out += '=';
    IniText::appendEncodedText(text, out);
    out += '\n';
}

} // namespace IniArray
