// The slices of a long text run, claimed by the pool's threads and the one
// joining them.

#include "SlicedText.h"

#include <algorithm>
#include <new>

namespace ChunkLayoutEngine::detail {

// Each slice is at least `length` long and grows until it ends on a space followed by a non-space,
// so a run of spaces stays in one slice. For "ab cd ef" and length 2, the slices are "ab ", "cd "
// and "ef".
QList<QStringView> slicesOf(QStringView text, qsizetype length)
{
    QList<QStringView> slices;
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype to = from + length;
        while (to < text.size()
            && (text.at(to - 1) != QLatin1Char(' ') || text.at(to) == QLatin1Char(' ')))
            ++to;
        to = std::min(to, text.size());
        slices.append(text.mid(from, to - from));
        from = to;
    }
    return slices;
}

SlicedText::SlicedText(QList<QStringView> texts, Prepare prepare, qsizetype ahead)
    : m_prepare(std::move(prepare)), m_ahead(ahead)
{
    m_slices.resize(texts.size());
    for (qsizetype k = 0; k < texts.size(); ++k)
        m_slices[k].text = texts.at(k);
}

bool SlicedText::prepareNext()
{
    std::unique_lock lock(m_mutex);
    // Waits until a slice can be claimed within m_ahead of those joined, or none is left; the
    // claim is made under the lock, the preparing is done without it.
    m_changed.wait(lock, [&] { return m_next >= size() || m_next < m_joined + m_ahead; });
    if (m_next >= size())
        return false;
    const qsizetype k = m_next++;
    lock.unlock();
    prepare(k);
    return true;
}

SlicedText::Slice &SlicedText::take(qsizetype k)
{
    std::unique_lock lock(m_mutex);
    // The joining thread prepares claimable slices itself while slice k is not done, rather than
    // only waiting for the pool.
    while (!m_slices[k].done && m_next < size() && m_next < m_joined + m_ahead) {
        const qsizetype claimed = m_next++;
        lock.unlock();
        prepare(claimed);
        lock.lock();
    }
    m_changed.wait(lock, [&] { return m_slices[k].done; });
    return m_slices[k];
}

void SlicedText::joined(PreparedParagraph lists)
{
    // Only words and items are cleared; spareLists hands these lists to the next slice prepared.
    lists.words.clear();
    lists.items.clear();
    const std::lock_guard lock(m_mutex);
    m_spare.push_back(std::move(lists));
    // One more join lets waiting threads claim one more slice.
    ++m_joined;
    m_changed.notify_all();
}

void SlicedText::finish()
{
    std::unique_lock lock(m_mutex);
    // Slices below m_next are claimed; raising m_next to size() stops further claims, and only the
    // claimed slices are waited for.
    const qsizetype claimed = std::min(m_next, size());
    m_next = size();
    m_changed.notify_all();
    m_changed.wait(lock, [&] {
        return std::all_of(m_slices.cbegin(), m_slices.cbegin() + claimed,
            [](const Slice &slice) { return slice.done; });
    });
}

void SlicedText::prepare(qsizetype k)
{
    Slice &slice = m_slices[k];
    bool stopped = false;
    bool outOfMemory = false;
    // A bad_alloc leaves the slice with empty lists marked outOfMemory instead of leaving the
    // thread.
    try {
        slice.prepared = spareLists();
        stopped = m_prepare(slice.text, slice.prepared);
    } catch (const std::bad_alloc &) {
        slice.prepared = PreparedParagraph();
        outOfMemory = true;
    }
    // The flags are set under the lock, so a waiter that sees done also sees stopped and
    // outOfMemory.
    const std::lock_guard lock(m_mutex);
    slice.stopped = stopped;
    slice.outOfMemory = outOfMemory;
    slice.done = true;
    m_changed.notify_all();
}

PreparedParagraph SlicedText::spareLists()
{
    const std::lock_guard lock(m_mutex);
    if (m_spare.empty())
        return {};
    PreparedParagraph lists = std::move(m_spare.back());
    m_spare.pop_back();
    return lists;
}

} // namespace ChunkLayoutEngine::detail
