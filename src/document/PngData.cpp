/*
 * Bounds how far a PNG's image data inflates before libpng sees it. withinRows reads the size,
 * depth, colour type and interlace flag from fixed header offsets. inflatedRows turns them into
 * the byte count of the filtered rows, summing the seven Adam7 passes when the image is
 * interlaced. The chunk walk then feeds every IDAT chunk, in file order, through one zlib stream
 * into a reused scratch buffer. It stops once the running total passes that count plus
 * kMostSurplus.
 */
#include "PngData.h"

#include <QtEndian>

#include <zlib.h>

#include <array>

namespace PngData {

namespace {

quint32 bigEndian32(const QByteArray &b, qsizetype at)
{
    return qFromBigEndian<quint32>(b.constData() + at);
}

// A side larger than this, like a depth above 16, makes inflatedRows give -1, so the file passes
// unchecked.
constexpr qint64 kLargestSide = 1000000;

// The bytes of one pass's rows, each with its filter byte.
qint64 rowBytes(qint64 width, qint64 height, int bitsPerPixel)
{
    if (width <= 0 || height <= 0)
        return 0;
    // Each row is one filter byte plus its pixels' bits rounded up to whole bytes. For example,
    // width 100 at 24 bits gives 1 + 2407 / 8 = 301 bytes a row.
    return height * (1 + (width * bitsPerPixel + 7) / 8);
}

// What the rows inflate to, interlaced as seven passes; -1 when the header
// names no known form.
qint64 inflatedRows(qint64 width, qint64 height, int type, int depth, bool interlaced)
{
    // Past libpng's own limits: refused by it at the header.
    if (width > kLargestSide || height > kLargestSide || depth > 16)
        return -1;
    int channels = 0;
    switch (type) {
    case 0:
    case 3:
        channels = 1;
        break;
    case 2:
        channels = 3;
        break;
    case 4:
        channels = 2;
        break;
    case 6:
        channels = 4;
        break;
    default:
        return -1;
    }
    const int bits = channels * depth;
    if (!interlaced)
        return rowBytes(width, height, bits);
    // Adam7: each pass's first column and row, and its steps.
    constexpr int kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    qint64 total = 0;
    for (const auto &pass : kPasses) {
        // Each pass's columns are the pixels left after its first column, divided by its step and
        // rounded up. Width 10 in the second pass (start 4, step 8) gives (10 - 4 + 7) / 8 = 1
        // column. A pass with no columns or rows adds 0.
        total += rowBytes((width - pass[0] + pass[2] - 1) / pass[2],
            (height - pass[1] + pass[3] - 1) / pass[3], bits);
    }
    return total;
}

} // namespace

bool withinRows(const QByteArray &b)
{
    constexpr qsizetype kHeaderEnd = 33;
    if (b.size() < kHeaderEnd)
        return true;
    // The width sits at 16 and the height at 20, after the 8-byte signature and the IHDR length
    // and type. The depth, colour type and interlace method follow at 24, 25 and 28.
    const qint64 rows = inflatedRows(
        bigEndian32(b, 16), bigEndian32(b, 20), quint8(b[25]), quint8(b[24]), quint8(b[28]) == 1);
    if (rows < 0)
        return true;
    const qint64 most = rows + kMostSurplus;

    z_stream stream {};
    if (inflateInit(&stream) != Z_OK)
        return true;
    std::array<Bytef, 64 * 1024> scratch;
    qint64 inflated = 0;
    int status = Z_OK;
    // Chunks start after the 8-byte signature. Each has a length, a type, its data and a 4-byte
    // CRC, so the next chunk begins at data + length + 4. A length reaching past the buffer ends
    // the walk.
    for (qsizetype at = 8; at + 12 <= b.size() && status == Z_OK;) {
        const qint64 length = bigEndian32(b, at);
        const qsizetype data = at + 8;
        if (length > b.size() - data)
            break;
        if (QByteArrayView(b).sliced(at + 4, 4) == "IDAT") {
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(b.constData() + data));
            stream.avail_in = uInt(length);
            // A status other than Z_OK, such as the end of the stream or an error, ends this loop
            // and the chunk walk. The total can overshoot most by up to one scratch buffer, which
            // the checks below catch.
            while (stream.avail_in > 0 && status == Z_OK && inflated <= most) {
                stream.next_out = scratch.data();
                stream.avail_out = uInt(scratch.size());
                status = inflate(&stream, Z_NO_FLUSH);
                inflated += qint64(scratch.size() - stream.avail_out);
            }
            if (inflated > most)
                break;
        }
        at = data + length + 4;
    }
    inflateEnd(&stream);
    return inflated <= most;
}

} // namespace PngData
