/*
 * Checks PictureWarmup against a real, shown Qt Quick window. install must refuse the software
 * scene graph and add no items. draw must add child items to the content item without changing the
 * grabbed image, and those items must be gone after the next frame. Null windows must be ignored
 * by both calls. init makes and exposes a fresh window before each test, and cleanup deletes it.
 */
#include "PictureWarmup.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTest>

// Offscreen, Qt Quick draws with its software scene graph: the warm-up's
// items are drawn there too, and must leave no trace.
class TestPictureWarmup : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void softwareSceneGraphGetsNothing();
    void drawsNothingVisibleAndGoesAfterItsFrame();
    void nullWindowIsIgnored();

private:
    QQuickWindow *m_window = nullptr;
};

void TestPictureWarmup::init()
{
    m_window = new QQuickWindow;
    m_window->resize(200, 150);
    m_window->setColor(QColor(30, 60, 90));
    m_window->show();
    // Until the window is exposed there is no frame, so frameSwapped would never fire and
    // grabWindow would have nothing to capture.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void TestPictureWarmup::cleanup()
{
    delete m_window;
    m_window = nullptr;
}

void TestPictureWarmup::softwareSceneGraphGetsNothing()
{
    QSignalSpy swapped(m_window, &QQuickWindow::frameSwapped);
    m_window->update();
    // One swapped frame ensures the scene graph is initialized, so rendererInterface reports the
    // API actually in use.
    QVERIFY(swapped.wait());
    QCOMPARE(m_window->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
    const qsizetype items = m_window->contentItem()->childItems().size();
    QVERIFY(!PictureWarmup::install(m_window));
    QCOMPARE(m_window->contentItem()->childItems().size(), items);
}

void TestPictureWarmup::drawsNothingVisibleAndGoesAfterItsFrame()
{
    // The reference picture shows only the window's plain fill colour, so any visible pixel from
    // the warm-up would break the comparisons below.
    const QImage before = m_window->grabWindow();
    QVERIFY(!before.isNull());
    const qsizetype items = m_window->contentItem()->childItems().size();

    PictureWarmup::draw(m_window);
    QVERIFY(m_window->contentItem()->childItems().size() > items);
    // Drawn over the whole window, clipped and not: transparent pixels.
    QCOMPARE(m_window->grabWindow(), before);

    m_window->update();
    // Removal only happens once the requested frame has been drawn, so the count is polled rather
    // than checked at once.
    QTRY_COMPARE(m_window->contentItem()->childItems().size(), items);
    QCOMPARE(m_window->grabWindow(), before);
}

void TestPictureWarmup::nullWindowIsIgnored()
{
    QVERIFY(!PictureWarmup::install(nullptr));
    PictureWarmup::draw(nullptr);
}

QTEST_MAIN(TestPictureWarmup)
#include "tst_picturewarmup.moc"
