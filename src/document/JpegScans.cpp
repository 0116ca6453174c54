#include "JpegScans.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace JpegScans {

namespace {

constexpr int kStartOfScan = 0xda;
constexpr int kEnd = 0xd9;

bool isRestart(int marker)
{
    return marker >= 0xd0 && marker <= 0xd7;
}

// The first marker at or after `at` in a scan's coded data: a 0xff that is
// neither a stuffed zero nor a restart nor a fill byte. Its 0xff's offset,
// or the size when the data runs to the end.
qsizetype nextMarker(const QByteArray &b, qsizetype at)
{
    const char *const data = b.constData();
    while (at + 1 < b.size()) {
        const void *const found = std::memchr(data + at, 0xff, size_t(b.size() - at - 1));
        if (!found)
            return b.size();
        at = static_cast<const char *>(found) - data;
        const int next = quint8(data[at + 1]);
        if (next != 0x00 && next != 0xff && !isRestart(next))
            return at;
        at += next == 0xff ? 1 : 2;
    }
    return b.size();
}

struct Walk
{
    qint64 scans = 0;
    qsizetype cut = -1; // where the scan past the most starts
};

Walk walk(const QByteArray &b, qint64 most)
{
    Walk walked;
    qsizetype at = 2;
    while (at + 1 < b.size()) {
        // Stray bytes before a marker, and fill bytes, as libjpeg skips them.
        const qsizetype start = b.indexOf('\xff', at);
        if (start < 0)
            return walked;
        at = start;
        while (at < b.size() && quint8(b[at]) == 0xff)
            ++at;
        if (at >= b.size())
            return walked;
        const int marker = quint8(b[at++]);
        if (marker == 0x00 || marker == 0x01 || isRestart(marker))
            continue;
        if (marker == kEnd || at + 2 > b.size())
            return walked;
        if (marker == kStartOfScan && ++walked.scans > most) {
            walked.cut = start;
            return walked;
        }
        const qsizetype length = qFromBigEndian<quint16>(b.constData() + at);
        at += std::max<qsizetype>(length, 2);
        if (marker == kStartOfScan)
            at = nextMarker(b, at);
    }
    return walked;
}

} // namespace

qint64 mostScans(qint64 pixels)
{
    return std::max<qint64>(1, kMaxScanWork / std::max<qint64>(pixels, 1));
}

qint64 scansOf(const QByteArray &bytes, qint64 most)
{
    return walk(bytes, most).scans;
}

qsizetype cutAt(const QByteArray &bytes, qint64 pixels)
{
    return walk(bytes, mostScans(pixels)).cut;
}

QByteArray withinBound(const QByteArray &bytes, qint64 pixels)
{
    const qsizetype cut = cutAt(bytes, pixels);
    if (cut < 0)
        return bytes;
    return bytes.left(cut) + QByteArray("\xff\xd9", 2);
}

} // namespace JpegScans
