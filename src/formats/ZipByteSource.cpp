#include "ZipByteSource.h"

#include "TextEncoding.h"

#include <QMutexLocker>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The archive file, opened once and read by every handle at the offsets it
// asks for. minizip's stdio functions seek and read one stream for every
// header field and block; here each handle keeps a buffer of its own, so the
// small reads of headers cost no system call, and handles read side by side.
struct ZipByteSource::File
{
    static constexpr qint64 kBufferBytes = 64 * 1024;

    // One handle's position in the file and the bytes it read last.
    struct Stream
    {
        explicit Stream(const File &f) : file(f) { }

        // At most size bytes from the position on; fewer at the end, and
        // none after an error, which marks the stream.
        qint64 read(char *into, qint64 size)
        {
            qint64 done = 0;
            while (done < size && !failed) {
                if (offset >= bufferStart && offset < bufferStart + buffered) {
                    const qint64 n = std::min(size - done, bufferStart + buffered - offset);
                    memcpy(into + done, buffer.get() + (offset - bufferStart), size_t(n));
                    offset += n;
                    done += n;
                    continue;
                }
                // A large block (inflated data) goes straight to the caller.
                const bool direct = size - done >= kBufferBytes;
                const qint64 got = direct ? file.readAt(into + done, size - done, offset)
                                          : file.readAt(buffer.get(), kBufferBytes, offset);
                if (got < 0)
                    failed = true;
                if (got <= 0)
                    break;
                if (direct) {
                    offset += got;
                    done += got;
                } else {
                    bufferStart = offset;
                    buffered = got;
                }
            }
            return done;
        }

        const File &file;
        qint64 offset = 0;
        qint64 bufferStart = 0;
        qint64 buffered = 0;
        bool failed = false;
        std::unique_ptr<char[]> buffer {new char[size_t(kBufferBytes)]};
    };

    File(int descriptor, qint64 bytes) : fd(descriptor), size(bytes)
    {
        functions.zopen64_file = [](voidpf opaque, const void *, int) -> voidpf {
            return new Stream(*static_cast<const File *>(opaque));
        };
        functions.zread_file = [](voidpf, voidpf stream, void *into, uLong bytes) -> uLong {
            return uLong(
                static_cast<Stream *>(stream)->read(static_cast<char *>(into), qint64(bytes)));
        };
        functions.zwrite_file = [](voidpf, voidpf, const void *, uLong) -> uLong { return 0; };
        functions.ztell64_file = [](voidpf, voidpf stream) -> ZPOS64_T {
            return ZPOS64_T(static_cast<Stream *>(stream)->offset);
        };
        functions.zseek64_file = [](voidpf, voidpf stream, ZPOS64_T to, int origin) -> long {
            Stream &s = *static_cast<Stream *>(stream);
            qint64 base = 0;
            if (origin == ZLIB_FILEFUNC_SEEK_CUR)
                base = s.offset;
            else if (origin == ZLIB_FILEFUNC_SEEK_END)
                base = s.file.size;
            else if (origin != ZLIB_FILEFUNC_SEEK_SET)
                return -1;
            if (to > ZPOS64_T(std::numeric_limits<qint64>::max() - base))
                return -1;
            s.offset = base + qint64(to);
            return 0;
        };
        functions.zclose_file = [](voidpf, voidpf stream) -> int {
            delete static_cast<Stream *>(stream);
            return 0;
        };
        functions.zerror_file = [](voidpf, voidpf stream) -> int {
            return static_cast<Stream *>(stream)->failed ? 1 : 0;
        };
        functions.opaque = this;
    }
    ~File() { ::close(fd); }
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    // The regular file at path, open for reading; null when it is none or
    // cannot be opened.
    static std::unique_ptr<File> open(const QString &path)
    {
        const int fd = ::open(path.toUtf8().constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        struct stat status
        {
        };
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<File>(fd, qint64(status.st_size));
    }

    // At most size bytes at offset; fewer at the end, -1 on an error.
    qint64 readAt(char *into, qint64 bytes, qint64 offset) const
    {
        for (;;) {
            const ssize_t got = ::pread(fd, into, size_t(bytes), off_t(offset));
            if (got >= 0 || errno != EINTR)
                return qint64(got);
        }
    }

    unzFile openHandle(const QString &path)
    {
        return unzOpen2_64(path.toUtf8().constData(), &functions);
    }

    const int fd;
    const qint64 size; // when opened: a file cut short since reads short
    zlib_filefunc64_def functions {};
};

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

// Both mutexes are held by the caller; no read of the other is running.
void ZipByteSource::takeFrom(ZipByteSource &other)
{
    m_path = std::move(other.m_path);
    m_contentHash = std::move(other.m_contentHash);
    m_names = std::move(other.m_names);
    m_positions = std::move(other.m_positions);
    m_file = std::move(other.m_file);
    m_idle = std::exchange(other.m_idle, {});
    m_handles = std::exchange(other.m_handles, 0);
    other.m_names.clear();
    other.m_positions.clear();
}

void ZipByteSource::closeArchive()
{
    QMutexLocker lock(&m_mutex);
    // Reads in progress finish first.
    while (int(m_idle.size()) < m_handles)
        m_handleFree.wait(&m_mutex);
    for (unzFile handle : m_idle)
        unzClose(handle);
    m_idle.clear();
    m_handles = 0;
    m_file.reset();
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
    std::unique_ptr<File> file = File::open(path);
    if (!file)
        return false;
    unzFile handle = file->openHandle(path);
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

    m_file = std::move(file);
    m_idle.push_back(handle);
    m_handles = 1;
    m_path = path;
    return true;
}

QStringList ZipByteSource::listEntries() const
{
    return m_names;
}

unzFile ZipByteSource::takeHandle(const QString &name, unz64_file_pos *position, bool *listed) const
{
    QMutexLocker lock(&m_mutex);
    if (!m_file)
        return nullptr;
    const auto found = m_positions.constFind(name);
    *listed = found != m_positions.constEnd();
    if (*listed)
        *position = found.value();
    for (;;) {
        if (!m_idle.empty()) {
            unzFile handle = m_idle.back();
            m_idle.pop_back();
            return handle;
        }
        if (m_handles < kMaxHandles) {
            if (unzFile handle = m_file->openHandle(m_path)) {
                ++m_handles;
                return handle;
            }
        }
        m_handleFree.wait(&m_mutex);
    }
}

void ZipByteSource::giveBack(unzFile handle) const
{
    QMutexLocker lock(&m_mutex);
    m_idle.push_back(handle);
    m_handleFree.wakeAll();
}

EntryRead ZipByteSource::readEntryPart(const QString &name, qint64 limit) const
{
    EntryRead read;
    if (name.isEmpty())
        return read;
    unz64_file_pos position {};
    bool listed = false;
    unzFile handle = takeHandle(name, &position, &listed);
    if (!handle)
        return read;
    const auto done = qScopeGuard([this, handle] { giveBack(handle); });

    const int located = listed ? unzGoToFilePos64(handle, &position)
                               : unzLocateFile(handle, name.toUtf8().constData(), 0);
    if (located != UNZ_OK)
        return read;

    // Without a password minizip hands out ciphertext, and for methods it
    // cannot inflate it may hand out the compressed bytes: refuse both.
    read.status = EntryRead::Damaged;
    unz_file_info64 info {};
    if (unzGetCurrentFileInfo64(handle, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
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
    if (unzOpenCurrentFile(handle) != UNZ_OK)
        return read;

    // A declared size that lies only sizes the first allocation.
    EntryRead inflated = readBounded(
        limit, qint64(info.uncompressed_size),
        [handle](char *buffer, qint64 size) {
            return qint64(unzReadCurrentFile(handle, buffer, unsigned(size)));
        },
        stopFlag());
    // Only an entry read to its end is checked against its CRC.
    const int closed = unzCloseCurrentFile(handle);
    if (inflated.status == EntryRead::Truncated
        || (inflated.status == EntryRead::Complete && closed == UNZ_OK))
        read = std::move(inflated);
    return read;
}

QByteArray ZipByteSource::contentHash() const
{
    return m_contentHash.of(m_path, stopFlag());
}
