#include "OpenBudget.h"

namespace {

QString characterCount(qint64 count)
{
    constexpr qint64 kMillion = 1000 * 1000;
    if (count >= kMillion && count % kMillion == 0)
        return QString::number(count / kMillion) + QStringLiteral(" million");
    return QString::number(count);
}

} // namespace

OpenBudget::OpenBudget(qint64 maxInflatedBytes, qint64 maxTextCost)
    : m_maxInflatedBytes(maxInflatedBytes), m_maxTextCost(maxTextCost)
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
