// The frame budget's overrun flag keeps the contract of every stop flag: it
// may be asked on any thread, and then reads and charges the thread that
// made it, never the one that asks. So the layout of a run long enough to
// use pool helpers may be given it.

#include "ChunkLayoutEngine.h"
#include "DocumentModel.h"
#include "FrameBudget.h"

#include <QMutex>
#include <QSet>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <thread>
#include <utility>

#include <time.h>

namespace {

qint64 threadCpuUs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Works on the calling thread until it has spent `us` of its own time.
void spendThreadTime(qint64 us)
{
    const qint64 until = threadCpuUs() + us;
    volatile quint64 sink = 0;
    while (threadCpuUs() < until) {
        for (int i = 0; i < 10000; ++i)
            sink = sink + quint64(i);
    }
}

// A chunk of one paragraph of one text run of `characters` characters.
ContentChunk oneRun(qsizetype characters)
{
    const QString word = QStringLiteral("lorem ipsum dolor sit amet ");
    QString text;
    text.reserve(characters + word.size());
    while (text.size() < characters)
        text += word;
    InlineItem run;
    run.kind = InlineItem::Text;
    run.text = text;
    BlockItem block;
    block.type = BlockItem::Paragraph;
    block.inlines.append(run);
    ContentChunk chunk;
    chunk.blocks.append(block);
    chunk.weight = int(text.size());
    return chunk;
}

} // namespace

class tst_FrameBudget : public QObject
{
    Q_OBJECT

private slots:
    void overrunReadsItsMakersTime();
    void longRunStopsOnItsHelpersToo();
};

// Asked on another thread, the flag holds by the time of the thread that
// made it, and closes that thread's turn, not the asking thread's.
void tst_FrameBudget::overrunReadsItsMakersTime()
{
    const StopFlag overrun = FrameBudget::overrun(0);
    // A thread of its own: a pool's future may run its task on the
    // thread that waits for it.
    const auto askedElsewhere = [&overrun](qint64 spendUs) {
        std::pair<bool, bool> found;
        std::thread asking([&] {
            // The asking thread's own time does not count.
            spendThreadTime(spendUs);
            const bool held = overrun.isSet();
            // Nor is its own turn closed by what it found.
            found = {held, FrameBudget::take(1)};
        });
        asking.join();
        return found;
    };
    const auto [heldBefore, helperFree] = askedElsewhere(2 * FrameBudget::kMostTurnUs);
    QVERIFY(!heldBefore);
    QVERIFY(helperFree);
    QVERIFY(FrameBudget::take(1));

    spendThreadTime(2 * FrameBudget::kMostTurnUs);
    const auto [heldAfter, helperStillFree] = askedElsewhere(0);
    QVERIFY(heldAfter);
    QVERIFY(helperStillFree);
    // The maker's turn, still the same one, has nothing left.
    QVERIFY(!FrameBudget::take(1));
    QVERIFY(overrun.isSet());
}

// A run of 4 Mi characters is prepared by the pool's helpers and this
// thread together; given the frame budget's flag it stops on all of them
// once this thread has taken its time, and the turn is closed.
void tst_FrameBudget::longRunStopsOnItsHelpersToo()
{
    if (QThreadPool::globalInstance()->maxThreadCount() < 2)
        QThreadPool::globalInstance()->setMaxThreadCount(2);
    const ContentChunk chunk = oneRun(qsizetype(5) << 20);
    QThread *gui = QThread::currentThread();
    QMutex mutex;
    QWaitCondition helperAsked;
    QSet<QThread *> askedOn;
    const StopFlag overrun = FrameBudget::overrun(0);
    const StopFlag watched = [&] {
        QMutexLocker lock(&mutex);
        askedOn.insert(QThread::currentThread());
        if (QThread::currentThread() != gui) {
            helperAsked.wakeAll();
            return overrun.isSet();
        }
        // Until a helper has begun, this thread goes on and lends it the
        // core at each look: on starved cores it could otherwise take its
        // time and stop before any helper ran.
        if (askedOn.size() == 1 && !helperAsked.wait(&mutex, 10))
            return false;
        return overrun.isSet();
    };
    const std::optional<ChunkLayoutEngine::PreparedChunk> prepared
        = ChunkLayoutEngine::prepareChunk(chunk, 16.0, nullptr, watched);
    QVERIFY(!prepared);
    QVERIFY(overrun.isSet());
    QVERIFY(askedOn.contains(gui));
    // The work went to the pool, which asked the flag there.
    QVERIFY(askedOn.size() > 1);
    QVERIFY(!FrameBudget::take(1));
}

QTEST_MAIN(tst_FrameBudget)
#include "tst_framebudget.moc"
