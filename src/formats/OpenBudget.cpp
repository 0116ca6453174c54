#include "OpenBudget.h"

#include <QDebug>

#include <utility>

namespace {

QString characterCount(qint64 count)
{
    constexpr qint64 kMillion = 1000 * 1000;
    if (count >= kMillion && count % kMillion == 0)
        return QString::number(count / kMillion) + QStringLiteral(" million");
    return QString::number(count);
}

} // namespace

OpenBudget::OpenBudget(
    qint64 maxInflatedBytes, qint64 maxTextCost, qint64 maxStyleWork, qint64 maxSheetText)
    : m_maxInflatedBytes(maxInflatedBytes), m_maxTextCost(maxTextCost),
      m_maxStyleWork(maxStyleWork), m_maxSheetText(maxSheetText)
{ }

EntryRead OpenBudget::read(const IByteSource &source, const QString &name, qint64 cap)
{
    if (exhausted())
        return {};
    const qint64 left = m_maxInflatedBytes - m_inflatedBytes;
    const qint64 limit = qMin(left, cap);
    EntryRead read = source.readEntryPart(name, limit);
    spendBytes(read.bytes.size());
    if (read.status == EntryRead::Truncated && limit < cap) {
        // The book's bytes ran out, not the entry's: nothing of it is kept.
        m_exhaustedBy
            = QStringLiteral("its files unpack to more than ") + byteCount(m_maxInflatedBytes);
        return {};
    }
    return read;
}

EntryRead OpenBudget::count(const IByteSource &source, const QString &name,
    EntryRead::Status status, qint64 size, qint64 cap)
{
    EntryRead counted;
    if (exhausted() || status == EntryRead::Missing)
        return counted;
    const qint64 left = m_maxInflatedBytes - m_inflatedBytes;
    // A read cut at the cap is what read() would give while that much is
    // left; a bomb is not inflated twice.
    const bool sameCut = status == EntryRead::Truncated && left >= cap;
    if (!sameCut && (status != EntryRead::Complete || size > left))
        return read(source, name, cap);
    spendBytes(size);
    counted.status = status;
    return counted;
}

void OpenBudget::spendBytes(qint64 bytes)
{
    m_inflatedBytes += bytes;
}

bool OpenBudget::keep(QList<ContentChunk> &book, const QList<ContentChunk> &chunks)
{
    if (exhausted())
        return false;
    for (const ContentChunk &chunk : chunks) {
        const qint64 cost = textCost(chunk);
        if (cost > textLeft()) {
            runOutOfText();
            return false;
        }
        m_textCost += cost;
        book.append(chunk);
    }
    return true;
}

bool OpenBudget::takeStyleWork(const Css::WorkAccount &walk, const QString &partId)
{
    const qint64 left = styleWorkLeft();
    // Book order styles each element while the work so far fits: the same
    // elements when what the walk styled fits and the element it stopped
    // at, if any, would not.
    if (walk.styledWork() > left || (walk.exhausted() && walk.cutWork() <= left))
        return false;
    chargeStyleWork(walk, partId);
    return true;
}

void OpenBudget::chargeStyleWork(const Css::WorkAccount &walk, const QString &partId)
{
    if (!walk.exhausted()) {
        m_styleWork += walk.styledWork();
        return;
    }
    m_styleWork = m_maxStyleWork;
    if (!std::exchange(m_styleSpentNoted, true))
        qWarning() << "Style sheet rules left out from" << partId
                   << "on: the book's styles take more work than an open allows";
}

bool OpenBudget::takeSheet(qint64 length, const QString &name)
{
    if (length > sheetTextLeft()) {
        qWarning() << "Style sheet skipped, past the" << m_maxSheetText
                   << "characters of style sheets one book may have:" << name;
        return false;
    }
    m_sheetText += length;
    return true;
}

void OpenBudget::runOutOfText()
{
    m_exhaustedBy = QStringLiteral("it holds more than %1 characters of text")
                        .arg(characterCount(m_maxTextCost));
}

QString OpenBudget::byteCount(qint64 bytes)
{
    constexpr qint64 kMebibyte = 1024 * 1024;
    if (bytes >= kMebibyte && bytes % kMebibyte == 0)
        return QString::number(bytes / kMebibyte) + QStringLiteral(" MiB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

QString OpenBudget::readProblem(const QString &name, const EntryRead &read)
{
    switch (read.status) {
    case EntryRead::Truncated:
        return name + QStringLiteral(" unpacks to more than ")
            + byteCount(IByteSource::kMaxReadBytes);
    case EntryRead::Damaged:
        return name + QStringLiteral(" is damaged");
    default:
        return {};
    }
}

qint64 OpenBudget::textCost(const ContentChunk &chunk)
{
    return qint64(chunk.weight) + chunk.blocks.size();
}
