#pragma once

// A book container read as named byte entries: a zip or RAR archive, a folder
// of files or a FictionBook file. Sources are made unopened by a factory,
// opened once by path, then only read. Failures are not reported in words:
// open() returns false, readEntry() and contentHash() an empty array, and
// readEntryPart() says how a read ended.

#include "StopFlag.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// One entry read as far as a limit, and how the read ended.
struct EntryRead
{
    enum Status {
        Complete, // bytes hold the whole entry
        Missing, // no such entry, or nothing is open
        Truncated, // the entry holds more than the limit; bytes hold its start
        Damaged, // the entry cannot be read: broken data, a checksum mismatch,
                 // encryption or a compression method the source cannot undo
    };

    QByteArray bytes;
    Status status = Missing;
};

class IByteSource
{
public:
    // The most bytes a single entry or file read may produce, whatever an
    // archive header declares. A read that would go past it fails like a
    // missing entry, so a zip bomb or a huge file cannot exhaust memory.
    static constexpr qint64 kMaxReadBytes = qint64(256) * 1024 * 1024;

    virtual ~IByteSource() = default;

    // Opens and lists the container at path; a second call starts over.
    virtual bool open(const QString &path) = 0;
    // Entry names in the container's own order.
    virtual QStringList listEntries() const = 0;
    // The whole content of one entry; empty when missing or unreadable. By
    // default the bytes of a Complete readEntryPart() up to kMaxReadBytes. A
    // source overrides readEntry(), readEntryPart() or both: the default of
    // each reads through the other.
    virtual QByteArray readEntry(const QString &name) const;
    // Raw 16-byte MD5 identity of the opened container; empty when none.
    virtual QByteArray contentHash() const = 0;

    // At most limit bytes from the start of one entry, and how the read ended.
    // Sources that can stop early (zip, RAR, folder) inflate or read no more
    // than the limit and one byte past it; the default reads the whole entry.
    // An archive entry that declares more than kMaxReadBytes can never be read
    // whole: it is refused as Truncated, with no bytes, before anything is
    // inflated.
    virtual EntryRead readEntryPart(const QString &name, qint64 limit) const;

    // The flag of the open this source serves (set before open()): once it is
    // set, its long steps stop early and give nothing: a read no bytes, a
    // listing or a content hash nothing. A source shared between threads has
    // none.
    void setStopFlag(StopFlag stop) { m_stop = std::move(stop); }
    const StopFlag &stopFlag() const { return m_stop; }

    // Raw 16-byte MD5 of a regular file's whole content, read in blocks so the
    // file is never held in memory; empty when the file cannot be read or the
    // stop flag is set.
    static QByteArray hashFileMd5(const QString &path, const StopFlag &stop = {});
    // The same digest of bytes in memory, taken a block at a time so that a
    // set stop flag ends it (with an empty result) within a few milliseconds.
    static QByteArray hashMd5(QByteArrayView bytes, const StopFlag &stop);

    // True when path names a regular file (after following links): devices,
    // FIFOs and sockets are never read as books or entries.
    static bool isRegularFile(const QString &path);

    // Reads a regular file whole into *content, at most kMaxReadBytes.
    // False when it is not a regular file, cannot be opened or is too big.
    static bool readRegularFile(const QString &path, QByteArray *content);

    // At most limit bytes from the start of a regular file; Missing when it is
    // not one or cannot be opened or read, or the stop flag was set.
    static EntryRead readFilePart(const QString &path, qint64 limit, const StopFlag &stop = {});

protected:
    // Reads into a buffer, returning the bytes read, 0 at the end and a
    // negative number on an error.
    using BlockReader = std::function<qint64(char *buffer, qint64 size)>;

    // The one bounded read of every source: reads blocks until the end or one
    // byte past limit, and never holds more than limit bytes. sizeHint is a
    // claim (a header's size, say) and reserves at most kMaxReserveBytes.
    // Complete at the end; Truncated past the limit, with the first limit
    // bytes; Damaged on an error, with the bytes read before it, or with none
    // once the stop flag is set.
    static EntryRead readBounded(
        qint64 limit, qint64 sizeHint, const BlockReader &readBlock, const StopFlag &stop = {});

    // Reserve no more than this up front; the rest grows with the bytes read.
    static constexpr qint64 kMaxReserveBytes = 16 * 1024 * 1024;

private:
    StopFlag m_stop;
};
