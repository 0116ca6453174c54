#include "GifData.h"

#include <algorithm>
#include <array>

namespace GifData {

namespace {

constexpr int kMaxCodes = 4096;
constexpr char kImage = ',';
constexpr char kExtension = '!';

// The offset past the sub-blocks that start at `at`; -1 when they run past
// the end.
qsizetype pastSubBlocks(const QByteArray &b, qsizetype at)
{
    while (at < b.size()) {
        const int length = quint8(b[at]);
        if (length == 0)
            return at + 1;
        at += 1 + length;
    }
    return -1;
}

// The codes of one picture's data, read least significant bit first across
// its sub-blocks, with the length of the run each code draws.
class Codes
{
public:
    Codes(const QByteArray &b, qsizetype at, int minimumSize)
        : m_b(b), m_block(at), m_next(at + 1), m_clear(1 << minimumSize), m_minimumSize(minimumSize)
    {
        m_blockEnd = std::min<qsizetype>(m_next + (at < b.size() ? quint8(b[at]) : 0), b.size());
        reset();
    }

    // Runs through the codes until they have drawn `most` pixels or end.
    // Cut there only when a code that draws follows.
    Reading drawn(qint64 most)
    {
        Reading reading;
        int previous = -1;
        while (reading.pixels < most) {
            const int code = nextCode();
            if (code < 0 || code == m_clear + 1)
                return reading; // the data or the picture ends
            if (code == m_clear) {
                reset();
                previous = -1;
                continue;
            }
            int run = 1;
            if (previous >= 0) {
                run = code < m_nextEntry ? m_runs[code] : m_runs[previous] + 1;
                if (m_nextEntry < kMaxCodes) {
                    m_runs[m_nextEntry] = m_runs[previous] + 1;
                    if (++m_nextEntry == 1 << m_width && m_width < 12)
                        ++m_width;
                }
            }
            reading.pixels += run;
            previous = code;
        }
        // The bits left over from the bytes taken hold a few short codes at
        // most: a few runs more.
        const qsizetype block = m_block;
        const qsizetype end = m_next;
        if (const int code = nextCode(); code >= 0 && code != m_clear + 1) {
            reading.block = block;
            reading.cut = end;
        }
        return reading;
    }

private:
    void reset()
    {
        m_width = m_minimumSize + 1;
        m_nextEntry = m_clear + 2;
        std::fill(m_runs.begin(), m_runs.begin() + m_clear, 1);
    }

    int nextCode()
    {
        while (m_bitsLeft < m_width) {
            if (m_next >= m_blockEnd) {
                if (m_blockEnd == m_block + 1)
                    return -1; // the empty sub-block that ends the data
                m_block = m_blockEnd;
                if (m_block >= m_b.size() || quint8(m_b[m_block]) == 0)
                    return -1;
                m_next = m_block + 1;
                m_blockEnd = std::min<qsizetype>(m_next + quint8(m_b[m_block]), m_b.size());
                continue;
            }
            m_bits |= quint32(quint8(m_b[m_next++])) << m_bitsLeft;
            m_bitsLeft += 8;
        }
        const int code = int(m_bits & ((1u << m_width) - 1));
        m_bits >>= m_width;
        m_bitsLeft -= m_width;
        return code;
    }

    const QByteArray &m_b;
    qsizetype m_block;
    qsizetype m_next;
    qsizetype m_blockEnd = 0;
    const int m_clear;
    const int m_minimumSize;
    int m_width = 0;
    int m_nextEntry = 0;
    quint32 m_bits = 0;
    int m_bitsLeft = 0;
    std::array<qint32, kMaxCodes> m_runs {};
};

} // namespace

Reading read(const QByteArray &b, qint64 most)
{
    constexpr qsizetype kScreenEnd = 13;
    if (b.size() < kScreenEnd)
        return {};
    qsizetype at = kScreenEnd;
    if (quint8(b[10]) & 0x80)
        at += 3 * (qsizetype(2) << (quint8(b[10]) & 7));
    while (at >= 0 && at < b.size()) {
        if (b[at] == kExtension) {
            at = pastSubBlocks(b, at + 2);
            continue;
        }
        if (b[at] != kImage || at + 11 > b.size())
            return {};
        const qint64 width = quint8(b[at + 5]) | quint8(b[at + 6]) << 8;
        const qint64 height = quint8(b[at + 7]) | quint8(b[at + 8]) << 8;
        const int flags = quint8(b[at + 9]);
        at += 10;
        if (flags & 0x80)
            at += 3 * (qsizetype(2) << (flags & 7));
        if (at + 1 >= b.size())
            return {};
        const int minimumSize = quint8(b[at]);
        if (minimumSize < 1 || minimumSize > 11)
            return {};
        return Codes(b, at + 1, minimumSize).drawn(std::min(width * height, most));
    }
    return {};
}

QByteArray withinBound(const QByteArray &bytes, qint64 most)
{
    const Reading reading = read(bytes, most);
    if (reading.cut < 0)
        return bytes;
    // The sub-block cut short says so; the data and the file end after it.
    QByteArray kept = bytes.left(reading.cut);
    kept[reading.block] = char(reading.cut - reading.block - 1);
    if (reading.cut > reading.block + 1)
        kept += '\0';
    return kept + ';';
}

} // namespace GifData
