#include "RarByteSource.h"

#include <archive.h>
#include <archive_entry.h>

#include <clocale>
#include <memory>

#if defined(__GLIBC__)
#include <locale.h>
#endif

namespace {

constexpr size_t kArchiveBlockBytes = 16384;

// RAR4 stores Unicode names as UTF-16 that libarchive converts to the
// current LC_CTYPE; under the "C" locale that fails. A UTF-8 LC_CTYPE for
// this thread only, for the lifetime of one reader, keeps names intact
// whatever the process locale is.
class Utf8CtypeScope
{
public:
    Utf8CtypeScope()
    {
#if defined(__GLIBC__)
        static const locale_t kUtf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
        if (kUtf8)
            m_previous = uselocale(kUtf8);
#endif
    }
    ~Utf8CtypeScope()
    {
#if defined(__GLIBC__)
        if (m_previous)
            uselocale(m_previous);
#endif
    }
    Utf8CtypeScope(const Utf8CtypeScope &) = delete;
    Utf8CtypeScope &operator=(const Utf8CtypeScope &) = delete;

private:
#if defined(__GLIBC__)
    locale_t m_previous = locale_t(nullptr);
#endif
};

struct ArchiveFree
{
    void operator()(archive *a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

ArchivePtr openReader(const QString &path)
{
    ArchivePtr reader(archive_read_new());
    if (!reader)
        return {};
    archive_read_support_format_rar(reader.get());
    archive_read_support_format_rar5(reader.get());
    if (archive_read_open_filename(reader.get(), path.toUtf8().constData(), kArchiveBlockBytes)
        != ARCHIVE_OK)
        return {};
    return reader;
}

// A warning (an unconvertible name, say) still yields a usable entry.
bool nextHeader(archive *reader, archive_entry **entry)
{
    const int result = archive_read_next_header(reader, entry);
    return result == ARCHIVE_OK || result == ARCHIVE_WARN;
}

// The one name accessor used both to list and to find entries.
QByteArray entryNameBytes(archive_entry *entry)
{
    if (const char *utf8 = archive_entry_pathname_utf8(entry))
        return QByteArray(utf8);
    if (const char *local = archive_entry_pathname(entry))
        return QByteArray(local);
    return {};
}

// Some RAR5 writers store no file type at all (0): such an entry is a file
// unless its name marks a folder. Links, devices and FIFOs never are.
bool isRegularEntry(archive_entry *entry)
{
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFREG)
        return true;
    return type == 0 && !entryNameBytes(entry).endsWith('/');
}

} // namespace

bool RarByteSource::open(const QString &path)
{
    m_path.clear();
    m_contentHash.clear();
    m_names.clear();
    if (!IByteSource::isRegularFile(path))
        return false;

    Utf8CtypeScope utf8Names;
    ArchivePtr reader = openReader(path);
    if (!reader)
        return false;
    archive_entry *entry = nullptr;
    // Skipping an entry of a solid archive unpacks it: poll at every one.
    while (!stopFlag().isSet() && nextHeader(reader.get(), &entry)) {
        if (isRegularEntry(entry))
            m_names.append(QString::fromUtf8(entryNameBytes(entry)));
        archive_read_data_skip(reader.get());
    }
    if (stopFlag().isSet())
        m_names.clear();
    if (m_names.isEmpty())
        return false;
    m_path = path;
    return true;
}

QStringList RarByteSource::listEntries() const
{
    return m_names;
}

EntryRead RarByteSource::readEntryPart(const QString &name, qint64 limit) const
{
    EntryRead read;
    if (m_path.isEmpty() || name.isEmpty())
        return read;

    Utf8CtypeScope utf8Names;
    ArchivePtr reader = openReader(m_path);
    if (!reader)
        return read;
    const QByteArray wanted = name.toUtf8();
    archive_entry *entry = nullptr;
    while (!stopFlag().isSet() && nextHeader(reader.get(), &entry)) {
        if (!isRegularEntry(entry) || entryNameBytes(entry) != wanted) {
            archive_read_data_skip(reader.get());
            continue;
        }
        // The header's size is a claim, not a fact: refuse what could never
        // be read whole before decompressing anything; a smaller claim only
        // sizes the first allocation.
        const la_int64_t declared
            = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
        if (declared > IByteSource::kMaxReadBytes) {
            read.status = EntryRead::Truncated;
            return read;
        }
        archive *data = reader.get();
        return readBounded(
            limit, declared,
            [data](char *buffer, qint64 size) {
                return qint64(archive_read_data(data, buffer, size_t(size)));
            },
            stopFlag());
    }
    return read;
}

QByteArray RarByteSource::contentHash() const
{
    return m_contentHash.of(m_path, stopFlag());
}
