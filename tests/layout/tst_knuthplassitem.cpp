/*
 * Paints KnuthPlassItem into transparent QImages and checks the result by pixel counts, probes and
 * whole-image comparisons: property defaults and change signals, contrast and text colour choice,
 * text decorations, boxes, rules, image outlines and image fetches, margins, clipping, and exact
 * agreement with QPainter::drawText. The helpers in the anonymous namespace build small
 * ChunkLayouts, render the item and count pixels. Three IBookImageResolver stubs decide when an
 * image exists and when a fetch may return. The resolver is set through a static setter and
 * fetches go through PaintImageCache::instance(), so both are shared by every test. For that
 * reason cleanup drains all pools and clears the resolver after each test.
 */
#include "BrokenLines.h"
#include "ChunkLayoutEngine.h"
#include "IBookImageResolver.h"
#include "KnuthPlassItem.h"
#include "PaintImageCache.h"
#include "Patience.h"

#include <QAtomicInt>
#include <QMutex>
#include <QPainter>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <cmath>

namespace {

// These colours are the defaults that defaults() expects from the item. kNone has every channel at
// zero, which is what an untouched pixel of a transparent-filled image reads as through
// pixelColor().rgba().
const QColor kText(0xc4, 0xc8, 0xd8);
const QColor kLink(0x57, 0x85, 0xc1);
const QColor kDim(0x71, 0x73, 0x8c);
const QColor kSurface(0x19, 0x1d, 0x35);
const QColor kNone(0, 0, 0, 0);

// The 40-pixel size sets the expected decoration rows in textDecorationLines: 0.35 * 40 = 14 and
// 0.85 * 40 = 34.
QFont bigFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(40);
    return font;
}

// A line holding one run of big, solid glyphs, so that many pixels get the
// full text colour.
PositionedLine lineOf(double y, const QColor &colour = QColor())
{
    // The run spans x 10..160 and the line spans 10..290. The baseline sits 50 below the top, so
    // lineOf(0) has its baseline at 50. The default invalid colour is the "none" case of the
    // textColour rows.
    PositionedWordRun run;
    run.text = QStringLiteral("MMM");
    run.rect = QRectF(10, y, 150, 60);
    run.baseline = y + 50;
    run.font = bigFont();
    run.color = colour;
    PositionedLine line;
    line.rect = QRectF(10, y, 280, 60);
    line.baseline = run.baseline;
    line.runs = {run};
    return line;
}

QVariant variantOf(const ChunkLayout &layout)
{
    return QVariant::fromValue(layout);
}

// The item 200 x 100, showing one image at (40, 20), 100 x 50.
void showImage(KnuthPlassItem &item, const QString &url)
{
    // The outline probes and the interior areas used by the image tests come from these edges: x =
    // 40 and 140, y = 20 and 70.
    ChunkLayout layout;
    layout.images = {PositionedImage {url, QRectF(40, 20, 100, 50)}};
    item.setSize(QSizeF(200, 100));
    item.setLayout(variantOf(layout));
}

// Fills with transparent first, so any pixel with nonzero alpha afterwards was drawn by the item.
// The clip is applied only when setClip is true, and clip() passes !clip.isNull(), so its
// null-rect row paints unclipped.
QImage render(
    KnuthPlassItem &item, const QSize &size, const QRect &clip = QRect(), bool setClip = false)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    if (setClip)
        painter.setClipRect(clip);
    item.paint(&painter);
    return image;
}

// Checks RGB only, within a per-channel tolerance, and ignores alpha. Antialiased edges of lines
// and outlines seldom hit an exact colour; for example, near(QColor(10, 10, 10), QColor(12, 9,
// 13), 3) holds.
bool near(const QColor &a, const QColor &b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}

// Opaque pixels of exactly this colour inside area.
int countColour(const QImage &image, const QRect &area, const QColor &colour)
{
    // The match is against colour.rgb(), whose alpha is 255, so only fully opaque pixels of
    // exactly that RGB count and blended glyph edges do not. The area is first cut to the image,
    // so an area reaching past its edge is never read out of range.
    int count = 0;
    const QRect bounded = area & image.rect();
    for (int y = bounded.top(); y <= bounded.bottom(); ++y)
        for (int x = bounded.left(); x <= bounded.right(); ++x)
            if (image.pixel(x, y) == colour.rgb())
                ++count;
    return count;
}

// Counts any nonzero alpha, so faint antialiasing also counts. On an image filled with
// transparent, this gives the number of pixels the item touched inside area.
int countPainted(const QImage &image, const QRect &area)
{
    int count = 0;
    const QRect bounded = area & image.rect();
    for (int y = bounded.top(); y <= bounded.bottom(); ++y)
        for (int x = bounded.left(); x <= bounded.right(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                ++count;
    return count;
}

QImage solidImage(const QColor &colour)
{
    // The image tests find red over the whole inner 98 x 48 of a 100 x 50 image rect, so this 10 x
    // 10 source is expected to be stretched to fill it.
    QImage image(10, 10, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Returns the same image for every URL and reports that image's size. Built with a null QImage, it
// is a resolver that has no image. calls is atomic because the cache may call resolveImage from
// its fetch pool.
class FixedResolver : public IBookImageResolver
{
public:
    explicit FixedResolver(QImage image) : m_image(std::move(image)) { }
    QImage resolveImage(const QString &) override
    {
        calls.ref();
        return m_image;
    }
    QSizeF imageSize(const QString &) override { return m_image.size(); }

    // Counts every resolveImage call. missingImageOutline expects 1 after two paints, and
    // fetchQueuedForAReplacedResolverNeverCallsIt expects 0 for the replaced resolver.
    QAtomicInt calls;

private:
    QImage m_image;
};

// Has no image until it arrives, and says so, as a web picture would.
class ArrivingResolver : public IBookImageResolver
{
public:
    // Returns a null image until arrive() has run. The mutex guards m_image, because arrive()
    // writes it on the test thread while this may run on a fetch thread.
    QImage resolveImage(const QString &) override
    {
        calls.ref();
        QMutexLocker locker(&m_mutex);
        return m_image;
    }
    // Reports a negative size for every URL. Together with the notifier, this is how the class
    // says it has nothing yet.
    QSizeF imageSize(const QString &) override { return QSizeF(-1, -1); }
    // Giving the cache a notifier lets it hear imageArrived and ask again;
    // missingImageAskedAgainOnArrival depends on this.
    ImageArrivalNotifier *arrivalNotifier() override { return &m_notifier; }

    // The image is stored, and the lock released, before the signal is emitted. A listener that
    // resolves again straight away therefore finds red and does not wait on m_mutex.
    void arrive(const QString &url)
    {
        {
            QMutexLocker locker(&m_mutex);
            m_image = solidImage(Qt::red);
        }
        emit m_notifier.imageArrived(url);
    }

    QAtomicInt calls;

private:
    QMutex m_mutex;
    QImage m_image;
    ImageArrivalNotifier m_notifier;
};

// Holds every resolveImage call until released, like a slow download.
class BlockingResolver : public IBookImageResolver
{
public:
    // Releasing entered lets the test wait until a fetch is inside the resolver, and gate then
    // holds the call until the test releases it. left counts each return, whether the gate opened
    // (red image) or the wait timed out (null image).
    QImage resolveImage(const QString &) override
    {
        entered.release();
        // Bounded, so a broken test fails instead of hanging.
        const bool opened = gate.tryAcquire(1, TestSupport::kPatienceMs);
        left.ref();
        return opened ? solidImage(Qt::red) : QImage();
    }
    // Unlike ArrivingResolver, it reports a definite size even while its calls are held.
    QSizeF imageSize(const QString &) override { return QSizeF(10, 10); }

    // Gets one release per call on entry. Tests acquire from it to know a fetch started, and read
    // available() to see whether another began.
    QSemaphore entered;
    // Each release lets exactly one held call return the red image.
    QSemaphore gate;
    QAtomicInt left; // calls that have returned
};

} // namespace

// Qt Test class: each private slot is a test, each _data slot supplies that test's rows, and
// cleanup() runs after every test.
class TestKnuthPlassItem : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void defaults();
    void settersSignalOnlyOnChange_data();
    void settersSignalOnlyOnChange();
    void setLayoutConvertsAndSignalsEveryTime();

    void contrast_data();
    void contrast();

    void textColour_data();
    void textColour();
    void textDecorationLines();
    void underlinedFontDrawsOneLine();
    void decorations_data();
    void decorations();
    void rules_data();
    void rules();

    void missingImageOutline_data();
    void missingImageOutline();
    void imageArrivesWithoutBlockingPaint();
    void missingImageAskedAgainOnArrival();
    void replacingTheResolverDoesNotWaitForItsCalls();
    void fetchQueuedForAReplacedResolverNeverCallsIt();

    void drawsWhatDrawTextDraws_data();
    void drawsWhatDrawTextDraws();
    void layoutReplacedBetweenPaints();

    void marginShiftsEverythingSideways();
    void nothingDrawnOutsideItem();
    void clip_data();
    void clip();

    void keptBreaksPaintAsPlacedLines_data();
    void keptBreaksPaintAsPlacedLines();
};

// Waits for the global thread pool and the item's aheadPool, clears the shared resolver, then
// waits for the cache's fetches. The resolvers installed by these tests are locals, so none may
// stay installed or be reached once its test ends.
void TestKnuthPlassItem::cleanup()
{
    QThreadPool::globalInstance()->waitForDone();
    KnuthPlassItem::aheadPool()->waitForDone();
    KnuthPlassItem::setImageResolver(nullptr);
    // No fetch of this test reaches the next one.
    PaintImageCache::instance().waitForFetches();
}

void TestKnuthPlassItem::defaults()
{
    // An item before any setLayout has an invalid layout variant and zero implicit height. Book
    // colours are off, antialiasing is on, and ItemHasContents is set, without which Qt Quick does
    // not draw the item.
    KnuthPlassItem item;
    QVERIFY(!item.layout().isValid());
    QCOMPARE(item.textColor(), kText);
    QCOMPARE(item.linkColor(), kLink);
    QCOMPARE(item.dimColor(), kDim);
    QCOMPARE(item.surfaceColor(), kSurface);
    QCOMPARE(item.useBookColours(), false);
    QCOMPARE(item.horizontalMargin(), 0.0);
    QVERIFY(item.antialiasing());
    QVERIFY(item.flags() & QQuickItem::ItemHasContents);
    QCOMPARE(item.implicitHeight(), 0.0);
}

void TestKnuthPlassItem::settersSignalOnlyOnChange_data()
{
    // Each row names a Q_PROPERTY, a value that differs from its default, and its notify signal as
    // a SIGNAL() string; all four colour properties share colorsChanged. surfaceColor is set to an
    // invalid QColor, which still differs from the default kSurface.
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("newValue");
    QTest::addColumn<QByteArray>("signal");

    const QByteArray colours = SIGNAL(colorsChanged());
    QTest::addRow("textColor") << QByteArray("textColor") << QVariant(QColor(Qt::red)) << colours;
    QTest::addRow("linkColor") << QByteArray("linkColor") << QVariant(QColor(Qt::red)) << colours;
    QTest::addRow("dimColor") << QByteArray("dimColor") << QVariant(QColor(Qt::red)) << colours;
    QTest::addRow("surfaceColor") << QByteArray("surfaceColor") << QVariant(QColor()) << colours;
    QTest::addRow("useBookColours") << QByteArray("useBookColours") << QVariant(true)
                                    << QByteArray(SIGNAL(useBookColoursChanged()));
    QTest::addRow("horizontalMargin") << QByteArray("horizontalMargin") << QVariant(40.0)
                                      << QByteArray(SIGNAL(horizontalMarginChanged()));
}

// Goes through QObject::property and setProperty, so each named property must be writable;
// otherwise setProperty returns false and the QVERIFY fails.
void TestKnuthPlassItem::settersSignalOnlyOnChange()
{
    QFETCH(QByteArray, property);
    QFETCH(QVariant, newValue);
    QFETCH(QByteArray, signal);

    KnuthPlassItem item;
    QSignalSpy spy(&item, signal.constData());
    const QVariant initial = item.property(property.constData());

    // Writing back the value the property already has must not emit.
    QVERIFY(item.setProperty(property.constData(), initial));
    QCOMPARE(spy.count(), 0);
    QVERIFY(item.setProperty(property.constData(), newValue));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(item.property(property.constData()), newValue);
    // A second identical write leaves the count at 1, so only real changes signal.
    QVERIFY(item.setProperty(property.constData(), newValue));
    QCOMPARE(spy.count(), 1);
}

// Unlike the plain setters, setLayout emits even when the layout is equal, and implicitHeight
// always follows the layout's height.
void TestKnuthPlassItem::setLayoutConvertsAndSignalsEveryTime()
{
    KnuthPlassItem item;
    QSignalSpy spy(&item, &KnuthPlassItem::layoutChanged);

    ChunkLayout layout;
    layout.lines = {lineOf(0)};
    layout.height = 123.5;
    layout.width = 300;
    item.setLayout(variantOf(layout));
    item.setLayout(variantOf(layout));
    // Two identical setLayout calls give two signals.
    QCOMPARE(spy.count(), 2);
    QCOMPARE(item.implicitHeight(), 123.5);
    QCOMPARE(item.chunkLayout(), layout);

    // The same lines with another height are another layout.
    ChunkLayout taller = layout;
    taller.height = 200;
    item.setLayout(variantOf(taller));
    QCOMPARE(item.implicitHeight(), 200.0);
    QCOMPARE(item.chunkLayout(), taller);
    item.setLayout(variantOf(layout));
    QCOMPARE(item.implicitHeight(), 123.5);
    // 4 = the two identical calls, the taller layout, and the return to the first one.
    QCOMPARE(spy.count(), 4);

    // Anything that is not a layout empties it, and still signals.
    item.setLayout(QVariant(QStringLiteral("not a layout")));
    QCOMPARE(spy.count(), 5);
    QCOMPARE(item.implicitHeight(), 0.0);
    QCOMPARE(item.chunkLayout(), ChunkLayout());
    // layout() hands back the variant exactly as given, while chunkLayout() holds the converted
    // result, here an empty ChunkLayout.
    QCOMPARE(item.layout(), QVariant(QStringLiteral("not a layout")));
    item.setSize(QSizeF(300, 100));
    // The empty layout paints nothing anywhere in the 300 x 100 area.
    QCOMPARE(countPainted(render(item, QSize(300, 100)), QRect(0, 0, 300, 100)), 0);
}

void TestKnuthPlassItem::contrast_data()
{
    // The first two rows show the ratio does not depend on argument order. The values fit the
    // relative-luminance formula (L1 + 0.05) / (L2 + 0.05) with the lighter colour on top: white
    // 1.0 over black 0.0 gives 1.05 / 0.05 = 21.
    QTest::addColumn<QColor>("a");
    QTest::addColumn<QColor>("b");
    QTest::addColumn<double>("ratio");

    QTest::addRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::addRow("white on black") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
    QTest::addRow("same colour") << kDim << kDim << 1.0;
    QTest::addRow("dark grey on surface") << QColor(0x33, 0x33, 0x33) << kSurface << 1.31;
    QTest::addRow("reading text on white") << kText << QColor(Qt::white) << 1.67;
    QTest::addRow("reading text on surface") << kText << kSurface << 9.93;
}

void TestKnuthPlassItem::contrast()
{
    QFETCH(QColor, a);
    QFETCH(QColor, b);
    QFETCH(double, ratio);
    // The ratio is rounded to hundredths before comparing, so the rows can state two decimals; for
    // example, 9.9312 becomes 993 / 100.0 = 9.93.
    QCOMPARE(qRound(KnuthPlassItem::contrastRatio(a, b) * 100) / 100.0, ratio);
    QCOMPARE(KnuthPlassItem::relativeLuminance(QColor(Qt::black)), 0.0);
    QCOMPARE(KnuthPlassItem::relativeLuminance(QColor(Qt::white)), 1.0);
}

void TestKnuthPlassItem::textColour_data()
{
    // Columns: whether book colours are on, the run's own colour, its background, the block's
    // background, and whether it is a link. Then come the surface colour, the colour that must
    // cover more than 100 pixels of the run, a colour that must not appear there, and the pixel
    // expected at (12, 12), above the glyphs.
    QTest::addColumn<bool>("bookColours");
    QTest::addColumn<QColor>("runColour");
    QTest::addColumn<QColor>("runBackground");
    QTest::addColumn<QColor>("blockBackground");
    QTest::addColumn<bool>("link");
    QTest::addColumn<QColor>("surface");
    QTest::addColumn<QColor>("expected");
    QTest::addColumn<QColor>("absent");
    QTest::addColumn<QColor>("behindText");

    const QColor none;
    const QColor yellow(Qt::yellow);
    const QColor white(Qt::white);
    const QColor black(Qt::black);
    const QColor grey(0x33, 0x33, 0x33);
    const QColor cream(0xff, 0xff, 0xe0);

    // With reader colours every book colour is ignored: text is kText and links are kLink.
    QTest::addRow("reader colours ignore the book's colour")
        << false << yellow << none << none << false << kSurface << kText << yellow << kNone;
    QTest::addRow("reader colours ignore the run background")
        << false << none << cream << none << false << kSurface << kText << black << kNone;
    QTest::addRow("link in reader colours")
        << false << none << none << none << true << kSurface << kLink << kText << kNone;
    // With book colours, a run colour that reads well on the surface is kept. Grey on kSurface,
    // whose ratio contrast_data gives as 1.31, is replaced by white.
    QTest::addRow("readable book colour kept")
        << true << yellow << none << none << false << kSurface << yellow << kText << kNone;
    QTest::addRow("faint book colour becomes white")
        << true << grey << none << none << false << kSurface << white << grey << kNone;
    // A white block background makes kText hard to read, so the text turns black even though the
    // run has no colour of its own.
    QTest::addRow("reading text on a white box becomes black")
        << true << none << none << white << false << kSurface << black << kText << kNone;
    QTest::addRow("reading text on the surface kept")
        << true << none << none << none << false << kSurface << kText << black << kNone;
    QTest::addRow("link without colour keeps the link colour")
        << true << none << none << none << true << kSurface << kLink << kText << kNone;
    // The cream run background is painted behind the text, shown at (12, 12). The colour is then
    // chosen against cream instead of the block's kSurface, which gives black.
    QTest::addRow("run background drawn and read against")
        << true << none << cream << kSurface << false << kSurface << black << kText << cream;
    QTest::addRow("transparent run background ignored")
        << true << none << QColor(255, 255, 255, 0) << none << false << kSurface << kText << black
        << kNone;
    // An invalid surface is read as kSurface, so grey again becomes white.
    QTest::addRow("invalid surface reads as the default")
        << true << grey << none << none << false << none << white << grey << kNone;
    // Against white, kText has a ratio of only 1.67 (see contrast_data), so black is used instead.
    QTest::addRow("light surface makes reading text black")
        << true << none << none << none << false << white << black << kText << kNone;
}

void TestKnuthPlassItem::textColour()
{
    QFETCH(bool, bookColours);
    QFETCH(QColor, runColour);
    QFETCH(QColor, runBackground);
    QFETCH(QColor, blockBackground);
    QFETCH(bool, link);
    QFETCH(QColor, surface);
    QFETCH(QColor, expected);
    QFETCH(QColor, absent);
    QFETCH(QColor, behindText);

    ChunkLayout layout;
    layout.lines = {lineOf(10, runColour)};
    // The reference points into layout's own line; it is changed before setLayout copies the
    // layout, and afterwards only its rect is read.
    PositionedWordRun &run = layout.lines[0].runs[0];
    run.background = runBackground;
    run.blockBackground = blockBackground;
    run.link = link;

    KnuthPlassItem item;
    item.setSize(QSizeF(300, 80));
    item.setLayout(variantOf(layout));
    item.setUseBookColours(bookColours);
    item.setSurfaceColor(surface);
    const QImage image = render(item, QSize(300, 80));

    const QRect runArea = run.rect.toRect();
    // Requiring more than 100 exact pixels means the solid insides of the big glyphs carry the
    // colour, not just a few antialiased edges.
    QVERIFY2(countColour(image, runArea, expected) > 100, qPrintable(expected.name()));
    QCOMPARE(countColour(image, runArea, absent), 0);
    // Above the glyphs only the run's own background shows.
    QCOMPARE(image.pixelColor(12, 12).rgba(), behindText.rgba());
}

void TestKnuthPlassItem::textDecorationLines()
{
    ChunkLayout layout;
    layout.lines = {lineOf(0), lineOf(60), lineOf(120)};
    layout.lines[0].runs[0].underline = true;
    layout.lines[1].runs[0].strikeOut = true;
    layout.lines[2].runs[0].overline = true;
    // Three dots leave x = 155 without glyphs, so a coloured pixel there can only come from the
    // decoration line, which spans the run's whole rect.
    for (PositionedLine &line : layout.lines)
        line.runs[0].text = QStringLiteral("...");

    KnuthPlassItem item;
    item.setSize(QSizeF(300, 180));
    item.setLayout(variantOf(layout));
    const QImage image = render(item, QSize(300, 180));

    // Each line runs across the whole word, also where no glyph is, at baseline + 2,
    // baseline - 0.35 * 40 and baseline - 0.85 * 40.
    const int rows[] = {50 + 2, 60 + 50 - 14, 120 + 50 - 34};
    // Worked rows: the line at y 0 has baseline 50, giving 52; at y 60 the baseline is 110, giving
    // 96; at y 120 it is 170, giving 136. x = 165 lies past the run's right edge at 160, where no
    // line may reach.
    for (int y : rows) {
        const QColor atEnd = image.pixelColor(155, y);
        QVERIFY2(atEnd.alpha() > 0 && near(atEnd, kText, 3), qPrintable(QString::number(y)));
        QCOMPARE(qAlpha(image.pixel(165, y)), 0);
    }
}

// Layout gives an underlined run an underlined font too; its line is drawn
// once, under the run, and not from the item's left edge.
void TestKnuthPlassItem::underlinedFontDrawsOneLine()
{
    // The run is moved to x 120..220 with its baseline at 50. The rows 48..56 around the underline
    // must stay empty left of x 115, while (215, 52), near the run's end, shows the line.
    ChunkLayout layout;
    layout.lines = {lineOf(0)};
    PositionedWordRun &run = layout.lines[0].runs[0];
    run.rect.moveLeft(120);
    run.rect.setWidth(100);
    run.underline = true;
    run.font.setUnderline(true);

    KnuthPlassItem item;
    item.setSize(QSizeF(300, 80));
    item.setLayout(variantOf(layout));
    const QImage image = render(item, QSize(300, 80));

    for (int y = 48; y <= 56; ++y) {
        for (int x = 0; x < 115; ++x)
            QVERIFY2(
                qAlpha(image.pixel(x, y)) == 0, qPrintable(QStringLiteral("%1, %2").arg(x).arg(y)));
    }
    QVERIFY(near(image.pixelColor(215, 52), kText, 3));
}

void TestKnuthPlassItem::decorations_data()
{
    // Under reader colours, the rows expect only a plain left bar (a left border alone, with no
    // colour) to be drawn, in kDim; colours, backgrounds and other sides all suppress it. Under
    // book colours, the background and borders are drawn, and a border with no colour falls back
    // to kDim.
    QTest::addColumn<bool>("bookColours");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("border");
    QTest::addColumn<QList<double>>("widths"); // left, top, bottom, right
    QTest::addColumn<QList<QColor>>("expected"); // left, top, bottom, right, inside

    const QColor none;
    const QColor red(Qt::red);
    const QColor yellow(Qt::yellow);
    const QList<double> all = {2, 2, 2, 2};
    const QList<double> leftBar = {3, 0, 0, 0};

    QTest::addRow("book box: background and four borders")
        << true << yellow << red << all << QList<QColor> {red, red, red, red, yellow};
    QTest::addRow("book box: border without colour is dim")
        << true << none << none << leftBar << QList<QColor> {kDim, kNone, kNone, kNone, kNone};
    QTest::addRow("book box: transparent background not drawn")
        << true << QColor(255, 255, 0, 0) << red << QList<double> {0, 2, 0, 0}
        << QList<QColor> {kNone, red, kNone, kNone, kNone};
    QTest::addRow("reader colours: plain left bar in dim")
        << false << yellow << none << leftBar << QList<QColor> {kDim, kNone, kNone, kNone, kNone};
    QTest::addRow("reader colours: coloured bar not drawn")
        << false << none << red << leftBar << QList<QColor> {kNone, kNone, kNone, kNone, kNone};
    QTest::addRow("reader colours: bar with a second side not drawn")
        << false << none << none << QList<double> {3, 1, 0, 0}
        << QList<QColor> {kNone, kNone, kNone, kNone, kNone};
    QTest::addRow("reader colours: box not drawn")
        << false << yellow << red << all << QList<QColor> {kNone, kNone, kNone, kNone, kNone};
}

void TestKnuthPlassItem::decorations()
{
    QFETCH(bool, bookColours);
    QFETCH(QColor, background);
    QFETCH(QColor, border);
    QFETCH(QList<double>, widths);
    QFETCH(QList<QColor>, expected);

    PositionedDecoration decoration;
    decoration.rect = QRectF(20, 10, 100, 60);
    decoration.background = background;
    decoration.borderColor = border;
    decoration.borderLeft = widths[0];
    decoration.borderTop = widths[1];
    decoration.borderBottom = widths[2];
    decoration.borderRight = widths[3];
    ChunkLayout layout;
    layout.decorations = {decoration};

    KnuthPlassItem item;
    item.setSize(QSizeF(200, 100));
    item.setUseBookColours(bookColours);
    item.setLayout(variantOf(layout));
    const QImage image = render(item, QSize(200, 100));

    // The box is (20, 10)-(120, 70). x 21 lies in the left border, y 11 in the top, y 68 in the
    // bottom and x 118 in the right, each covered by a width of 2 or 3; (70, 40) is the middle.
    const QPoint probes[] = {{21, 40}, {70, 11}, {70, 68}, {118, 40}, {70, 40}};
    // Comparing rgba includes alpha, so a kNone expectation means the pixel was not touched at
    // all.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(image.pixelColor(probes[i]).rgba(), expected[i].rgba());
    // Nothing outside the box.
    QCOMPARE(countPainted(image, QRect(0, 0, 200, 10)), 0);
    QCOMPARE(countPainted(image, QRect(120, 0, 80, 100)), 0);
}

void TestKnuthPlassItem::rules_data()
{
    QTest::addColumn<bool>("bookColours");
    QTest::addColumn<QColor>("ruleColour");
    QTest::addColumn<QColor>("expected");

    QTest::addRow("reader colours use dim") << false << QColor(Qt::red) << kDim;
    QTest::addRow("book colour") << true << QColor(Qt::red) << QColor(Qt::red);
    QTest::addRow("book rule without colour is dim") << true << QColor() << kDim;
}

void TestKnuthPlassItem::rules()
{
    QFETCH(bool, bookColours);
    QFETCH(QColor, ruleColour);
    QFETCH(QColor, expected);

    ChunkLayout layout;
    layout.rules = {PositionedRule {QRectF(10, 50, 180, 1), ruleColour}};
    KnuthPlassItem item;
    item.setSize(QSizeF(200, 100));
    item.setUseBookColours(bookColours);
    item.setLayout(variantOf(layout));
    const QImage image = render(item, QSize(200, 100));

    // All 180 pixels of the 1-pixel-high rule have exactly the expected colour, and the item
    // paints no other pixel, so the rule covers its rect with no blended edge.
    QCOMPARE(countColour(image, QRect(10, 50, 180, 1), expected), 180);
    QCOMPARE(countPainted(image, QRect(0, 0, 200, 100)), 180);
}

void TestKnuthPlassItem::missingImageOutline_data()
{
    QTest::addColumn<bool>("withResolver");
    QTest::addRow("no resolver installed") << false;
    QTest::addRow("resolver has no image") << true;
}

// Whether there is no resolver or one that returns a null image, both paints must show a kDim
// outline around the 100 x 50 rect and leave its inside empty.
void TestKnuthPlassItem::missingImageOutline()
{
    QFETCH(bool, withResolver);
    FixedResolver resolver {QImage()};
    if (withResolver)
        KnuthPlassItem::setImageResolver(&resolver);

    KnuthPlassItem item;
    showImage(item, QStringLiteral("image://epub/a.png?src=x"));

    for (int pass = 0; pass < 2; ++pass) {
        const QImage image = render(item, QSize(200, 100));
        for (const QPoint edge :
            {QPoint(40, 45), QPoint(90, 20), QPoint(140, 45), QPoint(90, 70)}) {
            const QColor pixel = image.pixelColor(edge);
            QVERIFY(pixel.alpha() > 0);
            QVERIFY(near(pixel, kDim, 3));
        }
        // The interior is checked two pixels in from each edge, clear of the outline's
        // antialiasing.
        QCOMPARE(countPainted(image, QRect(42, 22, 96, 46)), 0);
        // Waiting lets the first paint's fetch finish before the second paint, so the second paint
        // finds the miss already recorded.
        PaintImageCache::instance().waitForFetches();
    }
    // A missing image is remembered, not asked for at every paint.
    QCOMPARE(resolver.calls.loadRelaxed(), withResolver ? 1 : 0);
}

void TestKnuthPlassItem::imageArrivesWithoutBlockingPaint()
{
    BlockingResolver resolver;
    KnuthPlassItem::setImageResolver(&resolver);
    QSignalSpy ready(&PaintImageCache::instance(), &PaintImageCache::imageReady);

    const QString url = QStringLiteral("image://web/http://example.invalid/a.png");
    KnuthPlassItem item;
    showImage(item, url);

    // The resolver is stuck inside a fetch, yet painting goes on with the outline.
    QImage image = render(item, QSize(200, 100));
    // The fetch started by the first paint is now held at the gate, and the second render still
    // returns and draws the outline.
    QVERIFY(resolver.entered.tryAcquire(1, TestSupport::kPatienceMs));
    image = render(item, QSize(200, 100));
    QCOMPARE(countPainted(image, QRect(42, 22, 96, 46)), 0);
    QVERIFY(near(image.pixelColor(40, 45), kDim, 3));
    QCOMPARE(resolver.entered.available(), 0); // one fetch per image, not one per paint

    // Opening the gate lets the held call return red. The cache announces the URL through
    // imageReady, and the next paint draws the image.
    resolver.gate.release();
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, TestSupport::kPatienceMs);
    QCOMPARE(ready.at(0).at(0).toString(), url);
    image = render(item, QSize(200, 100));
    // 98 x 48 is the image rect minus a one-pixel border, so the red must fill the rect right up
    // to that border.
    QCOMPARE(countColour(image, QRect(41, 21, 98, 48), QColor(Qt::red)), 98 * 48);
}

void TestKnuthPlassItem::missingImageAskedAgainOnArrival()
{
    ArrivingResolver resolver;
    KnuthPlassItem::setImageResolver(&resolver);
    QSignalSpy ready(&PaintImageCache::instance(), &PaintImageCache::imageReady);
    const QString url = QStringLiteral("image://web/http://example.invalid/b.png");
    KnuthPlassItem item;
    showImage(item, url);

    // Two paints, each followed by a wait, cause only one resolve call: the null result is
    // remembered, not asked for again.
    render(item, QSize(200, 100));
    PaintImageCache::instance().waitForFetches();
    render(item, QSize(200, 100));
    PaintImageCache::instance().waitForFetches();
    QCOMPARE(resolver.calls.loadRelaxed(), 1);

    // arrive() emits imageArrived on the resolver's notifier. The cache must ask again, get red,
    // and announce it through imageReady before the next paint shows it.
    resolver.arrive(url);
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, TestSupport::kPatienceMs);
    QCOMPARE(ready.at(0).at(0).toString(), url);
    const QImage image = render(item, QSize(200, 100));
    QCOMPARE(countColour(image, QRect(41, 21, 98, 48), QColor(Qt::red)), 98 * 48);
}

void TestKnuthPlassItem::replacingTheResolverDoesNotWaitForItsCalls()
{
    BlockingResolver resolver;
    KnuthPlassItem::setImageResolver(&resolver);
    QSignalSpy ready(&PaintImageCache::instance(), &PaintImageCache::imageReady);
    KnuthPlassItem item;
    showImage(item, QStringLiteral("image://epub/a.png?src=x"));
    render(item, QSize(200, 100));
    QVERIFY(resolver.entered.tryAcquire(1, TestSupport::kPatienceMs));

    // A call stuck inside the resolver (a decode nothing stops) does not
    // hold the thread that replaces it.
    KnuthPlassItem::setImageResolver(nullptr);
    QCOMPARE(KnuthPlassItem::imageResolver(), nullptr);
    // left is still 0, so setImageResolver returned while a call into the old resolver was still
    // held.
    QCOMPARE(resolver.left.loadRelaxed(), 0);

    // The resolver lives until the fetches have ended; what the call gave
    // reaches nobody.
    resolver.gate.release();
    // Once released, the call completes (left becomes 1), but no imageReady follows, because its
    // resolver is no longer the installed one.
    PaintImageCache::instance().waitForFetches();
    QCOMPARE(resolver.left.loadRelaxed(), 1);
    QVERIFY(ready.isEmpty());
}

void TestKnuthPlassItem::fetchQueuedForAReplacedResolverNeverCallsIt()
{
    // One thread of the fetches' pool, held busy, so that the paint's fetch
    // stays queued.
    QThreadPool *pool = PaintImageCache::instance().fetchPool();
    // The previous limit is saved and restored at the end, because the cache's pool is shared by
    // every test.
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QSemaphore busy;
    // This task waits on busy, bounded by kPatienceMs, and so holds the pool's only thread.
    pool->start([&busy] { busy.tryAcquire(1, TestSupport::kPatienceMs); });

    FixedResolver old {solidImage(Qt::red)};
    KnuthPlassItem::setImageResolver(&old);
    KnuthPlassItem item;
    showImage(item, QStringLiteral("image://epub/a.png?src=x"));
    // The paint queues a fetch that cannot start while the single thread is held.
    render(item, QSize(200, 100));

    FixedResolver next {solidImage(Qt::blue)};
    // The resolver is replaced while the fetch is still queued. After the pool drains, old must
    // have no calls at all, so a queued fetch uses the resolver installed when it runs.
    KnuthPlassItem::setImageResolver(&next);
    busy.release();
    pool->waitForDone();
    pool->setMaxThreadCount(threads);
    QCOMPARE(old.calls.loadRelaxed(), 0);
}

void TestKnuthPlassItem::drawsWhatDrawTextDraws_data()
{
    // Each row changes one thing that affects how text is shaped or rasterised: style, spacing,
    // capitals, point versus pixel size, combining marks, two-way text, font fallback, the
    // painter's transform or direction, or the device's resolution.
    QTest::addColumn<QFont>("font");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QTransform>("transform");
    QTest::addColumn<Qt::LayoutDirection>("direction");
    QTest::addColumn<int>("dpi"); // 0: an image's default

    const auto fontOf = [](const QString &family, int size) {
        QFont font(family);
        font.setPixelSize(size);
        return font;
    };
    const QFont serif = fontOf(QStringLiteral("DejaVu Serif"), 16);
    QFont boldItalic = fontOf(QStringLiteral("DejaVu Sans"), 15);
    boldItalic.setBold(true);
    boldItalic.setItalic(true);
    QFont spaced = serif;
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 1.3);
    QFont smallCaps = serif;
    smallCaps.setCapitalization(QFont::SmallCaps);
    QFont pointSized(QStringLiteral("DejaVu Serif"));
    pointSized.setPointSizeF(11.5);
    const QString words = QStringLiteral("the quiet morning light ran across the wide screen");

    QTest::addRow("serif words") << serif << words << QTransform() << Qt::LayoutDirectionAuto << 0;
    QTest::addRow("kerning and ligatures") << serif << QStringLiteral("AVAST office Ty fluffy WAVE")
                                           << QTransform() << Qt::LayoutDirectionAuto << 0;
    QTest::addRow("bold italic") << boldItalic << words << QTransform() << Qt::LayoutDirectionAuto
                                 << 0;
    QTest::addRow("letter spacing")
        << spaced << words << QTransform() << Qt::LayoutDirectionAuto << 0;
    QTest::addRow("small capitals") << smallCaps << QStringLiteral("Quiet Morning Light")
                                    << QTransform() << Qt::LayoutDirectionAuto << 0;
    QTest::addRow("point size") << pointSized << words << QTransform() << Qt::LayoutDirectionAuto
                                << 0;
    QTest::addRow("combining marks")
        << serif << QStringLiteral("cafe\u0301 n\u0303o a\u0308a\u0308") << QTransform()
        << Qt::LayoutDirectionAuto << 0;
    QTest::addRow("right to left words") << serif
                                         << QStringLiteral("\u05e9\u05dc\u05d5\u05dd "
                                                           "\u05e2\u05d5\u05dc\u05dd ok")
                                         << QTransform() << Qt::LayoutDirectionAuto << 0;
    // Arabic is not in the serif face: the glyphs come from a fallback font.
    QTest::addRow("fallback font")
        << serif << QStringLiteral("word \u0645\u0631\u062d\u0628\u0627 mixed\u0645\u0631\u062d")
        << QTransform() << Qt::LayoutDirectionAuto << 0;
    QTest::addRow("fractional translation")
        << serif << words << QTransform::fromTranslate(0.37, 0.61) << Qt::LayoutDirectionAuto << 0;
    QTest::addRow("high density screen")
        << serif << words << QTransform::fromScale(2, 2) << Qt::LayoutDirectionAuto << 0;
    QTest::addRow("scaled by one and a half")
        << serif << words << QTransform::fromScale(1.5, 1.5) << Qt::LayoutDirectionAuto << 0;
    QTest::addRow("painter laid out right to left")
        << serif << QStringLiteral("ok, \u05e9\u05dc\u05d5\u05dd yes.") << QTransform()
        << Qt::RightToLeft << 0;
    QTest::addRow("device of another resolution")
        << pointSized << words << QTransform() << Qt::LayoutDirectionAuto << 144;
}

// Prepared glyphs paint exactly the pixels of one drawText per word run, at
// fractional positions, in link and text colours.
void TestKnuthPlassItem::drawsWhatDrawTextDraws()
{
    QFETCH(QFont, font);
    QFETCH(QString, text);
    QFETCH(QTransform, transform);
    QFETCH(Qt::LayoutDirection, direction);
    QFETCH(int, dpi);

    const QStringList words = text.split(QLatin1Char(' '));
    ChunkLayout layout;
    // Three rows, 27.7 high from y 3.3, each shifted right by 1.17 per row, so no run starts on a
    // whole pixel. Word 2 is raised 4.7 above the baseline, and every third word, staggered by
    // row, is a link.
    for (int row = 0; row < 3; ++row) {
        PositionedLine line;
        const double y = 3.3 + row * 27.7;
        line.rect = QRectF(0, y, 480, 27.7);
        line.baseline = y + 19.45;
        double x = 1.17 * row;
        for (qsizetype i = 0; i < words.size(); ++i) {
            PositionedWordRun run;
            run.text = words.at(i);
            run.font = font;
            // The width of 7.3 per character only sets where the next run starts. The reference
            // drawText uses just rect.x plus the margin and the baseline.
            run.rect = QRectF(x, y, 7.3 * run.text.size(), 27.7);
            run.baseline = line.baseline + (i == 2 ? -4.7 : 0.0); // a raised word
            run.link = (i + row) % 3 == 1;
            line.runs.append(run);
            x += run.rect.width() + 5.29;
        }
        layout.lines.append(line);
    }
    const double margin = 6.4;

    KnuthPlassItem item;
    item.setSize(QSizeF(500, 90));
    item.setHorizontalMargin(margin);
    item.setLayout(variantOf(layout));

    const QSize size(1000, 180);
    QImage painted(size, QImage::Format_ARGB32_Premultiplied);
    painted.fill(Qt::transparent);
    if (dpi > 0) {
        // Dots per inch to dots per metre: 144 / 0.0254 ≈ 5669.3, rounded to 5669.
        painted.setDotsPerMeterX(qRound(dpi / 0.0254));
        painted.setDotsPerMeterY(qRound(dpi / 0.0254));
    }
    // Copied before either image is painted, so both share size, format and resolution.
    QImage expected = painted;
    {
        QPainter painter(&painted);
        painter.setTransform(transform);
        painter.setLayoutDirection(direction);
        item.paint(&painter);
    }
    {
        QPainter painter(&expected);
        painter.setTransform(transform);
        painter.setLayoutDirection(direction);
        // The item's painter gets no hints here, so for the images to compare equal the item must
        // set these same hints itself.
        painter.setRenderHints(
            QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        for (const PositionedLine &line : layout.lines) {
            for (const PositionedWordRun &run : line.runs) {
                painter.setPen(run.link ? kLink : kText);
                painter.setFont(run.font);
                painter.drawText(QPointF(run.rect.x() + margin, run.baseline), run.text);
            }
        }
    }
    // This ensures two blank images cannot pass the comparison below.
    QVERIFY(countPainted(expected, expected.rect()) > 500);
    QCOMPARE(painted, expected);
}

// A new layout is drawn, not the glyphs of the old one.
void TestKnuthPlassItem::layoutReplacedBetweenPaints()
{
    ChunkLayout first;
    first.lines = {lineOf(10)};
    ChunkLayout second = first;
    second.lines[0].runs[0].text = QStringLiteral("...");

    KnuthPlassItem item;
    item.setSize(QSizeF(300, 80));
    item.setLayout(variantOf(first));
    const QImage before = render(item, QSize(300, 80));
    item.setLayout(variantOf(second));
    const QImage after = render(item, QSize(300, 80));

    // With the line at y 10, the baseline is at 60. Rows 20..49 hold the upper parts of the big
    // glyphs, while the dots stay near the baseline.
    const QRect glyphs(10, 20, 150, 30); // above the dots
    QVERIFY(countColour(before, glyphs, kText) > 100);
    QCOMPARE(countPainted(after, glyphs), 0);
    // The dots still appear in rows 50..69, so the second layout was actually painted, not just
    // cleared.
    QVERIFY(countColour(after, QRect(10, 50, 150, 20), kText) > 0);
}

void TestKnuthPlassItem::marginShiftsEverythingSideways()
{
    ChunkLayout layout;
    layout.lines = {lineOf(90)};
    // One of each kind of content: text, a rule, a left-bar decoration under reader colours, and
    // the outline of an image no resolver can supply.
    layout.rules = {PositionedRule {QRectF(10, 160, 180, 1), QColor()}};
    PositionedDecoration bar;
    bar.rect = QRectF(0, 0, 200, 80);
    bar.borderLeft = 3;
    layout.decorations = {bar};
    layout.images = {PositionedImage {QStringLiteral("missing"), QRectF(20, 20, 60, 40)}};

    KnuthPlassItem item;
    item.setSize(QSizeF(400, 200));
    item.setLayout(variantOf(layout));
    const QImage plain = render(item, QSize(400, 200));
    item.setHorizontalMargin(40);
    const QImage shifted = render(item, QSize(400, 200));

    QVERIFY(countPainted(plain, plain.rect()) > 0);
    QCOMPARE(countPainted(shifted, QRect(0, 0, 40, 200)), 0);
    // Everything moves exactly 40 to the right: from x 40 on, the shifted image equals the plain
    // one from x 0, over the 360 columns both have.
    QCOMPARE(shifted.copy(40, 0, 360, 200), plain.copy(0, 0, 360, 200));
}

void TestKnuthPlassItem::nothingDrawnOutsideItem()
{
    ChunkLayout layout;
    layout.lines = {lineOf(10), lineOf(70), lineOf(130)};
    layout.lines[0].runs[0].rect.setX(120); // runs past the right edge
    layout.rules = {PositionedRule {QRectF(0, 150, 400, 1), QColor()}};
    // Each kind of content reaches past the 200 x 100 item, and the 400 x 300 image has room for
    // it, so anything drawn outside would land in the checked areas.
    layout.images = {PositionedImage {QStringLiteral("missing"), QRectF(150, 60, 200, 200)}};
    PositionedDecoration box;
    box.rect = QRectF(0, 0, 380, 280);
    box.background = Qt::yellow;
    layout.decorations = {box};

    KnuthPlassItem item;
    item.setSize(QSizeF(200, 100));
    item.setUseBookColours(true);
    item.setLayout(variantOf(layout));
    const QImage image = render(item, QSize(400, 300));

    // The yellow box is still drawn, but cut to the item's own area.
    QCOMPARE(countColour(image, QRect(0, 0, 200, 100), QColor(Qt::yellow)) > 0, true);
    QCOMPARE(countPainted(image, QRect(200, 0, 200, 300)), 0);
    QCOMPARE(countPainted(image, QRect(0, 100, 400, 200)), 0);
}

void TestKnuthPlassItem::clip_data()
{
    QTest::addColumn<QRect>("clip");
    QTest::addColumn<QList<bool>>("linesShown");

    // Three lines, 60 high, at 0, 60 and 120.
    QTest::addRow("no clip draws the whole item") << QRect() << QList<bool> {true, true, true};
    QTest::addRow("line straddling the clip's top is drawn")
        << QRect(0, 40, 300, 50) << QList<bool> {true, true, false};
    // y 125..179 meets only the third line.
    QTest::addRow("only the last line")
        << QRect(0, 125, 300, 55) << QList<bool> {false, false, true};
}

void TestKnuthPlassItem::clip()
{
    QFETCH(QRect, clip);
    QFETCH(QList<bool>, linesShown);

    // Each line gets its own colour, and book colours are on so that it is kept, so finding a
    // colour tells which lines were drawn.
    const QColor colours[] = {QColor(Qt::yellow), QColor(Qt::cyan), QColor(Qt::green)};
    ChunkLayout layout;
    for (int i = 0; i < 3; ++i)
        layout.lines.append(lineOf(60 * i, colours[i]));

    KnuthPlassItem item;
    item.setSize(QSizeF(300, 180));
    item.setUseBookColours(true);
    item.setLayout(variantOf(layout));
    // Only rows with a rect set a clip; the null row paints the whole item.
    const QImage image = render(item, QSize(300, 180), clip, !clip.isNull());

    for (int i = 0; i < 3; ++i)
        QCOMPARE(countColour(image, image.rect(), colours[i]) > 0, linesShown[i]);
}

void TestKnuthPlassItem::keptBreaksPaintAsPlacedLines_data()
{
    QTest::addColumn<double>("at"); // where the band lies, 0 top to 1 bottom
    QTest::addRow("start") << 0.0;
    QTest::addRow("middle") << 0.5;
    QTest::addRow("end") << 1.0;
}

// A layout that keeps its lines as breaks paints a band anywhere in it as
// the same layout with its lines placed paints it: the text is there, and
// pixel for pixel the same.
void TestKnuthPlassItem::keptBreaksPaintAsPlacedLines()
{
    // The same prepared chunk is laid out twice. The overload taking a StopFlag and 0 returns a
    // value whose layout has broken set; the two-argument one returns placed lines.
    QFETCH(double, at);
    BlockItem block;
    block.align = TextAlign::Justify;
    block.indent = 32;
    InlineItem words;
    // 2000 repeats make a chunk far taller than the 300-pixel band, so bands at 0, 0.5 and 1 fall
    // on different lines.
    words.text
        = QStringLiteral("The quick brown fox jumps over the lazy dog, and on. ").repeated(2000);
    block.inlines = {words};
    ContentChunk chunk;
    chunk.blocks = {block};
    LayoutParams params;
    params.contentWidth = 480;
    const ChunkLayoutEngine::PreparedChunk prepared
        = ChunkLayoutEngine::prepareChunk(chunk, 16, nullptr);
    const ChunkLayout kept
        = ChunkLayoutEngine::layoutPreparedChunk(prepared, params, StopFlag(), 0).value();
    const ChunkLayout placed = ChunkLayoutEngine::layoutPreparedChunk(prepared, params);
    QVERIFY(kept.broken);
    QVERIFY(!placed.broken);

    const QSize band(500, 300);
    // top runs from 0 to placed.height - 300, floored to a whole pixel; with a height of 100300,
    // the middle row would paint from 50000.
    const double top = std::floor(at * (placed.height - band.height()));
    const auto paintBand = [&](const ChunkLayout &layout) {
        KnuthPlassItem item;
        item.setSize(QSizeF(500, layout.height));
        item.setHorizontalMargin(10);
        item.setLayout(variantOf(layout));
        QImage image(band, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // Translating by -top and clipping to the band in item coordinates paints only what falls
        // inside the band, as a scrolled view would.
        painter.translate(0, -top);
        painter.setClipRect(QRectF(QPointF(0, top), QSizeF(band)));
        item.paint(&painter);
        return image;
    };
    const QImage fromBreaks = paintBand(kept);
    // At least one pixel in fifty (500 * 300 / 50 = 3000) must be painted, so an empty band cannot
    // match another empty band.
    QVERIFY(countPainted(fromBreaks, fromBreaks.rect()) > band.width() * band.height() / 50);
    QCOMPARE(fromBreaks, paintBand(placed));
}

// QTEST_MAIN creates the application object and runs every test slot of the class.
QTEST_MAIN(TestKnuthPlassItem)
#include "tst_knuthplassitem.moc"
