#include "StopFlag.h"

#include <QTest>

#include <atomic>
#include <memory>

// The stop counter every polling loop uses: it asks its flag at the
// interval it was given, and the loop stops at its first look once the flag
// is set.
class TestStopFlag : public QObject
{
    Q_OBJECT

private slots:
    void asksAtItsInterval_data();
    void asksAtItsInterval();
    void stopsAtTheFirstLookOnceSet();
    void workCountedByTheLoop();
    void copiesAskOneStop();
    void emptyNeverStops();
};

void TestStopFlag::asksAtItsInterval_data()
{
    QTest::addColumn<qint64>("interval");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("units"); // of each step
    QTest::addColumn<QList<int>>("askedAt"); // the steps, from 1, among twelve

    QTest::addRow("every fourth step")
        << qint64(4) << qint64(4) << qint64(1) << QList<int> {4, 8, 12};
    QTest::addRow("first at once") << qint64(4) << qint64(0) << qint64(1) << QList<int> {1, 5, 9};
    QTest::addRow("every step") << qint64(1) << qint64(1) << qint64(1)
                                << QList<int> {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    QTest::addRow("counted in units")
        << qint64(7) << qint64(0) << qint64(3) << QList<int> {1, 4, 7, 10};
    QTest::addRow("steps larger than the interval") << qint64(
        2) << qint64(2) << qint64(5) << QList<int> {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
}

void TestStopFlag::asksAtItsInterval()
{
    QFETCH(qint64, interval);
    QFETCH(qint64, first);
    QFETCH(qint64, units);
    QFETCH(QList<int>, askedAt);

    int step = 0;
    QList<int> asked;
    StopPoll poll(StopFlag([&] {
        asked.append(step);
        return false;
    }),
        interval, first);
    for (step = 1; step <= 12; ++step)
        QVERIFY(!poll.step(units));
    QCOMPARE(asked, askedAt);
}

void TestStopFlag::stopsAtTheFirstLookOnceSet()
{
    const StopSource source;
    StopPoll poll(source, 3);
    QVERIFY(!poll.step());
    source.requestStop();
    QVERIFY(!poll.step()); // not looked at yet
    QVERIFY(poll.step());
    QVERIFY(poll.stopped());

    // Stopped for good, whatever the flag says later.
    bool asked = true;
    StopPoll held(StopFlag([&asked] { return asked; }), 1, 0);
    QVERIFY(held.step());
    asked = false;
    QVERIFY(held.step());
    QVERIFY(held.now());

    // Between the intervals a loop may look at once.
    const StopSource later;
    StopPoll between(later, 1000);
    QVERIFY(!between.step());
    later.requestStop();
    QVERIFY(later.flag().isSet());
    QVERIFY(between.now());
    QVERIFY(between.step());
}

// A loop that counts its own work (an element's cost) and starts again for
// each item.
void TestStopFlag::workCountedByTheLoop()
{
    int asked = 0;
    StopPoll poll(StopFlag([&asked] {
        ++asked;
        return false;
    }),
        4, 0);
    QVERIFY(!poll.reached(2));
    QCOMPARE(asked, 1);
    QVERIFY(!poll.reached(5));
    QCOMPARE(asked, 1);
    QVERIFY(!poll.reached(6));
    QCOMPARE(asked, 2);
    poll.restart();
    QVERIFY(!poll.reached(3));
    QCOMPARE(asked, 2);
    QVERIFY(!poll.reached(4));
    QCOMPARE(asked, 3);
}

// A job keeps its flag after the owner that asked is gone.
void TestStopFlag::copiesAskOneStop()
{
    StopFlag flag;
    {
        const StopSource source;
        flag = source;
        QVERIFY(!flag.isSet());
        const StopSource copy = source;
        copy.requestStop();
        QVERIFY(source.isSet());
    }
    QVERIFY(flag.isSet());
}

void TestStopFlag::emptyNeverStops()
{
    QVERIFY(StopFlag().isEmpty());
    QVERIFY(StopFlag(nullptr).isEmpty());
    QVERIFY(!StopSource().flag().isEmpty());
    StopPoll poll(StopFlag(), 1, 0);
    for (int i = 0; i < 100; ++i)
        QVERIFY(!poll.step());
    QVERIFY(!poll.now());
    QVERIFY(!poll.stopped());
}

QTEST_GUILESS_MAIN(TestStopFlag)
#include "tst_stopflag.moc"
