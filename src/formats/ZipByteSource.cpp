#include "ZipByteSource.h"

#include "TextEncoding.h"

#include <QMutexLocker>

namespace {

constexpr int kNameBufferBytes = 4096;
constexpr uLong kFlagEncrypted = 0x1;
constexpr uLong kFlagUtf8Name = 0x800;
constexpr uLong kMethodStored = 0;
constexpr uLong kMethodDeflated = 8;
// Listing a huge central directory takes a while: poll the stop flag this often.
constexpr int kEntriesBetweenPolls = 1024;

// Names without the UTF-8 flag that are not UTF-8 either are in the zip
// format's legacy code page; it maps every byte, so distinct names stay
// distinct (Shift-JIS or CP866 names come out garbled but all pages remain).
QString entryName(const QByteArray &raw, uLong flags)
{
    if ((flags & kFlagUtf8Name) || TextEncoding::isValidUtf8(raw))
        return QString::fromUtf8(raw);
    const QString legacy = TextEncoding::decodeWithEncoding(raw, QStringLiteral("CP437"));
    return legacy.isEmpty() ? QString::fromLatin1(raw) : legacy;
}

} // namespace

ZipByteSource::ZipByteSource() = default;

ZipByteSource::~ZipByteSource()
{
    closeArchive();
}

ZipByteSource::ZipByteSource(ZipByteSource &&other) noexcept
{
    QMutexLocker lock(&other.m_mutex);
    takeFrom(other);
}

ZipByteSource &ZipByteSource::operator=(ZipByteSource &&other) noexcept
{
    if (this == &other)
        return *this;
    closeArchive();
    QMutexLocker ownLock(&m_mutex);
    QMutexLocker otherLock(&other.m_mutex);
    takeFrom(other);
    return *this;
}

// Both mutexes are held by the caller.
void ZipByteSource::takeFrom(ZipByteSource &other)
{
    m_path = std::move(other.m_path);
    m_contentHash = std::move(other.m_contentHash);
    m_names = std::move(other.m_names);
    m_positions = std::move(other.m_positions);
    m_handle = std::exchange(other.m_handle, nullptr);
    other.m_names.clear();
    other.m_positions.clear();
}

void ZipByteSource::closeArchive()
{
    QMutexLocker lock(&m_mutex);
    if (m_handle)
        unzClose(m_handle);
    m_handle = nullptr;
    m_positions.clear();
}

bool ZipByteSource::open(const QString &path)
{
    closeArchive();
    QMutexLocker lock(&m_mutex);
    m_path.clear();
    m_contentHash.clear();
    m_names.clear();

    // minizip would block on a FIFO and read a device forever.
    if (!IByteSource::isRegularFile(path))
        return false;
    unzFile handle = unzOpen64(path.toUtf8().constData());
    if (!handle)
        return false;

    char nameBuffer[kNameBufferBytes];
    StopPoll poll(stopFlag(), kEntriesBetweenPolls);
    for (int result = unzGoToFirstFile(handle); result == UNZ_OK;
         result = unzGoToNextFile(handle)) {
        if (poll.step()) {
            unzClose(handle);
            m_names.clear();
            m_positions.clear();
            return false;
        }
        unz64_file_pos position {};
        unzGetFilePos64(handle, &position);
        unz_file_info64 info {};
        const int infoResult = unzGetCurrentFileInfo64(
            handle, &info, nameBuffer, kNameBufferBytes - 1, nullptr, 0, nullptr, 0);
        nameBuffer[kNameBufferBytes - 1] = '\0';
        if (infoResult != UNZ_OK)
            continue;
        const QString name = entryName(QByteArray(nameBuffer), info.flag);
        m_names.append(name);
        m_positions.insert(name, position);
    }

    m_handle = handle;
    m_path = path;
    return true;
}

QStringList ZipByteSource::listEntries() const
{
    return m_names;
}

QByteArray ZipByteSource::readEntry(const QString &name) const
{
    EntryRead read = readEntryPart(name, IByteSource::kMaxReadBytes);
    return read.status == EntryRead::Complete ? std::move(read.bytes) : QByteArray();
}

EntryRead ZipByteSource::readEntryPart(const QString &name, qint64 limit) const
{
    EntryRead read;
    QMutexLocker lock(&m_mutex);
    if (!m_handle || name.isEmpty())
        return read;

    const auto position = m_positions.constFind(name);
    const int located = position != m_positions.constEnd()
        ? unzGoToFilePos64(m_handle, &position.value())
        : unzLocateFile(m_handle, name.toUtf8().constData(), 0);
    if (located != UNZ_OK)
        return read;

    // Without a password minizip hands out ciphertext, and for methods it
    // cannot inflate it may hand out the compressed bytes: refuse both.
    read.status = EntryRead::Damaged;
    unz_file_info64 info {};
    if (unzGetCurrentFileInfo64(m_handle, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return read;
    if ((info.flag & kFlagEncrypted)
        || (info.compression_method != kMethodStored && info.compression_method != kMethodDeflated))
        return read;
    // An entry declared past the cap could never be read whole: refuse it
    // before inflating anything, as a read that ran past the cap would end.
    if (info.uncompressed_size > quint64(IByteSource::kMaxReadBytes)) {
        read.status = EntryRead::Truncated;
        return read;
    }
    if (unzOpenCurrentFile(m_handle) != UNZ_OK)
        return read;

    // A declared size that lies only sizes the first allocation.
    EntryRead inflated = readBounded(
        limit, qint64(info.uncompressed_size),
        [this](char *buffer, qint64 size) {
            return qint64(unzReadCurrentFile(m_handle, buffer, unsigned(size)));
        },
        stopFlag());
    // Only an entry read to its end is checked against its CRC.
    const int closed = unzCloseCurrentFile(m_handle);
    if (inflated.status == EntryRead::Truncated
        || (inflated.status == EntryRead::Complete && closed == UNZ_OK))
        read = std::move(inflated);
    return read;
}

QByteArray ZipByteSource::contentHash() const
{
    return m_contentHash.of(m_path, stopFlag());
}
