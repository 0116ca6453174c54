// Image sizes read from the first bytes of a file, set against Qt's image
// readers on the whole file; the checked decode set against Qt's; costly
// and damaged pictures refused before any reader of Qt's sees them; and the
// resolver reading no more of a book's entry than the header needs.

#include "BookImageResolver.h"
#include "CostlyRows.h"
#include "EntryImage.h"
#include "GifData.h"
#include "HostileImages.h"
#include "ImageDecode.h"
#include "ImageHeader.h"
#include "ImageUrl.h"
#include "JpegScans.h"
#include "PngData.h"
#include "SvgCheck.h"
#include "TestSupport.h"
#include "ZipByteSource.h"
#include "ZipFixture.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QMutex>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

namespace {

using Reading = ImageHeader::Reading;
using HostileImages::gifClaiming;
using HostileImages::jpegClaiming;
using HostileImages::pngClaiming;

// A fixed pattern that changes from pixel to pixel, so encoders write real data; pixel (3, 2) is
// qRgb(21, 10, 1).
QImage picture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x * 7 % 256, y * 5 % 256, (x ^ y) % 256));
    }
    return image;
}

QSize qtSize(const QByteArray &file)
{
    // QBuffer needs a non-const array, hence the copy.
    QByteArray bytes = file;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // QImageReader::size reads only the header and gives an invalid size when Qt cannot size the
    // data.
    return QImageReader(&buffer).size();
}

// A JPEG with `metadata` bytes of application segments before its frame.
QByteArray jpegWithMetadata(QSize size, int metadata, bool progressive = false)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setProgressiveScanWrite(progressive);
    writer.write(picture(size));
    QByteArray segments;
    // Each segment holds at most 65533 bytes because its two-byte length counts itself and tops
    // out at 65535. 300000 bytes become four full segments and one of 37868.
    for (int left = metadata; left > 0;) {
        const int body = std::min(left, 65533);
        // A marker, then the length plus two as a big-endian pair, then the body.
        segments += QByteArray("\xff\xef") + char((body + 2) >> 8) + char((body + 2) & 0xff)
            + QByteArray(body, 'm');
        left -= body;
    }
    // Offset 2 is just past the start marker, so every segment comes before the frame; with
    // metadata 0 the file is left as written.
    return jpeg.insert(2, segments);
}

// A small JPEG with `bytes` put right after its start marker.
QByteArray jpegWithAfterStart(const QByteArray &bytes)
{
    return TestSupport::encodedImage(picture(QSize(40, 10)), "JPEG").insert(2, bytes);
}

// A small JPEG whose frame header is named by `marker`.
QByteArray jpegWithFrameMarker(char marker)
{
    QByteArray jpeg = TestSupport::encodedImage(picture(QSize(40, 10)), "JPEG");
    // Needs the encoder to have written that frame marker; the byte after it is the marker's type,
    // which is replaced.
    jpeg[jpeg.indexOf(QByteArray("\xff\xc0", 2)) + 1] = marker;
    return jpeg;
}

QByteArray svg(const QByteArray &rootAttributes, const QByteArray &before = {})
{
    // The one rect at (1, 2), 30 by 40, is the drawing that sizes a root with no usable size;
    // `before` goes between the declaration and the root.
    return "<?xml version=\"1.0\"?>\n" + before + "<svg xmlns=\"http://www.w3.org/2000/svg\" "
        + rootAttributes + "><rect x=\"1\" y=\"2\" width=\"30\" height=\"40\"/></svg>\n";
}

// The PNG with a chunk of `type` put before its header.
QByteArray withChunkFirst(QByteArray png, const QByteArray &type, const QByteArray &data)
{
    const QByteArray body = type + data;
    // A chunk is its data length, type and data, and a CRC over type and data; offset 8 is just
    // past the signature, so the chunk comes before the header.
    return png.insert(8,
        CostlyRows::detail::bigEndian(quint32(data.size())) + body
            + CostlyRows::detail::bigEndian(CostlyRows::detail::crc32(body)));
}

QByteArray withPngHeaderByte(QByteArray png, int at, char value)
{
    // Byte 17 lies in the header chunk's data (8 signature, 4 length, 4 type come first), so the
    // chunk fails its CRC.
    png[at] = value;
    return png;
}

// Reads as the resolver does: a little first, more while the header asks.
Reading readGrowing(const QByteArray &file, qint64 first)
{
    // After each NeedMore the limit grows to at least what the header says it needs, then
    // sixteenfold; with first 40 and needed 100 the next read is 1600 bytes. The max with 1 keeps
    // a first of 0 growing.
    for (qint64 limit = first;; limit = std::max(limit * 16, qint64(1))) {
        const bool whole = limit >= file.size();
        const Reading reading = ImageHeader::read(file.left(limit), whole);
        if (reading.status != Reading::NeedMore)
            return reading;
        // NeedMore from the whole file ends the loop with a default Reading.
        if (whole)
            return {};
        limit = std::max(limit, reading.needed);
    }
}

// A zip source that tells how far into each entry it was asked to read.
class PrefixLog : public ZipByteSource
{
public:
    // The list is held by reference and must outlive the source; every source from one factory
    // writes to it.
    explicit PrefixLog(QList<qint64> &limits) : m_limits(limits) { }
    QByteArray readEntry(const QString &name) const override
    {
        // -1 marks a whole-entry read, which the resolver test must never see.
        record(-1);
        return ZipByteSource::readEntry(name);
    }
    EntryRead readEntryPart(const QString &name, qint64 limit) const override
    {
        record(limit);
        return ZipByteSource::readEntryPart(name, limit);
    }

private:
    void record(qint64 limit) const
    {
        // The resolver may read from several threads at once.
        QMutexLocker locker(&m_mutex);
        m_limits.append(limit);
    }
    QList<qint64> &m_limits;
    mutable QMutex m_mutex;
};

// A zip source whose whole reads wait until the test lets them go.
class HeldWholeReads : public ZipByteSource
{
public:
    HeldWholeReads(QSemaphore &started, QSemaphore &release)
        : m_started(started), m_release(release)
    { }
    EntryRead readEntryPart(const QString &name, qint64 limit) const override
    {
        // A limit at or past kMaxReadBytes counts as a whole read; smaller reads pass at once.
        if (limit >= IByteSource::kMaxReadBytes) {
            // Tells the test that a whole read has begun, then waits for release.
            m_started.release();
            // Bounded, so that a resolver that waited for it fails the test
            // rather than hanging it.
            m_release.tryAcquire(1, 60000);
        }
        return ZipByteSource::readEntryPart(name, limit);
    }

private:
    QSemaphore &m_started;
    QSemaphore &m_release;
};

} // namespace

class tst_ImageHeader : public QObject
{
    Q_OBJECT

private slots:
    void sizeAsQtReadsIt_data();
    void sizeAsQtReadsIt();
    void refusedAsQtRefusesIt_data();
    void refusedAsQtRefusesIt();
    void costlyOrHugeRefused_data();
    void costlyOrHugeRefused();
    void decodedAsQtDecodesIt_data();
    void decodedAsQtDecodesIt();
    void costlyDrawingDrawnSmallerAtItsSize();
    void jpegScansBounded_data();
    void jpegScansBounded();
    void manyScansDecodedAsTheirFirst();
    void gifCodesBounded_data();
    void gifCodesBounded();
    void pngDataBounded_data();
    void pngDataBounded();
    void signatures_data();
    void signatures();
    void resolverReadsOnlyTheHeader_data();
    void resolverReadsOnlyTheHeader();
    void sizeDoesNotWaitForAWholeRead();
    void sizingAllowanceSharedByEntries();
};

void tst_ImageHeader::sizeAsQtReadsIt_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addRow("PNG, RGB") << TestSupport::encodedImage(picture(QSize(31, 17)));
    QTest::addRow("PNG, grey") << TestSupport::encodedImage(
        picture(QSize(40, 9)).convertToFormat(QImage::Format_Grayscale8));
    QTest::addRow("PNG, indexed") << TestSupport::encodedImage(
        picture(QSize(12, 70)).convertToFormat(QImage::Format_Indexed8));
    // The 3 MB chunk follows the header, so sizing must never need it.
    QTest::addRow("PNG, a 3 MB private chunk after its header")
        << CostlyRows::pngWithPrivateChunk(QSize(64, 48), 3000000);
    QTest::addRow("JPEG") << TestSupport::encodedImage(picture(QSize(123, 45)), "JPEG");
    QTest::addRow("JPEG, progressive") << jpegWithMetadata(QSize(80, 60), 0, true);
    // The frame lies past 300 kB, so a growing read must go far beyond its first bytes.
    QTest::addRow("JPEG, 300 kB of metadata before its frame")
        << jpegWithMetadata(QSize(50, 70), 300000);
    QTest::addRow("BMP") << TestSupport::encodedImage(picture(QSize(21, 13)), "BMP");
    // Rows for WebP appear only where Qt's writer has the plugin.
    if (QImageWriter::supportedImageFormats().contains("webp"))
        QTest::addRow("WebP") << TestSupport::encodedImage(picture(QSize(33, 22)), "WEBP");
    QTest::addRow("GIF (the smallest there is)")
        << QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");
    QTest::addRow("SVG, pixels") << svg("width=\"300\" height=\"200\"");
    QTest::addRow("SVG, px and a fraction") << svg("width=\"300.7px\" height=\"200.2px\"");
    QTest::addRow("SVG, points and inches") << svg("width=\"72pt\" height=\"2in\"");
    QTest::addRow("SVG, centimetres and millimetres") << svg("width=\"3cm\" height=\"25mm\"");
    QTest::addRow("SVG, a view box alone") << svg("viewBox=\"0 0 640 480\"");
    QTest::addRow("SVG, a view box with commas") << svg("viewBox=\"10,20,320.4,240.6\"");
    QTest::addRow("SVG, percentages of the view box")
        << svg("width=\"50%\" height=\"100%\" viewBox=\"0 0 640 480\"");
    QTest::addRow("SVG, a width alone and a view box")
        << svg("width=\"500\" viewBox=\"0 0 100 50\"");
    QTest::addRow("SVG, lengths in em: the view box")
        << svg("width=\"100em\" height=\"10em\" viewBox=\"0 0 200 300\"");
    QTest::addRow("SVG, a negative width: the view box")
        << svg("width=\"-5\" height=\"20\" viewBox=\"0 0 50 60\"");
    QTest::addRow("SVG, sizes and another view box")
        << svg("width=\"600\" height=\"800\" viewBox=\"0 0 6 8\"");
    // 40000 bytes of comment push the root far past the first reads.
    QTest::addRow("SVG, after a long comment")
        << svg("width=\"64\" height=\"32\"", "<!--" + QByteArray(40000, 'c') + "-->\n");
    QTest::addRow("SVG, a huge path") << CostlyRows::svgOfPathCommands(20000);
    QTest::addRow("SVG, sized by its drawing") << svg("");
    QTest::addRow("SVG, percentages of its drawing") << svg("width=\"50%\" height=\"200%\"");
    // Past 16 KiB and sized only by its drawing, so the whole file must be read.
    QTest::addRow("SVG over 16 KiB, sized by its drawing")
        << svg("", "<!--" + QByteArray(40000, 'c') + "-->\n");
    // A width past int, or of 1e308, is set aside for the view box.
    QTest::addRow("SVG, a width past int and a view box")
        << svg("width=\"2147483648\" height=\"10\" viewBox=\"0 0 40 30\"");
    QTest::addRow("SVG, a width of 1e308 and a view box")
        << svg("width=\"1e308\" height=\"10\" viewBox=\"0 0 40 30\"");
    // Qt's reader takes the number a length starts with, whatever follows
    // it, and a number outside a float's normal range as 0.
    QTest::addRow("SVG, letters after a length's number")
        << svg("width=\"12abc\" height=\"30.9q\" viewBox=\"0 0 5 5\"");
    QTest::addRow("SVG, a unit in capitals: its number")
        << svg("width=\"25PX\" height=\"10\" viewBox=\"0 0 5 5\"");
    QTest::addRow("SVG, a view box with letters after a number")
        << svg("viewBox=\"0 0 40x 30.5.5\"");
    QTest::addRow("SVG, a width past a float's range: the view box")
        << svg("width=\"1e39\" height=\"10\" viewBox=\"0 0 40 30\"");
    // A view box of zero size falls back to the drawing, as does one below a float's range.
    QTest::addRow("SVG, a view box of no size: the drawing") << svg("viewBox=\"0 0 0 0\"");
    QTest::addRow("SVG, a view box below a float's range: the drawing")
        << svg("viewBox=\"0 0 1e-50 0\"");
    QTest::addRow("SVG, markup after its root") << svg("") + "<rect/></svg>";
    QTest::addRow("SVG, the root as svg:svg")
        << QByteArray("<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\" width=\"12\" "
                      "height=\"34\"/>");
    // 300 defaults on rect leave the root alone, unlike 300 defaults on the root, which are
    // refused.
    QTest::addRow("SVG, defaults for another element") << svg("width=\"20\" height=\"30\"",
        "<!DOCTYPE svg [<!ATTLIST rect " + QByteArray(" a CDATA 'v'").repeated(300) + ">]>");
    QTest::addRow("JPEG, 5 MB of metadata before its frame")
        << jpegWithMetadata(QSize(50, 70), 5000000);
    // libjpeg reads a short length of application data or a comment as none,
    // and passes a stuffed zero among stray bytes.
    QTest::addRow("JPEG, application data of length 0")
        << jpegWithAfterStart(QByteArray("\xff\xe5\x00\x00", 4));
    QTest::addRow("JPEG, a comment of length 1")
        << jpegWithAfterStart(QByteArray("\xff\xfe\x00\x01", 4));
    QTest::addRow("JPEG, stray bytes with a stuffed zero")
        << jpegWithAfterStart(QByteArray("\x12\xff\x00\x34", 4));
    // An arithmetic-coded frame is sized; a lossless one is refused.
    QTest::addRow("JPEG, an arithmetic-coded frame") << jpegWithFrameMarker('\xc9');
    QTest::addRow("GIF, a wide screen") << HostileImages::gifClaiming(QSize(300, 2));
    if (QImageWriter::supportedImageFormats().contains("webp")) {
        QImage alpha(QSize(19, 7), QImage::Format_ARGB32);
        alpha.fill(QColor(10, 20, 30, 40));
        QTest::addRow("WebP, with alpha") << TestSupport::encodedImage(alpha, "WEBP");
        QByteArray lossless;
        QBuffer buffer(&lossless);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "WEBP");
        writer.setQuality(100);
        writer.write(picture(QSize(45, 17)));
        QTest::addRow("WebP, lossless") << lossless;
    }
    QTest::addRow("BMP, an old header") << QByteArray::fromHex("424d2200000000000000"
                                                               "1a000000"
                                                               "0c000000"
                                                               "02000100"
                                                               "01001800"
                                                               "ff000000ff000000");
}

// The size Qt's reader gives of the whole file, from its start: at once
// from the whole file, and from a first few bytes grown as the header asks.
void tst_ImageHeader::sizeAsQtReadsIt()
{
    QFETCH(QByteArray, file);
    // Must be valid, so a row Qt cannot size fails here rather than passing unchecked.
    const QSize expected = qtSize(file);
    QVERIFY(expected.isValid());
    const Reading whole = ImageHeader::read(file, true);
    QCOMPARE(whole.status, Reading::Sized);
    QCOMPARE(whole.size, expected);
    // Growing from 1, 40 and 16 KiB must each end at Qt's size, however the reads fall on the
    // header.
    for (const qint64 first : {qint64(1), qint64(40), qint64(16 * 1024)}) {
        const Reading grown = readGrowing(file, first);
        QCOMPARE(grown.status, Reading::Sized);
        QCOMPARE(grown.size, expected);
    }
}

void tst_ImageHeader::refusedAsQtRefusesIt_data()
{
    QTest::addColumn<QByteArray>("file");
    const QByteArray png = TestSupport::encodedImage(picture(QSize(20, 10)));
    QTest::addRow("PNG, a text chunk before its header")
        << withChunkFirst(png, "tEXt", QByteArray("Title\0A", 7));
    QTest::addRow("PNG, a palette before its header")
        << withChunkFirst(png, "PLTE", QByteArray(6, '\x10'));
    QTest::addRow("PNG, a header that fails its check") << withPngHeaderByte(png, 17, '\x7f');
    // 20 bytes end inside the header chunk.
    QTest::addRow("PNG, cut in its header") << png.left(20);
    // 3000 bytes end inside the 5000 bytes of metadata, before any frame.
    QTest::addRow("JPEG, cut before its frame") << jpegWithMetadata(QSize(10, 10), 5000).left(3000);
    // A start marker followed straight by an end marker.
    QTest::addRow("JPEG, no frame before its end") << QByteArray("\xff\xd8\xff\xd9", 4);
    QTest::addRow("JPEG, a marker libjpeg does not know")
        << jpegWithAfterStart(QByteArray("\xff\xf0\x00\x04\x00\x00", 6));
    QTest::addRow("JPEG, a lossless frame") << jpegWithFrameMarker('\xc3');
    QTest::addRow("JPEG, a frame header of the wrong length")
        << jpegWithAfterStart(QByteArray("\xff\xc0\x00\x0b\x08\x00\x0a\x00\x28\x03\x01", 11));
    QTest::addRow("JPEG, a restart interval of the wrong length")
        << jpegWithAfterStart(QByteArray("\xff\xdd\x00\x02", 4));
    QTest::addRow("SVG, another root") << QByteArray("<?xml version=\"1.0\"?><html/>");
    QTest::addRow("SVG, cut in its root") << svg("width=\"300\" height=\"200\"").left(60);
    QTest::addRow("not an image") << QByteArray("plain words, no picture at all");
    // A view box of 3e9 is past int, so it gives no size.
    QTest::addRow("SVG, a view box past int") << svg("viewBox=\"0 0 3e9 3e9\"");
    QTest::addRow("GIF, cut in its screen") << HostileImages::gifClaiming(QSize(3, 3)).left(8);
    QTest::addRow("WebP, no known chunk")
        << QByteArray::fromHex("524946462000000057454250585858580000") + QByteArray(20, '\0');
    QTest::addRow("BMP, cut in its header") << QByteArray::fromHex("424d22000000000000001a000000");
}

// A file Qt's reader cannot size whole has no size here either.
void tst_ImageHeader::refusedAsQtRefusesIt()
{
    QFETCH(QByteArray, file);
    // Qt either cannot size the file or sizes it as empty.
    QVERIFY(!qtSize(file).isValid() || qtSize(file).isEmpty());
    // Read as the whole file, so NeedMore is no answer either.
    QCOMPARE(ImageHeader::read(file, true).status, Reading::Unsized);
}

void tst_ImageHeader::costlyOrHugeRefused_data()
{
    QTest::addColumn<QByteArray>("file");
    using namespace HostileImages;
    QTest::addRow("SVG, a root of 300 000 attributes") << svgOfRootAttributes(300000);
    QTest::addRow("SVG, a root of 257 attributes") << svgOfRootAttributes(257 - 4);
    QByteArray rootDefaults;
    for (int i = 0; i < 300; ++i)
        rootDefaults += " a" + QByteArray::number(i) + " CDATA 'v'";
    QTest::addRow("SVG, 300 defaults for its root")
        << svg("width=\"20\" height=\"30\"", "<!DOCTYPE svg [<!ATTLIST svg" + rootDefaults + ">]>");
    // Each raster row claims a size far past what a decode may cost.
    QTest::addRow("PNG, 40 000 by 40 000") << pngClaiming(QSize(40000, 40000));
    QTest::addRow("PNG, a million by 40") << pngClaiming(QSize(1000000, 40));
    QTest::addRow("PNG, just past the pixel bound") << pngClaiming(QSize(8193, 4096));
    QTest::addRow("JPEG, 65 000 by 65 000") << jpegClaiming(QSize(65000, 65000));
    QTest::addRow("GIF, 65 535 by 65 535") << gifClaiming(QSize(65535, 65535));
    QTest::addRow("WebP, a canvas of 16 million by 16 million")
        << QByteArray::fromHex("52494646200000005745425056503858"
                               "0a000000"
                               "00000000"
                               "ffffffffffff")
            + QByteArray(10, '\0');
    QTest::addRow("BMP, 100 000 by 100 000")
        << QByteArray::fromHex("424d00000000000000003600000028000000a0860100a086010001001800")
            + QByteArray(40, '\0');
    // Compressed SVG is refused, not inflated.
    QTest::addRow("gzipped SVG") << QByteArray::fromHex("1f8b0800000000000003")
            + QByteArray(40, 'z');
    // TIFF and XPM are no formats known here, however Qt reads them.
    QTest::addRow("TIFF") << TestSupport::encodedImage(picture(QSize(8, 8)), "TIFF");
    QTest::addRow("XPM") << TestSupport::encodedImage(picture(QSize(8, 8)), "XPM");
}

// What would cost a decode too much, or is no format known here, has no
// size and decodes to nothing, at once: no reader of Qt's sees it.
void tst_ImageHeader::costlyOrHugeRefused()
{
    QFETCH(QByteArray, file);
    // Refused three ways: read whole, read growing from 16 KiB, and decoded.
    QCOMPARE(ImageHeader::read(file, true).status, Reading::Unsized);
    QCOMPARE(readGrowing(file, 16 * 1024).status, Reading::Unsized);
    QVERIFY(ImageDecode::decode(file).isNull());
}

void tst_ImageHeader::decodedAsQtDecodesIt_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("refused");
    using namespace HostileImages;
    const QByteArray png = TestSupport::encodedImage(picture(QSize(20, 10)));
    // Each row's bool tells whether the checked decode must give nothing.
    QTest::addRow("PNG") << png << false;
    QTest::addRow("JPEG") << TestSupport::encodedImage(picture(QSize(33, 21)), "JPEG") << false;
    QTest::addRow("GIF") << gifClaiming(QSize(1, 1)) << false;
    QTest::addRow("BMP") << TestSupport::encodedImage(picture(QSize(21, 13)), "BMP") << false;
    if (QImageWriter::supportedImageFormats().contains("webp"))
        QTest::addRow("WebP") << TestSupport::encodedImage(picture(QSize(33, 22)), "WEBP") << false;
    QTest::addRow("SVG, sized by its root") << svg("width=\"64\" height=\"32\"") << false;
    QTest::addRow("SVG, sized by its drawing") << svg("") << false;
    QTest::addRow("SVG, markup after its root")
        << svg("width=\"64\" height=\"32\"") + "x</g></svg>" << false;
    // Embedded pictures pass when they would pass alone.
    QTest::addRow("SVG, a picture embedded as data")
        << svgWithImage(dataUri("image/png", png)) << false;
    QTest::addRow("SVG, a use of a group") << svgRoot({},
        "<defs><g id=\"a\"><rect width=\"5\" height=\"5\"/></g></defs>"
        "<use xlink:href=\"#a\" x=\"10\"/><use xlink:href=\"#a\" x=\"30\"/>")
                                           << false;
    QTest::addRow("SVG, a style sheet")
        << svgRoot({}, "<style>rect { fill: red }</style><rect width=\"5\" height=\"5\"/>")
        << false;
    QTest::addRow("SVG, entities for names") << QByteArray(
        "<!DOCTYPE svg [<!ENTITY ns \"http://www.w3.org/2000/svg\">]>"
        "<svg xmlns=\"&ns;\" width=\"20\" height=\"10\"><rect width=\"5\" "
        "height=\"5\"/></svg>") << false;
    // From here every SVG would cost too much to draw or would reach outside its data, so each is
    // refused.
    QTest::addRow("SVG, 300 levels deep") << svgOfDepth(300) << true;
    QTest::addRow("SVG, 250 000 elements") << svgOfWholeRects(250000) << true;
    // Six levels of uses, ten at each level, draw a million elements.
    QTest::addRow("SVG, uses of uses, 10^6 drawn") << svgOfNestedUses(6) << true;
    QTest::addRow("SVG, a use of itself")
        << svgRoot({}, "<g id=\"a\"><use xlink:href=\"#a\"/></g>") << true;
    // 5000 rules checked on 5000 elements make 25 million matches.
    QTest::addRow("SVG, 5000 rules on 5000 elements") << svgOfStyleRules(5000, 5000) << true;
    QTest::addRow("SVG, a picture from a file") << svgWithImage("/etc/hostname") << true;
    QTest::addRow("SVG, an SVG embedded as data")
        << svgWithImage(dataUri("image/svg+xml", svgOfRootAttributes(300000))) << true;
    QTest::addRow("SVG, a huge PNG embedded as data")
        << svgWithImage(dataUri("image/png", pngClaiming(QSize(40000, 40000)))) << true;
    QTest::addRow("SVG, entities that hold elements")
        << QByteArray("<!DOCTYPE svg [<!ENTITY r \"<rect width='1' height='1'/>\">]><svg "
                      "xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"10\">&r;</svg>")
        << true;
}

// A picture the checks pass decodes as Qt decodes it by itself; one they
// refuse decodes to nothing (Qt, asked directly, would pay for it).
void tst_ImageHeader::decodedAsQtDecodesIt()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, refused);
    const QImage decoded = ImageDecode::decode(file);
    // Null exactly when refused.
    QCOMPARE(decoded.isNull(), refused);
    if (refused)
        return;
    // A passed picture matches Qt's own decode pixel for pixel, and its header size matches the
    // decode.
    QCOMPARE(decoded, QImage::fromData(file));
    QCOMPARE(ImageHeader::read(file, true).size, decoded.size());
}

// Drawing costs the elements times the pixels: past the bound, the drawing
// is made smaller, then brought to its size, which layout counts on.
void tst_ImageHeader::costlyDrawingDrawnSmallerAtItsSize()
{
    // 60000 rects each filling the 200 by 100 view box; the root is then resized to 4000 by 2000,
    // so the cost is 60000 times 8 000 000 pixels. The replace needs svgRoot to write those width
    // and height attributes just before viewBox.
    const QByteArray file = HostileImages::svgRoot("viewBox=\"0 0 200 100\"",
        QByteArray("<rect width=\"200\" height=\"100\" fill=\"blue\"/>").repeated(60000))
                                .replace("width=\"200\" height=\"100\" viewBox",
                                    "width=\"4000\" height=\"2000\" viewBox");
    const QImage image = ImageDecode::decode(file);
    QCOMPARE(image.size(), QSize(4000, 2000));
    // Every rect covers the whole view, so the centre must be blue after being brought up to full
    // size.
    QCOMPARE(image.pixelColor(2000, 1000), QColor(Qt::blue));
}

void tst_ImageHeader::jpegScansBounded_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qint64>("pixels");
    QTest::addColumn<qint64>("scans");
    QTest::addColumn<bool>("cut");
    using HostileImages::jpegOfEmptyScans;
    const QSize square(4096, 4096);
    // The bound for a 4096 by 4096 picture, 16 777 216 pixels.
    const qint64 most = JpegScans::mostScans(qint64(square.width()) * square.height());
    // libjpeg writes one scan for a baseline picture, ten for a progressive
    // one in colour.
    QTest::addRow("baseline, as libjpeg writes it")
        << TestSupport::encodedImage(picture(QSize(123, 45)), "JPEG") << qint64(123 * 45)
        << qint64(1) << false;
    QTest::addRow("progressive, as libjpeg writes it")
        << jpegWithMetadata(QSize(80, 60), 0, true) << qint64(80 * 60) << qint64(10) << false;
    // At the bound nothing is cut; one scan more and the file is cut.
    QTest::addRow("empty scans, at the bound")
        << jpegOfEmptyScans(square, int(most)) << qint64(square.width()) * square.height() << most
        << false;
    QTest::addRow("empty scans, one past the bound")
        << jpegOfEmptyScans(square, int(most + 1)) << qint64(square.width()) * square.height()
        << most + 1 << true;
    // scansOf stops one past the bound, so 100000 scans count as mostScans(1000000) + 1.
    QTest::addRow("100 000 empty scans of a small picture")
        << jpegOfEmptyScans(QSize(1000, 1000), 100000) << qint64(1000 * 1000)
        << JpegScans::mostScans(1000 * 1000) + 1 << true;
    // Coded data holds 0xff only as a stuffed zero, a restart or fill
    // before a marker: none of them starts a scan.
    QByteArray coded = jpegOfEmptyScans(QSize(16, 16), 3);
    coded.insert(coded.indexOf("\xff\xda") + 10, QByteArray("\x12\xff\x00\xff\xd0\x34\xff\xff", 8));
    QTest::addRow("coded data of stuffed zeros, restarts and fill")
        << coded << qint64(16 * 16) << qint64(3) << false;
    // A segment is skipped by its length, whatever it holds.
    QByteArray comment = jpegOfEmptyScans(QSize(16, 16), 2);
    // The comment's length, 6, covers the four bytes that look like two scan markers, so they are
    // skipped and the count stays 2.
    comment.insert(2, QByteArray("\xff\xfe\x00\x06\xff\xda\xff\xda", 8));
    QTest::addRow("a comment holding scan markers")
        << comment << qint64(16 * 16) << qint64(2) << false;
}

// A picture's scans are counted as libjpeg reads them; past the bound, those
// after it are cut where the first of them starts, and the file ends there.
void tst_ImageHeader::jpegScansBounded()
{
    QFETCH(QByteArray, file);
    QFETCH(qint64, pixels);
    QFETCH(qint64, scans);
    QFETCH(bool, cut);
    const qint64 most = JpegScans::mostScans(pixels);
    // The bound is passed in, so counting stops just past it.
    QCOMPARE(JpegScans::scansOf(file, most), scans);
    const QByteArray kept = JpegScans::withinBound(file, pixels);
    if (!cut) {
        QCOMPARE(JpegScans::cutAt(file, pixels), -1);
        QCOMPARE(kept, file);
        return;
    }
    const qsizetype at = JpegScans::cutAt(file, pixels);
    // The cut falls on the scan marker of the first scan past the bound.
    QCOMPARE(file.mid(at, 2), QByteArray("\xff\xda", 2));
    // Kept is the file up to the cut plus an end marker, and holds exactly the bound's scans.
    QCOMPARE(kept, file.left(at) + QByteArray("\xff\xd9", 2));
    QCOMPARE(JpegScans::scansOf(kept, most), most);
}

// A progressive picture whose first scans are as many empty ones as the
// bound allows decodes as libjpeg decodes those alone, at its size: the
// picture's own scans after them are cut. Embedded in an SVG, which Qt
// decodes whole, it is refused.
void tst_ImageHeader::manyScansDecodedAsTheirFirst()
{
    using namespace HostileImages;
    const QSize size(1000, 1000);
    const QByteArray progressive = jpegWithMetadata(size, 0, true);
    const qsizetype firstScan = progressive.indexOf("\xff\xda");
    // The scan's header alone, its marker plus the big-endian length after it, with none of its
    // coded data: a scan that draws nothing.
    const QByteArray emptyScan = progressive.mid(firstScan,
        2 + ((quint8(progressive[firstScan + 2]) << 8) | quint8(progressive[firstScan + 3])));
    const QByteArray empties
        = progressive.left(firstScan) + emptyScan.repeated(JpegScans::mostScans(1000 * 1000));
    // The empty scans fill the bound, so every scan of the picture's own comes past it.
    const QByteArray costly = empties + progressive.mid(firstScan);

    const QImage decoded = ImageDecode::decode(costly);
    QCOMPARE(decoded.size(), size);
    // Equal to Qt's decode of the empties alone, closed by an end marker.
    QCOMPARE(decoded, QImage::fromData(empties + QByteArray("\xff\xd9", 2)));
    // Unlike the full picture, which shows the picture's own scans were dropped.
    QVERIFY(decoded.pixel(10, 10) != QImage::fromData(progressive).pixel(10, 10));
    // Qt would decode the embedded copy whole, so the SVG is refused; the progressive picture
    // alone, embedded, passes.
    QVERIFY(ImageDecode::decode(svgWithImage(dataUri("image/jpeg", costly))).isNull());
    QVERIFY(SvgCheck::drawingCost(svgWithImage(dataUri("image/jpeg", progressive))).has_value());
}

void tst_ImageHeader::gifCodesBounded_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qint64>("pixels");
    QTest::addColumn<QByteArray>("drawn");
    using HostileImages::gifOfCodes;
    using HostileImages::growingRuns;
    // Runs of 1 to 63 pixels: 2 016, 42 by 48.
    const QSize size(42, 48);
    const QList<int> exact = growingRuns(63);
    // Code 5 ends the data; 4 is the clear code, as the plain row shows.
    const QByteArray whole = gifOfCodes(size, exact + QList<int> {5});
    QTest::addRow("runs that draw its picture") << whole << qint64(2016) << whole;
    QTest::addRow("one run past its picture")
        << gifOfCodes(size, growingRuns(64) + QList<int> {5}) << qint64(2016) << whole;
    QTest::addRow("runs to the table's end, past its picture")
        << gifOfCodes(size, growingRuns(4090) + QList<int> {5}) << qint64(2016) << whole;
    QList<int> cycles;
    // 200 cycles of runs 1 to 5 draw 3000 pixels, past 2016, though each cycle is short.
    for (int cycle = 0; cycle < 200; ++cycle)
        cycles += growingRuns(5);
    QTest::addRow("short runs after clears, adding up past it")
        << gifOfCodes(size, cycles + QList<int> {5}) << qint64(2016) << whole;
    QTest::addRow("no end code, runs past its picture")
        << gifOfCodes(size, growingRuns(70)) << qint64(2016) << whole;
    // A pixel a code, a clear before each: as the plainest encoder writes.
    QList<int> plain;
    // 32 pixels, each one code of value 0 to 3, a clear before each.
    for (int pixel = 0; pixel < 8 * 4; ++pixel)
        plain += QList<int> {4, pixel % 4};
    const QByteArray pattern = gifOfCodes(QSize(8, 4), plain + QList<int> {5});
    QTest::addRow("a pixel a code") << pattern << qint64(32) << pattern;
}

// The codes of a GIF's picture are counted as its decoder draws them; those
// that draw past the picture are cut, and what is decoded is the picture
// they drew. An SVG that embeds such a GIF, which Qt decodes whole, is
// refused.
void tst_ImageHeader::gifCodesBounded()
{
    QFETCH(QByteArray, file);
    QFETCH(qint64, pixels);
    QFETCH(QByteArray, drawn);
    using namespace HostileImages;
    // A row is cut exactly when the file differs from what it draws.
    const bool cut = file != drawn;
    // The count stops at the picture's 2016 pixels, however far the runs go.
    QCOMPARE(GifData::read(file, ImageHeader::kMaxPixels).pixels, pixels);
    QCOMPARE(GifData::withinBound(file, ImageHeader::kMaxPixels) != file, cut);
    const QImage decoded = ImageDecode::decode(file);
    QVERIFY(!decoded.isNull());
    QCOMPARE(decoded, QImage::fromData(drawn));
    // Embedded in an SVG, only an uncut GIF passes.
    QCOMPARE(SvgCheck::drawingCost(svgWithImage(dataUri("image/gif", file))).has_value(), !cut);
}

void tst_ImageHeader::pngDataBounded_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("refused");
    using HostileImages::pngOfRows;
    const QSize size(37, 23);
    // The most bytes a PNG's data may inflate to past what its rows need.
    const qint64 most = PngData::kMostSurplus;
    QTest::addRow("as libpng writes it")
        << TestSupport::encodedImage(picture(QSize(20, 10)), "PNG") << false;
    QTest::addRow("its rows") << pngOfRows(size, false, 0) << false;
    QTest::addRow("its rows, interlaced") << pngOfRows(size, true, 0) << false;
    QTest::addRow("its rows in 50 chunks") << pngOfRows(size, false, 0, 50) << false;
    QTest::addRow("a surplus at the bound") << pngOfRows(size, false, most) << false;
    QTest::addRow("a surplus at the bound, interlaced") << pngOfRows(size, true, most) << false;
    QTest::addRow("a surplus one past the bound") << pngOfRows(size, false, most + 1) << true;
    QTest::addRow("a surplus one past the bound, interlaced")
        << pngOfRows(size, true, most + 1) << true;
    // Each of the 500 chunks holds far less than the bound, yet together they hold 64 times it:
    // the bound is on the sum.
    QTest::addRow("a surplus in 500 chunks, adding up past the bound")
        << pngOfRows(size, false, 64 * most, 500) << true;
}

// What a PNG's data inflates to past its rows is bounded before libpng,
// which inflates all of it, sees the file; within the bound it decodes as
// Qt decodes it. An SVG that embeds a PNG past the bound is refused too.
void tst_ImageHeader::pngDataBounded()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, refused);
    using namespace HostileImages;
    // withinRows holds exactly for the rows not refused.
    QCOMPARE(PngData::withinRows(file), !refused);
    const QImage decoded = ImageDecode::decode(file);
    QCOMPARE(decoded.isNull(), refused);
    if (!refused)
        QCOMPARE(decoded, QImage::fromData(file));
    QCOMPARE(SvgCheck::drawingCost(svgWithImage(dataUri("image/png", file))).has_value(), !refused);
}

void tst_ImageHeader::signatures_data()
{
    using Format = ImageHeader::Format;
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<Format>("format");
    QTest::addRow("PNG") << QByteArray("\x89PNG\r\n\x1a\n") << Format::Png;
    QTest::addRow("JPEG") << QByteArray("\xff\xd8\xff\xe0") << Format::Jpeg;
    QTest::addRow("GIF 87a") << QByteArray("GIF87a") << Format::Gif;
    QTest::addRow("GIF 89a") << QByteArray("GIF89a") << Format::Gif;
    QTest::addRow("WebP") << QByteArray::fromHex("5249464600000000574542505650382020")
                          << Format::WebP;
    // A RIFF file of another kind is no format.
    QTest::addRow("RIFF, not WebP")
        << QByteArray::fromHex("524946460000000057415645") << Format::None;
    QTest::addRow("BMP") << QByteArray("BM") << Format::Bmp;
    // A byte-order mark and blanks may come before the root.
    QTest::addRow("markup after a mark and blanks")
        << QByteArray("\xef\xbb\xbf \n<svg") << Format::Svg;
    QTest::addRow("PNG, cut") << QByteArray("\x89PN") << Format::None;
    QTest::addRow("text") << QByteArray("Chapter one") << Format::None;
    QTest::addRow("empty") << QByteArray() << Format::None;
}

// The one place the signatures are known: each as Qt's readers find it.
void tst_ImageHeader::signatures()
{
    QFETCH(QByteArray, start);
    QFETCH(ImageHeader::Format, format);
    QCOMPARE(ImageHeader::formatOf(start), format);
    // Every format but None and Svg is raster.
    QCOMPARE(ImageHeader::isRaster(format),
        format != ImageHeader::Format::None && format != ImageHeader::Format::Svg);
    // Qt's own format detection on the same bytes must give this format's name, so the two tables
    // agree.
    if (format != ImageHeader::Format::None) {
        QBuffer buffer(&start);
        buffer.open(QIODevice::ReadOnly);
        QCOMPARE(QImageReader::imageFormat(&buffer), ImageHeader::qtName(format));
    }
}

void tst_ImageHeader::resolverReadsOnlyTheHeader_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QSizeF>("size");
    // The most bytes into the entry the resolver may ask for.
    QTest::addColumn<qint64>("farthest");
    QTest::addRow("PNG, a 60 MB private chunk after its header") << CostlyRows::pngWithPrivateChunk(
        QSize(64, 48), 60000000) << QSizeF(64, 48) << qint64(16 * 1024);
    QTest::addRow("SVG of 400 000 path commands")
        << CostlyRows::svgOfPathCommands(400000) << QSizeF(800, 600) << qint64(16 * 1024);
    QTest::addRow("JPEG, 300 kB of metadata before its frame")
        << jpegWithMetadata(QSize(50, 70), 300000) << QSizeF(50, 70) << qint64(4 * 1024 * 1024);
    QTest::addRow("JPEG, 5 MB of metadata before its frame")
        << jpegWithMetadata(QSize(50, 70), 5000000) << QSizeF(50, 70) << qint64(32 * 1024 * 1024);
    // Past the largest header read, the frame is never reached: no size, and reading stops there.
    QTest::addRow("JPEG, 40 MB of metadata: no size, and no more read")
        << jpegWithMetadata(QSize(50, 70), 40000000) << QSizeF(-1, -1) << qint64(32 * 1024 * 1024);
    QTest::addRow("SVG over 16 KiB sized by its drawing: read whole") << svg("",
        "<!--" + QByteArray(40000, 'c') + "-->\n") << QSizeF(30, 40) << qint64(SvgCheck::kMaxBytes);
    QTest::addRow("SVG, a root of 300 000 attributes")
        << HostileImages::svgOfRootAttributes(300000) << QSizeF(-1, -1) << qint64(64 * 1024 * 1024);
}

// The resolver asks its book for the first bytes of the entry, and more only
// while the header runs on; never for the whole entry.
void tst_ImageHeader::resolverReadsOnlyTheHeader()
{
    QFETCH(QByteArray, file);
    QFETCH(QSizeF, size);
    QFETCH(qint64, farthest);
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("book.epub"));
    // Deflated, so every partial read must inflate from the entry's start.
    QVERIFY(ZipFixture::write(
        book, {{QStringLiteral("images/picture"), file}}, ZipFixture::Method::Deflated));
    QList<qint64> limits;
    // A new PrefixLog for each book path, all writing to one list.
    BookImageResolver resolver(
        [&limits](const QString &) { return std::make_unique<PrefixLog>(limits); }, nullptr);
    const QString url
        = ImageUrl::build(QStringLiteral("epub"), QStringLiteral("images/picture"), book);
    // An unsized picture comes back as (-1, -1).
    QCOMPARE(resolver.imageSize(url), size);
    QVERIFY(!limits.isEmpty());
    QVERIFY2(!limits.contains(-1), "the whole entry was read");
    QVERIFY2(*std::max_element(limits.cbegin(), limits.cend()) <= farthest,
        qPrintable(QStringLiteral("read %1 bytes in").arg(limits.constLast())));
    // Asked again: the size is known, nothing is read.
    const qsizetype reads = limits.size();
    QCOMPARE(resolver.imageSize(url), size);
    // The size is cached: no read is made the second time.
    QCOMPARE(limits.size(), reads);
}

// Layout asks for a size while painting reads another picture whole: the
// size comes while that read still runs.
void tst_ImageHeader::sizeDoesNotWaitForAWholeRead()
{
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("book.epub"));
    QVERIFY(ZipFixture::write(book,
        {{QStringLiteral("a.png"), TestSupport::encodedImage(picture(QSize(30, 20)))},
            {QStringLiteral("b.png"), TestSupport::encodedImage(picture(QSize(40, 10)))}},
        ZipFixture::Method::Deflated));
    QSemaphore started;
    QSemaphore release;
    BookImageResolver resolver(
        [&](const QString &) { return std::make_unique<HeldWholeReads>(started, release); },
        nullptr);
    const auto url = [&book](const char *entry) {
        return ImageUrl::build(QStringLiteral("epub"), QLatin1String(entry), book);
    };
    QFuture<QImage> painting
        = QtConcurrent::run([&] { return resolver.resolveImage(url("a.png")); });
    // Blocks until painting is held inside its whole read of a.png.
    started.acquire();
    // b.png is sized while that read still holds, so sizing does not wait for it.
    QCOMPARE(resolver.imageSize(url("b.png")), QSizeF(40, 10));
    QVERIFY(!painting.isFinished());
    // Lets the held read finish, so painting can end.
    release.release();
    QCOMPARE(painting.result().size(), QSize(30, 20));
}

// One open sizes many pages with one allowance: past it, the pages left are
// unsized, however each would have fitted alone.
void tst_ImageHeader::sizingAllowanceSharedByEntries()
{
    const QByteArray drawing = svg("", "<!--" + QByteArray(40000, 'c') + "-->\n");
    const auto readOf = [](const QByteArray &file) {
        // Hands a prefix of the file, Complete once the limit reaches its end.
        return [file](qint64 limit) {
            return EntryRead {file.left(limit),
                limit >= file.size() ? EntryRead::Complete : EntryRead::Truncated};
        };
    };
    SizingAllowance allowance;
    allowance.drawingBytes = 100000;
    // Each drawing is read whole at about 40 kB; two fit 100000 bytes, and the third would pass
    // it.
    const QList<QSize> drawings {{30, 40}, {30, 40}, {-1, -1}};
    for (const QSize &size : drawings)
        QCOMPARE(entryImageSize(readOf(drawing), &allowance), size);
    // The pictures sized by their first bytes still are.
    const QByteArray png = TestSupport::encodedImage(picture(QSize(7, 3)));
    // A PNG is sized from its first bytes, so the spent drawing allowance does not touch it.
    QCOMPARE(entryImageSize(readOf(png), &allowance), QSize(7, 3));

    allowance.headerBytes = 200000;
    const QByteArray jpeg = jpegWithMetadata(QSize(50, 70), 300000);
    // 200000 header bytes stop short of the frame past 300 kB; with no allowance the same JPEG is
    // sized.
    QCOMPARE(entryImageSize(readOf(jpeg), &allowance), QSize(-1, -1));
    QCOMPARE(entryImageSize(readOf(jpeg)), QSize(50, 70));
}

QTEST_MAIN(tst_ImageHeader)
#include "tst_imageheader.moc"
