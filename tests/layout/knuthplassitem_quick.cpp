#include "ChunkLayout.h"
#include "KnuthPlassItem.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

// The item as the text view uses it: created from QML through the module,
// bound to a layout, shown in a window and grabbed.
class TestKnuthPlassItemQuick : public QObject
{
    Q_OBJECT

private slots:
    void showsLayoutInWindow();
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
    layout.rules = {PositionedRule{QRectF(0, 100, 280, 1), QColor()}};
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

QTEST_MAIN(TestKnuthPlassItemQuick)
#include "knuthplassitem_quick.moc"
