#include "GradientColumn.h"
#include "Patience.h"
#include "PoolTestSupport.h"

#include <QDeadlineTimer>
#include <QLinearGradient>
#include <QPainter>
#include <QQuickWindow>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

// The backdrop's gradient drawn as one column repeated across must show the
// very colours a gradient rectangle fills, row for row.
class TestGradientColumn : public QObject
{
    Q_OBJECT

private slots:
    void columnMatchesPaintedGradient_data();
    void columnMatchesPaintedGradient();
    void windowShowsTheGradient();
    void cutBackdropDrawsWithoutThePool();
    void translucentGradientDrawsNothing();
};

namespace {

// What a rectangle with a vertical gradient fills: a painter's fill of the
// gradient from its top to its bottom.
QImage paintedGradient(const QColor &top, const QColor &bottom, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0.0, 0.0, 0.0, size.height());
    gradient.setColorAt(0.0, top);
    gradient.setColorAt(1.0, bottom);
    painter.fillRect(image.rect(), gradient);
    return image;
}

// Whether the window shows the gradient over `size` at its top left.
bool shows(QQuickWindow &window, const QColor &top, const QColor &bottom, QSize size)
{
    const QImage shot = window.grabWindow();
    const QImage expected = paintedGradient(top, bottom, size);
    for (int y = 0; y < size.height(); ++y) {
        for (const int x : {0, size.width() / 2, size.width() - 1}) {
            if (QColor(shot.pixel(x, y)) != QColor(expected.pixel(x, y)))
                return false;
        }
    }
    return true;
}

} // namespace

void TestGradientColumn::columnMatchesPaintedGradient_data()
{
    QTest::addColumn<QColor>("top");
    QTest::addColumn<QColor>("bottom");
    QTest::addColumn<int>("rows");
    QTest::newRow("dark theme") << QColor("#0e1125") << QColor("#191d35") << 1024;
    QTest::newRow("light theme") << QColor("#d8c6b1") << QColor("#312d2b") << 1024;
    QTest::newRow("black to white, tall") << QColor(Qt::black) << QColor(Qt::white) << 3000;
    QTest::newRow("one row") << QColor(Qt::red) << QColor(Qt::blue) << 1;
    QTest::newRow("one colour") << QColor(Qt::green) << QColor(Qt::green) << 97;
}

void TestGradientColumn::columnMatchesPaintedGradient()
{
    QFETCH(QColor, top);
    QFETCH(QColor, bottom);
    QFETCH(int, rows);
    const QImage column = GradientColumn::column(top, bottom, rows);
    QCOMPARE(column.size(), QSize(1, rows));
    const QImage expected = paintedGradient(top, bottom, QSize(3, rows));
    for (int y = 0; y < rows; ++y)
        QCOMPARE(QColor(column.pixel(0, y)), QColor(expected.pixel(1, y)));
    // What the item shows: that column in every column.
    const QImage backdrop = GradientColumn::backdrop(top, bottom, QSize(7, rows));
    QCOMPARE(backdrop.size(), QSize(7, rows));
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < 7; ++x)
            QCOMPARE(backdrop.pixel(x, y), column.pixel(0, y));
    }
}

// In a window: the whole item is covered, and follows a change of colour,
// of height and of width.
void TestGradientColumn::windowShowsTheGradient()
{
    QQuickWindow window;
    window.resize(240, 300);
    window.setColor(Qt::magenta);
    GradientColumn item(window.contentItem());
    item.setSize(QSizeF(240, 300));
    item.setTopColor(QColor("#d8c6b1"));
    item.setBottomColor(QColor("#312d2b"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QVERIFY(shows(window, QColor("#d8c6b1"), QColor("#312d2b"), QSize(240, 300)));

    item.setBottomColor(QColor(Qt::black));
    item.setHeight(200);
    QVERIFY(shows(window, QColor("#d8c6b1"), QColor(Qt::black), QSize(240, 200)));
    // Below the item the window shows through.
    QCOMPARE(QColor(window.grabWindow().pixel(10, 250)), QColor(Qt::magenta));

    item.setWidth(160);
    QVERIFY(shows(window, QColor("#d8c6b1"), QColor(Qt::black), QSize(160, 200)));
    QCOMPARE(QColor(window.grabWindow().pixel(200, 10)), QColor(Qt::magenta));
    item.setWidth(240);
    QVERIFY(shows(window, QColor("#d8c6b1"), QColor(Qt::black), QSize(240, 200)));
}

// An opaque strip over the backdrop's right edge, as the scroll bar's track
// lies, cuts it into several rectangles; a resize repaints it all. With
// every thread of the global pool busy (a book's layout pass, say) the
// window is drawn all the same: the raster painter handed a tall draw
// clipped so to the pool and waited. A watchdog frees the pool should the
// frame wait after all.
void TestGradientColumn::cutBackdropDrawsWithoutThePool()
{
    QQuickWindow window;
    window.resize(640, 480);
    window.setColor(Qt::magenta);
    GradientColumn item(window.contentItem());
    item.setSize(QSizeF(640, 480));
    item.setTopColor(QColor("#0e1125"));
    item.setBottomColor(QColor("#191d35"));
    GradientColumn strip(window.contentItem());
    strip.setTopColor(Qt::green);
    strip.setBottomColor(Qt::green);
    strip.setPosition(QPointF(630, 40));
    strip.setSize(QSizeF(10, 400));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(shows(window, QColor("#0e1125"), QColor("#191d35"), QSize(600, 480)));

    auto busy = std::make_unique<PoolBlocker>();
    std::atomic<bool> drawn = false;
    std::atomic<bool> freedByWatchdog = false;
    std::thread watchdog([&] {
        const QDeadlineTimer patience(TestSupport::kPatienceMs);
        while (!drawn.load() && !patience.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!drawn.load()) {
            freedByWatchdog = true;
            busy->release();
        }
    });
    bool shown = true;
    for (const int width : {540, 640, 600}) {
        window.resize(width, 480);
        item.setWidth(width);
        strip.setX(width - 10);
        shown
            = shown && shows(window, QColor("#0e1125"), QColor("#191d35"), QSize(width - 10, 480));
    }
    drawn = true;
    watchdog.join();
    busy.reset();
    QVERIFY(!freedByWatchdog.load());
    QVERIFY(shown);
    QCOMPARE(QColor(window.grabWindow().pixel(595, 240)), QColor(Qt::green));
}

void TestGradientColumn::translucentGradientDrawsNothing()
{
    QQuickWindow window;
    window.resize(100, 100);
    window.setColor(Qt::magenta);
    GradientColumn item(window.contentItem());
    item.setSize(QSizeF(100, 100));
    item.setTopColor(QColor(0, 0, 0, 128));
    item.setBottomColor(QColor(Qt::white));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QImage shot = window.grabWindow();
    QCOMPARE(QColor(shot.pixel(50, 10)), QColor(Qt::magenta));
    QCOMPARE(QColor(shot.pixel(50, 90)), QColor(Qt::magenta));
}

QTEST_MAIN(TestGradientColumn)
#include "tst_gradientcolumn.moc"
