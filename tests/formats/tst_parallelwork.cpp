#include "ParallelWork.h"
#include "Patience.h"

#include <QMutex>
#include <QSet>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <stdexcept>
#include <vector>

class TestParallelWork : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void everyIterationOnce_data();
    void everyIterationOnce();
    void firstFailureRethrown();

private:
    int m_poolSize = 0;
};

void TestParallelWork::init()
{
    m_poolSize = QThreadPool::globalInstance()->maxThreadCount();
}

void TestParallelWork::cleanup()
{
    QThreadPool::globalInstance()->setMaxThreadCount(m_poolSize);
}

void TestParallelWork::everyIterationOnce_data()
{
    QTest::addColumn<int>("poolSize");
    QTest::addColumn<int>("threads"); // asked of run(); 0: the pool's size
    QTest::addColumn<bool>("fromPool"); // run() called from a job of the pool

    QTest::addRow("pool of four, from outside") << 4 << 0 << false;
    QTest::addRow("pool of four, from a job") << 4 << 0 << true;
    // The caller holds the pool's only thread: the helpers it queues cannot
    // start, so the caller must do every iteration itself.
    QTest::addRow("pool of one, from its only job, four asked") << 1 << 4 << true;
    QTest::addRow("one thread asked") << 4 << 1 << false;
}

void TestParallelWork::everyIterationOnce()
{
    QFETCH(int, poolSize);
    QFETCH(int, threads);
    QFETCH(bool, fromPool);
    QThreadPool::globalInstance()->setMaxThreadCount(poolSize);

    constexpr int kCount = 200;
    std::vector<std::atomic<int>> calls(kCount);
    QMutex mutex;
    QSet<QThread *> workers;
    auto loop = [&] {
        ParallelWork::run(
            kCount,
            [&](int i) {
                ++calls[i];
                QMutexLocker lock(&mutex);
                workers.insert(QThread::currentThread());
            },
            threads);
    };
    QThread *caller = QThread::currentThread();
    if (fromPool) {
        QFuture<void> done = QtConcurrent::run([&] {
            caller = QThread::currentThread();
            loop();
        });
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), TestSupport::kPatienceMs);
    } else {
        loop();
    }
    for (int i = 0; i < kCount; ++i)
        QCOMPARE(calls[i].load(), 1);
    // With one thread, or with the pool's only thread held by the caller,
    // the caller does it all.
    if (threads == 1 || poolSize == 1)
        QCOMPARE(workers, QSet<QThread *>({caller}));
    // Helpers queued but never needed must not outlive their loop's state.
    QThreadPool::globalInstance()->waitForDone();
}

void TestParallelWork::firstFailureRethrown()
{
    QThreadPool::globalInstance()->setMaxThreadCount(4);
    std::atomic<int> calls {0};
    bool thrown = false;
    try {
        ParallelWork::run(50, [&](int i) {
            ++calls;
            if (i == 17)
                throw std::bad_alloc();
        });
    } catch (const std::bad_alloc &) {
        thrown = true;
    }
    QVERIFY(thrown);
    QCOMPARE(calls.load(), 50); // the others still ran to the end
}

QTEST_GUILESS_MAIN(TestParallelWork)
#include "tst_parallelwork.moc"
