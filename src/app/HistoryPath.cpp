/*
 * Holds a path in one reference-counted heap block: a Block header followed directly by the path's
 * bytes, either UTF-8 or, where the text is not valid UTF-16, its raw UTF-16 units. Copies share
 * the block. The last release destroys it. Equality and qHash work on the stored bytes alone.
 * toString, view and hash decode or hash them as needed. The first eight bytes of the SHA-256 are
 * kept in the block once hashStart has made them.
 */
#include "HistoryPath.h"

#include <QCryptographicHash>
#include <QHashFunctions>
#include <QStringDecoder>
#include <QStringEncoder>

#include <atomic>
#include <cstring>
#include <new>

// The header of a block whose path bytes follow it in the same allocation, so bytes() is simply
// the address just past the header.
struct HistoryPath::Block
{
    // The top bit of size marks UTF-16 content, so byte counts must stay below 2^31. A 5-unit wide
    // path stores 10 | kWide.
    static constexpr std::uint32_t kWide = 1u << 31;

    std::atomic<int> refs {1};
    std::uint32_t size = 0; // of the bytes, with kWide for UTF-16
    // 0 until made (a hash that starts with eight zero bytes is made again
    // each time, no harm).
    std::atomic<std::uint64_t> hashStart {0};

    char *bytes() { return reinterpret_cast<char *>(this + 1); }
    const char *bytes() const { return reinterpret_cast<const char *>(this + 1); }
    qsizetype byteCount() const { return qsizetype(size & ~kWide); }
    bool wide() const { return size & kWide; }
    QByteArrayView view() const { return {bytes(), byteCount()}; }

    // Allocates the header and the bytes together and constructs only the header in place; refs
    // starts at 1 for the caller.
    static Block *make(QByteArrayView bytes, bool wide)
    {
        void *memory = ::operator new(sizeof(Block) + size_t(bytes.size()));
        auto *block = new (memory) Block;
        block->size = std::uint32_t(bytes.size()) | (wide ? kWide : 0);
        std::memcpy(block->bytes(), bytes.data(), size_t(bytes.size()));
        return block;
    }
    static void release(Block *block)
    {
        // Only the call that drops the count from 1 to 0 destroys the block. acq_rel makes the
        // other holders' earlier writes visible before the memory goes.
        if (block && block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            block->~Block();
            ::operator delete(block);
        }
    }
};

// The bytes start at sizeof(Block), which the 8-byte atomic keeps a multiple of 8, so UTF-16 units
// read there are aligned.
static_assert(sizeof(std::atomic<std::uint64_t>) == 8 && alignof(QChar) <= 8);

HistoryPath::HistoryPath(QStringView path)
{
    if (path.isEmpty())
        return;
    // A lone surrogate has no UTF-8 form that reads back: such a path keeps
    // its UTF-16 units. Either form is the only one of its text, so equal
    // paths have equal bytes.
    if (path.isValidUtf16()) {
        // Encoded on the stack: a load makes 300 000 of them.
        QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
        // requiredSpace is an upper bound, so the real length comes from the end pointer. For
        // example, "é" is one UTF-16 unit but two UTF-8 bytes.
        QVarLengthArray<char, 512> utf8(encoder.requiredSpace(path.size()));
        const char *end = encoder.appendToBuffer(utf8.data(), path);
        m_block = Block::make(QByteArrayView(utf8.data(), end), false);
    } else {
        // Stores two bytes per unit in the host's byte order, as they sit in memory.
        m_block = Block::make(
            QByteArrayView(reinterpret_cast<const char *>(path.data()), path.size() * 2), true);
    }
}

HistoryPath::HistoryPath(const HistoryPath &other) noexcept : m_block(other.m_block)
{
    if (m_block)
        m_block->refs.fetch_add(1, std::memory_order_relaxed);
}

// Taking the new reference before releasing the old one keeps self-assignment from freeing a block
// it is about to hold again.
HistoryPath &HistoryPath::operator=(const HistoryPath &other) noexcept
{
    if (other.m_block)
        other.m_block->refs.fetch_add(1, std::memory_order_relaxed);
    Block::release(m_block);
    m_block = other.m_block;
    return *this;
}

HistoryPath &HistoryPath::operator=(HistoryPath &&other) noexcept
{
    // Without this check, a self-move would release the block and then null the pointer.
    if (this != &other) {
        Block::release(m_block);
        m_block = other.m_block;
        other.m_block = nullptr;
    }
    return *this;
}

HistoryPath::~HistoryPath()
{
    Block::release(m_block);
}

QString HistoryPath::toString() const
{
    if (!m_block)
        return QString();
    if (m_block->wide())
        return QString(reinterpret_cast<const QChar *>(m_block->bytes()), m_block->byteCount() / 2);
    return QString::fromUtf8(m_block->view());
}

QStringView HistoryPath::view(Scratch &scratch) const
{
    if (!m_block)
        return {};
    if (m_block->wide())
        return {reinterpret_cast<const QChar *>(m_block->bytes()), m_block->byteCount() / 2};
    // An initial byte-order mark is part of the path.
    QStringDecoder decoder(QStringDecoder::Utf8,
        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    scratch.resize(decoder.requiredSpace(m_block->byteCount()));
    const QChar *end = decoder.appendToBuffer(scratch.data(), m_block->view());
    return {scratch.data(), end};
}

QByteArrayView HistoryPath::utf8() const
{
    return m_block && !m_block->wide() ? m_block->view() : QByteArrayView();
}

QByteArray HistoryPath::hashOf(QStringView path)
{
    return QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256);
}

QByteArray HistoryPath::hash() const
{
    // A UTF-8 block already holds the bytes to hash. Other blocks, including an empty path, are
    // decoded first and go through hashOf, which encodes to UTF-8.
    if (m_block && !m_block->wide())
        return QCryptographicHash::hash(m_block->view(), QCryptographicHash::Sha256);
    Scratch scratch;
    return hashOf(view(scratch));
}

std::uint64_t HistoryPath::hashStart() const
{
    if (!m_block)
        return 0; // never asked for: an empty path is no row
    std::uint64_t start = m_block->hashStart.load(std::memory_order_relaxed);
    if (start != 0)
        return start;
    const QByteArray digest = hash();
    // Copies the digest's first eight bytes in host byte order, the same copy HistoryRemovals::add
    // makes, so the two values match.
    std::memcpy(&start, digest.constData(), sizeof start);
    // Threads that make it at once store the same value.
    m_block->hashStart.store(start, std::memory_order_relaxed);
    return start;
}

bool operator==(const HistoryPath &a, const HistoryPath &b)
{
    if (a.m_block == b.m_block)
        return true;
    // size includes kWide, so a UTF-8 block never equals a UTF-16 one. Since each text has one
    // form, equal texts still compare equal.
    if (!a.m_block || !b.m_block || a.m_block->size != b.m_block->size)
        return false;
    return std::memcmp(a.m_block->bytes(), b.m_block->bytes(), size_t(a.m_block->byteCount())) == 0;
}

size_t qHash(const HistoryPath &path, size_t seed)
{
    return path.m_block ? qHashBits(path.m_block->bytes(), size_t(path.m_block->byteCount()), seed)
                        : seed;
}
