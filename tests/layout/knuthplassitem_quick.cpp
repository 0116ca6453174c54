#include "ChunkLayout.h"
#include "KnuthPlassItem.h"
#include "Patience.h"
#include "PoolTestSupport.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <optional>

// The item as the text view uses it: created from QML through the module,
// bound to a layout, shown in a window and grabbed.
class TestKnuthPlassItemQuick : public QObject
{
    Q_OBJECT

private slots:
    void showsLayoutInWindow();
    void tallItemPaintsAroundTheWindow_data();
    void tallItemPaintsAroundTheWindow();
    void shapesOnlyLinesAroundTheWindow();
    void wordsDrawTheSameAfterTheWordCacheFills();
    void framesWithoutTextAreCounted();
    void missingLayoutIsAskedForBeforeTheFrame_data();
    void missingLayoutIsAskedForBeforeTheFrame();
    void unchangedRowIsNotPaintedAgain();
    void itemBelowTheWindowIsPaintedAhead();
    void itemComingIntoViewDoesNotWaitForTheAheadPool();
    void widthChangePaintsTheWindowFirst();
    void partInViewWhileTheFramePoolIsStuck_data();
    void partInViewWhileTheFramePoolIsStuck();
    void firstShowingWarmsTheFramePool_data();
    void firstShowingWarmsTheFramePool();
};

void TestKnuthPlassItemQuick::showsLayoutInWindow()
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(QByteArrayLiteral("import QtQuick\n"
                                        "import Veloran\n"
                                        "Item {\n"
                                        "    width: 320; height: 200\n"
                                        "    property alias text: text\n"
                                        "    KnuthPlassItem {\n"
                                        "        id: text\n"
                                        "        width: parent.width\n"
                                        "        height: implicitHeight\n"
                                        "        textColor: \"#ffff00\"\n"
                                        "        horizontalMargin: 20\n"
                                        "    }\n"
                                        "}\n"),
        QUrl(QStringLiteral("qrc:/test/Quick.qml")));
    QScopedPointer<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));
    auto *item = root->property("text").value<KnuthPlassItem *>();
    QVERIFY(item);

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(40);
    PositionedWordRun run;
    run.text = QStringLiteral("MMM");
    run.rect = QRectF(0, 10, 150, 60);
    run.baseline = 60;
    run.font = font;
    PositionedLine line;
    line.rect = QRectF(0, 10, 280, 60);
    line.baseline = 60;
    line.runs = {run};
    ChunkLayout layout;
    layout.lines = {line};
    layout.rules = {PositionedRule {QRectF(0, 100, 280, 1), QColor()}};
    layout.height = 120;
    layout.width = 280;
    item->setProperty("layout", QVariant::fromValue(layout));
    QCOMPARE(item->height(), 120.0);

    QQuickWindow window;
    window.resize(320, 200);
    window.setColor(Qt::black);
    qobject_cast<QQuickItem *>(root.data())->setParentItem(window.contentItem());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QImage shot = window.grabWindow();
    QVERIFY(!shot.isNull());

    int yellow = 0;
    for (int y = 10; y < 70; ++y)
        for (int x = 0; x < 320; ++x)
            if (shot.pixelColor(x, y) == QColor(Qt::yellow)) {
                QVERIFY2(x >= 20, "text not moved by the margin");
                ++yellow;
            }
    QVERIFY(yellow > 100);
    QCOMPARE(shot.pixelColor(150, 100), QColor(0x71, 0x73, 0x8c));
    QCOMPARE(shot.pixelColor(10, 100), QColor(Qt::black));
    QCOMPARE(shot.pixelColor(150, 150), QColor(Qt::black));
}

namespace {

// A line of big glyphs in the given colour at y.
PositionedLine solidLine(double y, const QColor &colour)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(40);
    PositionedWordRun run;
    run.text = QStringLiteral("MMM");
    run.rect = QRectF(0, y, 150, 60);
    run.baseline = y + 50;
    run.font = font;
    run.color = colour;
    PositionedLine line;
    line.rect = QRectF(0, y, 280, 60);
    line.baseline = run.baseline;
    line.runs = {run};
    return line;
}

int countColour(const QImage &image, const QRect &area, const QColor &colour)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) == colour)
                ++count;
    return count;
}

// Lets the paints on every pool end and delivers their images.
void deliverPaints()
{
    KnuthPlassItem::aheadPool()->waitForDone();
    KnuthPlassItem::framePool()->waitForDone();
    deliverPoolResults();
}

// A 320 x 200 window with a row of its size below it, and the row's layout
// of one yellow line, not yet given to the row.
// The line's first word followed by copies in families the system lacks,
// `fonts` in all: each such family is matched before the line is shaped.
void inFonts(PositionedLine &line, int fonts)
{
    for (int i = 1; i < fonts; ++i) {
        PositionedWordRun run = line.runs.first();
        run.font.setFamily(QStringLiteral("Veloran Missing %1").arg(i));
        run.rect.moveLeft(200);
        line.runs.append(run);
    }
}

struct RowBelowTheWindow
{
    RowBelowTheWindow()
    {
        window.resize(320, 200);
        window.setColor(Qt::black);
        item.setSize(QSizeF(320, 200));
        item.setY(400);
        item.setUseBookColours(true);
        layout.lines = {solidLine(10, Qt::yellow)};
        layout.height = 200;
        layout.width = 280;
    }

    bool show()
    {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }

    QQuickWindow window;
    KnuthPlassItem item {window.contentItem()};
    ChunkLayout layout;
};

} // namespace

void TestKnuthPlassItemQuick::tallItemPaintsAroundTheWindow_data()
{
    QTest::addColumn<double>("shownFrom"); // the item's y shown at the window's top
    QTest::addColumn<int>("line"); // the line in view: its colour
    QTest::newRow("the top") << 0.0 << 0;
    QTest::newRow("deep inside") << 2000000.0 << 1;
    QTest::newRow("the end") << 3999800.0 << 2;
}

// A row four million pixels tall, as one paragraph of a hostile book makes:
// the scene graph gets an image of a few windows around what is shown, not of
// the item, and the lines in view are painted where they belong.
void TestKnuthPlassItemQuick::tallItemPaintsAroundTheWindow()
{
    QFETCH(double, shownFrom);
    QFETCH(int, line);
    const QColor colours[] = {QColor(Qt::yellow), QColor(Qt::cyan), QColor(Qt::green)};
    const double tops[] = {10.0, 2000050.0, 3999900.0};
    ChunkLayout layout;
    for (int i = 0; i < 3; ++i)
        layout.lines.append(solidLine(tops[i], colours[i]));
    layout.height = 4000000;
    layout.width = 280;

    QQuickWindow window;
    window.resize(320, 200);
    window.setColor(Qt::black);
    KnuthPlassItem item(window.contentItem());
    item.setUseBookColours(true);
    item.setWidth(320);
    item.setLayout(QVariant::fromValue(layout));
    item.setHeight(item.implicitHeight());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Scrolled to the place first, as a view does, then drawn.
    item.setY(-shownFrom);
    const QRectF visible = QRectF(0, shownFrom, 320, 200) & QRectF(0, 0, 320, 4000000);
    QTRY_VERIFY_WITH_TIMEOUT(item.paintedArea().contains(visible), TestSupport::kPatienceMs);
    const QImage shot = window.grabWindow();
    QVERIFY(!shot.isNull());
    const QRectF painted = item.paintedArea();
    QVERIFY2(painted.height() <= 3 * window.height() && painted.width() <= 3 * window.width(),
        qPrintable(QStringLiteral("%1 x %2").arg(painted.width()).arg(painted.height())));

    const int top = int(tops[line] - shownFrom);
    const QRect glyphs(0, top + 15, 160, 35);
    QVERIFY2(countColour(shot, glyphs, colours[line]) > 200, qPrintable(QString::number(top)));
    QCOMPARE(countColour(shot, QRect(200, 0, 120, 200), colours[line]), 0);
    for (int other = 0; other < 3; ++other) {
        if (other != line)
            QCOMPARE(countColour(shot, shot.rect(), colours[other]), 0);
    }

    // Scrolled back to the top: the image follows.
    item.setY(0);
    QTRY_VERIFY_WITH_TIMEOUT(
        item.paintedArea().contains(QRectF(0, 0, 320, 200)), TestSupport::kPatienceMs);
    const QImage back = window.grabWindow();
    QVERIFY(countColour(back, QRect(0, 25, 160, 35), colours[0]) > 200);
    QVERIFY(item.paintedArea().height() <= 3 * window.height());
}

// A paragraph of two hundred thousand lines: a new layout shapes nothing by
// itself, and each frame shapes the lines of the part painted, wherever the
// window is over the item, so a step costs what the window shows.
void TestKnuthPlassItemQuick::shapesOnlyLinesAroundTheWindow()
{
    constexpr double kLineHeight = 20.0;
    constexpr qsizetype kLines = 200000;
    ChunkLayout layout;
    layout.lines.reserve(kLines);
    PositionedLine line = solidLine(0.0, QColor(Qt::yellow));
    line.rect.setHeight(kLineHeight);
    for (qsizetype i = 0; i < kLines; ++i) {
        line.rect.moveTop(i * kLineHeight);
        layout.lines.append(line);
    }
    layout.height = kLines * kLineHeight;
    layout.width = 280;

    QQuickWindow window;
    window.resize(320, 200);
    KnuthPlassItem item(window.contentItem());
    item.setWidth(320);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    item.setLayout(QVariant::fromValue(layout));
    item.setHeight(item.implicitHeight());
    QCOMPARE(item.shapedLines(), std::make_pair(qsizetype(0), qsizetype(0)));

    // Lines at most as tall as the painted part, plus the two it cuts.
    const qsizetype most = qsizetype(3 * window.height() / kLineHeight) + 2;
    for (const double shownFrom : {0.0, 1000000.0, layout.height - 200.0}) {
        item.setY(-shownFrom);
        const QRectF visible(0, shownFrom, 320, 200);
        QTRY_VERIFY_WITH_TIMEOUT(item.paintedArea().contains(visible), TestSupport::kPatienceMs);
        // Painted here or on the pool, only around the window.
        QVERIFY(item.paintedArea().height() <= 3 * window.height());
        const auto [first, end] = item.shapedLines();
        QVERIFY2(end - first <= most, qPrintable(QStringLiteral("%1 lines").arg(end - first)));
    }
}

// More different words than the item keeps shaped: after scrolling through
// them all, the first lines draw exactly as they did at first.
void TestKnuthPlassItemQuick::wordsDrawTheSameAfterTheWordCacheFills()
{
    constexpr double kLineHeight = 20.0;
    constexpr int kLines = 12000;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(14);
    ChunkLayout layout;
    layout.lines.reserve(kLines);
    for (int i = 0; i < kLines; ++i) {
        PositionedWordRun run;
        run.text = QStringLiteral("w%1").arg(i);
        run.rect = QRectF(0, i * kLineHeight, 150, kLineHeight);
        run.baseline = i * kLineHeight + 15;
        run.font = font;
        PositionedLine line;
        line.rect = QRectF(0, i * kLineHeight, 280, kLineHeight);
        line.baseline = run.baseline;
        line.runs = {run};
        layout.lines.append(line);
    }
    layout.height = kLines * kLineHeight;
    layout.width = 280;

    QQuickWindow window;
    window.resize(320, 1000);
    window.setColor(Qt::black);
    KnuthPlassItem item(window.contentItem());
    item.setWidth(320);
    item.setLayout(QVariant::fromValue(layout));
    item.setHeight(item.implicitHeight());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(
        item.paintedArea().contains(QRectF(0, 0, 320, 1000)), TestSupport::kPatienceMs);
    const QImage first = window.grabWindow();
    QVERIFY(countColour(first, first.rect(), item.textColor()) > 0);

    for (double shownFrom = 0.0; shownFrom < layout.height; shownFrom += window.height()) {
        item.setY(-shownFrom);
        const QRectF visible = QRectF(0, shownFrom, 320, 1000) & QRectF(0, 0, 320, layout.height);
        QTRY_VERIFY_WITH_TIMEOUT(item.paintedArea().contains(visible), TestSupport::kPatienceMs);
    }
    item.setY(0);
    QTRY_VERIFY_WITH_TIMEOUT(
        item.paintedArea().contains(QRectF(0, 0, 320, 1000)), TestSupport::kPatienceMs);
    QCOMPARE(window.grabWindow(), first);
}

QTEST_MAIN(TestKnuthPlassItemQuick)
// A frame counts when an item in view holds no layout yet (its row is still
// being laid out); an item with a layout, even an empty one, or one out of
// view does not count.
void TestKnuthPlassItemQuick::framesWithoutTextAreCounted()
{
    QQuickWindow window;
    window.resize(320, 200);
    KnuthPlassItem item(window.contentItem());
    item.setSize(QSizeF(320, 100));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy frames(&window, &QQuickWindow::frameSwapped);
    // The frames drawn, and how many of them counted.
    const auto counted = [&] {
        const int before = KnuthPlassItem::framesWithoutText();
        frames.clear();
        for (int i = 0; i < 2; ++i) {
            item.update();
            window.update();
            if (!frames.wait(TestSupport::kPatienceMs))
                return std::make_pair(-1, -1);
        }
        // The render loop may have drawn one frame more than waited for.
        QCoreApplication::processEvents();
        return std::make_pair(int(frames.count()), KnuthPlassItem::framesWithoutText() - before);
    };

    auto [drawn, empty] = counted();
    QVERIFY(drawn >= 2);
    QCOMPARE(empty, drawn);
    item.setY(300);
    std::tie(drawn, empty) = counted();
    QVERIFY(drawn >= 2);
    QCOMPARE(empty, 0);
    item.setY(0);
    item.setLayout(QVariant::fromValue(ChunkLayout()));
    std::tie(drawn, empty) = counted();
    QVERIFY(drawn >= 2);
    QCOMPARE(empty, 0);
    item.setLayout(QVariant());
    std::tie(drawn, empty) = counted();
    QVERIFY(drawn >= 2);
    QCOMPARE(empty, drawn);
}

void TestKnuthPlassItemQuick::missingLayoutIsAskedForBeforeTheFrame_data()
{
    QTest::addColumn<double>("y");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("empty");
    QTest::newRow("in view, given a layout when asked") << 0.0 << true << true << true << false;
    QTest::newRow("in view, given nothing") << 0.0 << true << false << true << true;
    QTest::newRow("hidden where the window shows it") << 0.0 << false << false << false << false;
    QTest::newRow("below the window") << 300.0 << true << false << false << false;
}

// An item about to be drawn without a layout asks for one before the frame;
// one given then is drawn in that frame, which does not count as without
// text. A hidden item (a list's pooled one) or one out of view asks nothing.
void TestKnuthPlassItemQuick::missingLayoutIsAskedForBeforeTheFrame()
{
    QFETCH(double, y);
    QFETCH(bool, visible);
    QFETCH(bool, answered);
    QFETCH(bool, asked);
    QFETCH(bool, empty);
    QQuickWindow window;
    window.resize(320, 200);
    window.setColor(Qt::black);
    KnuthPlassItem item(window.contentItem());
    item.setSize(QSizeF(320, 100));
    item.setY(y);
    item.setVisible(visible);
    item.setTextColor(Qt::yellow);
    ChunkLayout layout;
    layout.lines = {solidLine(10, QColor())};
    layout.height = 100;
    layout.width = 280;
    int asks = 0;
    QObject::connect(&item, &KnuthPlassItem::layoutMissing, &item, [&] {
        ++asks;
        if (answered)
            item.setLayout(QVariant::fromValue(layout));
    });

    const int before = KnuthPlassItem::framesWithoutText();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy frames(&window, &QQuickWindow::frameSwapped);
    window.update();
    QVERIFY(frames.wait(TestSupport::kPatienceMs));
    QCoreApplication::processEvents();
    QCOMPARE(asks > 0, asked);
    QCOMPARE(KnuthPlassItem::framesWithoutText() > before, empty);
    if (answered) {
        QCOMPARE(asks, 1);
        // The layout given is the one drawn.
        QVERIFY(countColour(window.grabWindow(), QRect(0, 0, 320, 100), Qt::yellow) > 100);
    }
}

// The model tells of a row again with the layout the item shows: nothing is
// shaped or painted again. An item that the list hands another row and then
// the first one back shows the first one's image as it was; a new colour
// paints it again.
void TestKnuthPlassItemQuick::unchangedRowIsNotPaintedAgain()
{
    QQuickWindow window;
    window.resize(320, 200);
    window.setColor(Qt::black);
    KnuthPlassItem item(window.contentItem());
    item.setSize(QSizeF(320, 200));
    const auto layoutOf = [](const QColor &colour) {
        ChunkLayout layout;
        layout.lines = {solidLine(10, colour)};
        layout.height = 200;
        layout.width = 280;
        return layout;
    };
    const ChunkLayout first = layoutOf(Qt::yellow);
    const ChunkLayout second = layoutOf(Qt::cyan);
    item.setUseBookColours(true);
    item.setLayout(QVariant::fromValue(first));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(
        item.paintedArea().contains(QRectF(0, 0, 320, 200)), TestSupport::kPatienceMs);
    QSignalSpy frames(&window, &QQuickWindow::frameSwapped);
    const auto drawn = [&] {
        frames.clear();
        for (int i = 0; i < 2; ++i) {
            item.update();
            window.update();
            if (!frames.wait(TestSupport::kPatienceMs))
                return false;
        }
        return true;
    };
    const auto shown = [&window](const QColor &colour) {
        return countColour(window.grabWindow(), QRect(0, 10, 320, 60), colour);
    };
    // Paints counted once every paint asked for has ended: a starved frame
    // may ask the pool for the same image twice.
    const auto paintsAfterDrawn = [&] {
        const bool ok = drawn();
        deliverPaints();
        return ok ? KnuthPlassItem::imagesPainted() : -1;
    };
    deliverPaints();
    const int painted = KnuthPlassItem::imagesPainted();
    const auto shaped = item.shapedLines();

    item.setLayout(QVariant::fromValue(first));
    QCOMPARE(paintsAfterDrawn(), painted);
    QCOMPARE(item.shapedLines(), shaped);

    item.setLayout(QVariant::fromValue(second));
    const int changed = paintsAfterDrawn();
    QVERIFY(changed > painted);
    QVERIFY(shown(Qt::cyan) > 100);
    item.setLayout(QVariant::fromValue(first));
    QCOMPARE(paintsAfterDrawn(), changed);
    QVERIFY(shown(Qt::yellow) > 100);
    QCOMPARE(shown(Qt::cyan), 0);

    item.setSurfaceColor(Qt::darkBlue);
    QVERIFY(paintsAfterDrawn() > changed);
    QVERIFY(shown(Qt::yellow) > 100);
}

// An item the list made below the window is painted on the pool; once in
// view it shows that image, painted nowhere else. Of a taller one, the part
// that comes into view first.
void TestKnuthPlassItemQuick::itemBelowTheWindowIsPaintedAhead()
{
    RowBelowTheWindow row;
    QVERIFY(row.show());
    QQuickWindow &window = row.window;
    KnuthPlassItem &item = row.item;
    const ChunkLayout &layout = row.layout;
    const int painted = KnuthPlassItem::imagesPainted();

    item.setLayout(QVariant::fromValue(layout));
    QTRY_VERIFY_WITH_TIMEOUT(KnuthPlassItem::imagesPainted() > painted, TestSupport::kPatienceMs);
    // Counted as the pool paints it: the image reaches the item after that.
    // A starved frame may have asked for it again meanwhile.
    deliverPaints();
    const int ahead = KnuthPlassItem::imagesPainted();
    QVERIFY(item.paintedArea().isEmpty());
    item.setY(0);
    QTRY_VERIFY_WITH_TIMEOUT(
        item.paintedArea().contains(QRectF(0, 0, 320, 200)), TestSupport::kPatienceMs);
    QCOMPARE(KnuthPlassItem::imagesPainted(), ahead);
    QCOMPARE(item.shapedLines(), std::make_pair(qsizetype(0), qsizetype(0)));
    QVERIFY(countColour(window.grabWindow(), QRect(0, 10, 320, 60), Qt::yellow) > 100);

    // Taller than the window: the part that comes into view first (its top,
    // as it lies below) is painted ahead, and shown without shaping here.
    item.setSize(QSizeF(320, 900));
    item.setY(400);
    ChunkLayout tall = layout;
    tall.lines = {solidLine(10, Qt::cyan), solidLine(800, Qt::magenta)};
    tall.height = 900;
    item.setLayout(QVariant::fromValue(tall));
    QTRY_VERIFY_WITH_TIMEOUT(KnuthPlassItem::imagesPainted() > ahead, TestSupport::kPatienceMs);
    deliverPaints();
    QVERIFY(item.paintedArea().isEmpty());
    item.setY(0);
    QTRY_VERIFY_WITH_TIMEOUT(
        countColour(window.grabWindow(), QRect(0, 10, 320, 60), Qt::cyan) > 100,
        TestSupport::kPatienceMs);
    QCOMPARE(item.shapedLines(), std::make_pair(qsizetype(0), qsizetype(0)));
}

// A row painted ahead on the pool that runs below the frames, stuck there
// (a busy machine): once it comes into view it shows its text all the same.
void TestKnuthPlassItemQuick::itemComingIntoViewDoesNotWaitForTheAheadPool()
{
    RowBelowTheWindow row;
    QVERIFY(row.show());
    QQuickWindow &window = row.window;
    KnuthPlassItem &item = row.item;
    const ChunkLayout &layout = row.layout;

    PoolBlocker stuck(KnuthPlassItem::aheadPool());
    const int painted = KnuthPlassItem::imagesPainted();
    QSignalSpy frames(&window, &QQuickWindow::frameSwapped);
    item.setLayout(QVariant::fromValue(layout));
    // A frame has gone by with the item below the window: its paint is queued.
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() > 0, TestSupport::kPatienceMs);
    QCOMPARE(KnuthPlassItem::imagesPainted(), painted);
    item.setY(0);
    QTRY_VERIFY_WITH_TIMEOUT(
        countColour(window.grabWindow(), QRect(0, 10, 320, 60), Qt::yellow) > 100,
        TestSupport::kPatienceMs);
    QVERIFY(item.paintedArea().contains(QRectF(0, 0, 320, 200)));
    stuck.release();
    deliverPaints();
}

// A tall row made narrower, as a window's width change does: the frame that
// follows paints the part in view alone, with its text; the window's margins
// around it come from the pool, and the view moves into them without another
// paint.
void TestKnuthPlassItemQuick::widthChangePaintsTheWindowFirst()
{
    ChunkLayout layout;
    layout.lines = {solidLine(5010, Qt::yellow), solidLine(5260, Qt::cyan)};
    layout.height = 20000;
    layout.width = 280;
    QQuickWindow window;
    window.resize(320, 200);
    window.setColor(Qt::black);
    KnuthPlassItem item(window.contentItem());
    item.setUseBookColours(true);
    item.setWidth(320);
    item.setLayout(QVariant::fromValue(layout));
    item.setHeight(item.implicitHeight());
    item.setY(-5000);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(
        item.paintedArea().contains(QRectF(0, 5000, 320, 200)), TestSupport::kPatienceMs);
    deliverPaints();

    // The shared pool busy (a book's layout pass, say): the margins do not
    // wait for it.
    std::optional<PoolBlocker> busy;
    busy.emplace();
    item.setWidth(300);
    QTRY_COMPARE_WITH_TIMEOUT(
        item.paintedArea(), QRectF(0, 5000, 300, 200), TestSupport::kPatienceMs);
    QVERIFY(countColour(window.grabWindow(), QRect(0, 10, 160, 35), Qt::yellow) > 200);

    // The margins delivered, the view moves into them: what it shows is
    // their image, taller than the window, not a part painted for it.
    KnuthPlassItem::aheadPool()->waitForDone();
    KnuthPlassItem::framePool()->waitForDone();
    QCoreApplication::sendPostedEvents();
    item.setY(-5150);
    QTRY_VERIFY_WITH_TIMEOUT(
        item.paintedArea().contains(QRectF(0, 5150, 300, 200)), TestSupport::kPatienceMs);
    QVERIFY(item.paintedArea().height() > window.height());
    busy.reset();
    QVERIFY(countColour(window.grabWindow(), QRect(0, 120, 160, 35), Qt::cyan) > 200);
}

void TestKnuthPlassItemQuick::partInViewWhileTheFramePoolIsStuck_data()
{
    QTest::addColumn<int>("fonts"); // of the line's words
    QTest::addColumn<bool>("shownAtOnce");
    QTest::newRow("one font") << 1 << true;
    QTest::newRow("hundreds of families the system lacks") << 300 << false;
}

// A row in view given a new layout has it painted on the frame pool. Every
// thread of that pool taken (a busy machine): a part whose words fit the
// turn's budget is painted here for its frame; a costly one is not waited
// for, the frames go on with the row as it was, and it shows once the pool
// has painted it.
void TestKnuthPlassItemQuick::partInViewWhileTheFramePoolIsStuck()
{
    QFETCH(int, fonts);
    QFETCH(bool, shownAtOnce);
    RowBelowTheWindow row;
    QQuickWindow &window = row.window;
    KnuthPlassItem &item = row.item;
    item.setY(0);
    ChunkLayout before = row.layout;
    before.lines = {solidLine(10, Qt::cyan)};
    ChunkLayout layout = row.layout;
    PositionedLine &line = layout.lines.first();
    inFonts(line, fonts);
    item.setLayout(QVariant::fromValue(before));
    QVERIFY(row.show());
    const auto shown = [&window](const QColor &colour) {
        return countColour(window.grabWindow(), QRect(0, 10, 160, 60), colour);
    };
    QTRY_VERIFY_WITH_TIMEOUT(shown(Qt::cyan) > 100, TestSupport::kPatienceMs);

    PoolBlocker stuck(KnuthPlassItem::framePool());
    const int empty = KnuthPlassItem::framesWithoutText();
    QSignalSpy frames(&window, &QQuickWindow::frameSwapped);
    item.setLayout(QVariant::fromValue(layout));
    QVERIFY(frames.wait(TestSupport::kPatienceMs));
    if (shownAtOnce) {
        QVERIFY(shown(Qt::yellow) > 100);
        QCOMPARE(KnuthPlassItem::framesWithoutText(), empty);
    } else {
        // Counted as the next frame begins.
        item.update();
        QVERIFY(frames.wait(TestSupport::kPatienceMs));
        QVERIFY(KnuthPlassItem::framesWithoutText() > empty);
        QCOMPARE(shown(Qt::yellow), 0);
        QVERIFY(shown(Qt::cyan) > 100);
        stuck.release();
        QTRY_VERIFY_WITH_TIMEOUT(shown(Qt::yellow) > 100, TestSupport::kPatienceMs);
    }
    stuck.release();
    deliverPaints();
}

void TestKnuthPlassItemQuick::firstShowingWarmsTheFramePool_data()
{
    QTest::addColumn<int>("fonts"); // of the line's words
    QTest::addColumn<bool>("warmed");
    QTest::newRow("one font") << 1 << true;
    QTest::newRow("hundreds of families the system lacks") << 300 << false;
}

// A row shown for the first time in fonts the frame pool has not painted
// with has each of its threads paint it once, so that the first width change
// finds them ready; the same fonts again are not; a row naming hundreds of
// families would hold every thread that long and is left to the paint that
// needs it.
void TestKnuthPlassItemQuick::firstShowingWarmsTheFramePool()
{
    QFETCH(int, fonts);
    QFETCH(bool, warmed);
    // A size no other test paints with: fonts new to the pool.
    static int size = 50;
    ++size;
    RowBelowTheWindow row;
    QQuickWindow &window = row.window;
    KnuthPlassItem &item = row.item;
    item.setY(0);
    PositionedLine &line = row.layout.lines.first();
    line.runs.first().font.setPixelSize(size);
    inFonts(line, fonts);
    const int before = KnuthPlassItem::partsWarmed();
    item.setLayout(QVariant::fromValue(row.layout));
    QVERIFY(row.show());
    QTRY_VERIFY_WITH_TIMEOUT(
        countColour(window.grabWindow(), QRect(0, 10, 160, 60), Qt::yellow) > 100,
        TestSupport::kPatienceMs);
    QCOMPARE(KnuthPlassItem::partsWarmed() - before, warmed ? 1 : 0);

    // Shown again by another item: nothing new to the pool.
    KnuthPlassItem again(window.contentItem());
    again.setSize(QSizeF(320, 200));
    again.setUseBookColours(true);
    again.setLayout(QVariant::fromValue(row.layout));
    QSignalSpy frames(&window, &QQuickWindow::frameSwapped);
    QVERIFY(frames.wait(TestSupport::kPatienceMs));
    QCOMPARE(KnuthPlassItem::partsWarmed() - before, warmed ? 1 : 0);
    deliverPaints();
}

#include "knuthplassitem_quick.moc"
