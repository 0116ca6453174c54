// Image sizes read from the first bytes of a file, set against Qt's image
// readers on the whole file; and the resolver reading no more of a book's
// entry than the header needs.

#include "BookImageResolver.h"
#include "CostlyRows.h"
#include "ImageHeader.h"
#include "ImageUrl.h"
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
    QByteArray bytes = file;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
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
    for (int left = metadata; left > 0;) {
        const int body = std::min(left, 65533);
        segments += QByteArray("\xff\xef") + char((body + 2) >> 8) + char((body + 2) & 0xff)
            + QByteArray(body, 'm');
        left -= body;
    }
    return jpeg.insert(2, segments);
}

QByteArray svg(const QByteArray &rootAttributes, const QByteArray &before = {})
{
    return "<?xml version=\"1.0\"?>\n" + before + "<svg xmlns=\"http://www.w3.org/2000/svg\" "
        + rootAttributes + "><rect x=\"1\" y=\"2\" width=\"30\" height=\"40\"/></svg>\n";
}

// The PNG with a chunk of `type` put before its header.
QByteArray withChunkFirst(QByteArray png, const QByteArray &type, const QByteArray &data)
{
    const QByteArray body = type + data;
    return png.insert(8,
        CostlyRows::detail::bigEndian(quint32(data.size())) + body
            + CostlyRows::detail::bigEndian(CostlyRows::detail::crc32(body)));
}

QByteArray withPngHeaderByte(QByteArray png, int at, char value)
{
    png[at] = value;
    return png;
}

// Reads as the resolver does: a little first, more while the header asks.
Reading readGrowing(const QByteArray &file, qint64 first)
{
    for (qint64 limit = first;; limit = std::max(limit * 16, qint64(1))) {
        const bool whole = limit >= file.size();
        const Reading reading = ImageHeader::read(file.left(limit), whole);
        if (reading.status != Reading::NeedMore)
            return reading;
        if (whole)
            return {};
        limit = std::max(limit, reading.needed);
    }
}

// A zip source that tells how far into each entry it was asked to read.
class PrefixLog : public ZipByteSource
{
public:
    explicit PrefixLog(QList<qint64> &limits) : m_limits(limits) { }
    QByteArray readEntry(const QString &name) const override
    {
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
        if (limit >= IByteSource::kMaxReadBytes) {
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
    void svgSizedByWhatItDrawsHasNoSize();
    void resolverReadsOnlyTheHeader_data();
    void resolverReadsOnlyTheHeader();
    void sizeDoesNotWaitForAWholeRead();
};

void tst_ImageHeader::sizeAsQtReadsIt_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addRow("PNG, RGB") << TestSupport::encodedImage(picture(QSize(31, 17)));
    QTest::addRow("PNG, grey") << TestSupport::encodedImage(
        picture(QSize(40, 9)).convertToFormat(QImage::Format_Grayscale8));
    QTest::addRow("PNG, indexed") << TestSupport::encodedImage(
        picture(QSize(12, 70)).convertToFormat(QImage::Format_Indexed8));
    QTest::addRow("PNG, a 3 MB private chunk after its header")
        << CostlyRows::pngWithPrivateChunk(QSize(64, 48), 3000000);
    QTest::addRow("JPEG") << TestSupport::encodedImage(picture(QSize(123, 45)), "JPEG");
    QTest::addRow("JPEG, progressive") << jpegWithMetadata(QSize(80, 60), 0, true);
    QTest::addRow("JPEG, 300 kB of metadata before its frame")
        << jpegWithMetadata(QSize(50, 70), 300000);
    QTest::addRow("BMP") << TestSupport::encodedImage(picture(QSize(21, 13)), "BMP");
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
    QTest::addRow("SVG, after a long comment")
        << svg("width=\"64\" height=\"32\"", "<!--" + QByteArray(40000, 'c') + "-->\n");
    QTest::addRow("SVG, a huge path") << CostlyRows::svgOfPathCommands(20000);
}

// The size Qt's reader gives of the whole file, from its start: at once
// from the whole file, and from a first few bytes grown as the header asks.
void tst_ImageHeader::sizeAsQtReadsIt()
{
    QFETCH(QByteArray, file);
    const QSize expected = qtSize(file);
    QVERIFY(expected.isValid());
    const Reading whole = ImageHeader::read(file, true);
    QCOMPARE(whole.status, Reading::Sized);
    QCOMPARE(whole.size, expected);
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
    QTest::addRow("PNG, cut in its header") << png.left(20);
    QTest::addRow("JPEG, cut before its frame") << jpegWithMetadata(QSize(10, 10), 5000).left(3000);
    QTest::addRow("JPEG, no frame before its end") << QByteArray("\xff\xd8\xff\xd9", 4);
    QTest::addRow("SVG, another root") << QByteArray("<?xml version=\"1.0\"?><html/>");
    QTest::addRow("SVG, cut in its root") << svg("width=\"300\" height=\"200\"").left(60);
    QTest::addRow("not an image") << QByteArray("plain words, no picture at all");
}

// A file Qt's reader cannot size whole has no size here either.
void tst_ImageHeader::refusedAsQtRefusesIt()
{
    QFETCH(QByteArray, file);
    QVERIFY(!qtSize(file).isValid() || qtSize(file).isEmpty());
    QCOMPARE(ImageHeader::read(file, true).status, Reading::Unsized);
}

// Qt sizes such a drawing by the bounds of all it draws: a whole parse,
// which the header reading does not do.
void tst_ImageHeader::svgSizedByWhatItDrawsHasNoSize()
{
    QCOMPARE(ImageHeader::read(svg(""), true).status, Reading::Unsized);
    QCOMPARE(ImageHeader::read(svg("width=\"50%\" height=\"50%\""), true).status, Reading::Unsized);
}

void tst_ImageHeader::resolverReadsOnlyTheHeader_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QSizeF>("size");
    QTest::addColumn<qint64>("farthest");
    QTest::addRow("PNG, a 60 MB private chunk after its header") << CostlyRows::pngWithPrivateChunk(
        QSize(64, 48), 60000000) << QSizeF(64, 48) << qint64(16 * 1024);
    QTest::addRow("SVG of 400 000 path commands")
        << CostlyRows::svgOfPathCommands(400000) << QSizeF(800, 600) << qint64(16 * 1024);
    QTest::addRow("JPEG, 300 kB of metadata before its frame")
        << jpegWithMetadata(QSize(50, 70), 300000) << QSizeF(50, 70) << qint64(4 * 1024 * 1024);
    QTest::addRow("JPEG, 5 MB of metadata: no size, and no more read")
        << jpegWithMetadata(QSize(50, 70), 5000000) << QSizeF(-1, -1) << qint64(4 * 1024 * 1024);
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
    QVERIFY(ZipFixture::write(
        book, {{QStringLiteral("images/picture"), file}}, ZipFixture::Method::Deflated));
    QList<qint64> limits;
    BookImageResolver resolver(
        [&limits](const QString &) { return std::make_unique<PrefixLog>(limits); }, nullptr);
    const QString url
        = ImageUrl::build(QStringLiteral("epub"), QStringLiteral("images/picture"), book);
    QCOMPARE(resolver.imageSize(url), size);
    QVERIFY(!limits.isEmpty());
    QVERIFY2(!limits.contains(-1), "the whole entry was read");
    QVERIFY2(*std::max_element(limits.cbegin(), limits.cend()) <= farthest,
        qPrintable(QStringLiteral("read %1 bytes in").arg(limits.constLast())));
    // Asked again: the size is known, nothing is read.
    const qsizetype reads = limits.size();
    QCOMPARE(resolver.imageSize(url), size);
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
    started.acquire();
    QCOMPARE(resolver.imageSize(url("b.png")), QSizeF(40, 10));
    QVERIFY(!painting.isFinished());
    release.release();
    QCOMPARE(painting.result().size(), QSize(30, 20));
}

QTEST_MAIN(tst_ImageHeader)
#include "tst_imageheader.moc"
