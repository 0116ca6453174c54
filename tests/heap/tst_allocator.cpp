// The heap an executable of the project runs with: jemalloc, linked in and
// set up by the settings compiled into the binary, serving the libraries'
// allocations too, and giving its free pages back when asked. A build that
// keeps the system's malloc has nothing to check.

#include "Heap.h"

#include <QString>
#include <QTest>

#include <atomic>
#include <optional>

#ifdef VELORAN_HEAP_JEMALLOC
#include <jemalloc/jemalloc.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>
#include <type_traits>
#include <vector>
#endif

class tst_Allocator : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void compiledSettingsHonoured_data();
    void compiledSettingsHonoured();
    void librariesAllocateFromIt();
    void releaseGivesFreePagesBack();
    void readingKeepsFreedPagesLonger();
    void allocatedBytesCountTheProgramsBlocks();
    void threadTallyReadsOneThreadFromAnother();
};

void tst_Allocator::init()
{
#ifndef VELORAN_HEAP_JEMALLOC
    QSKIP("built with the system's malloc (VELORAN_SYSTEM_MALLOC)");
#endif
    if (qEnvironmentVariableIsSet("MALLOC_CONF"))
        QSKIP("MALLOC_CONF overrides the compiled settings");
}

#ifdef VELORAN_HEAP_JEMALLOC
namespace {

// An option of jemalloc as text, read as the C type jemalloc keeps it in.
template <typename T> QByteArray option(const QByteArray &name)
{
    T value {};
    size_t size = sizeof(value);
    if (mallctl(name.constData(), &value, &size, nullptr, 0) != 0)
        return "unreadable";
    if constexpr (std::is_same_v<T, const char *>)
        return value;
    else if constexpr (std::is_same_v<T, bool>)
        return value ? "true" : "false";
    else
        return QByteArray::number(qint64(value));
}

// Pages of every arena that freed blocks left, dirty or muzzy (handed to the
// kernel lazily), that the system has not had back.
std::size_t freePages(const char *kind)
{
    std::uint64_t epoch = 1;
    size_t size = sizeof(epoch);
    mallctl("epoch", &epoch, &size, &epoch, size); // the statistics are refreshed on demand
    const std::string name = "stats.arenas." + std::to_string(MALLCTL_ARENAS_ALL) + kind;
    std::size_t count = 0;
    size = sizeof(count);
    return mallctl(name.c_str(), &count, &size, nullptr, 0) == 0 ? count : std::size_t(-1);
}

// A decay of the arena ("dirty_decay_ms" or "muzzy_decay_ms"), set for the
// life of the scope.
class Decay
{
public:
    Decay(const char *kind, ssize_t ms) : m_name(std::string("arena.0.") + kind) // narenas:1
    {
        size_t size = sizeof(m_old);
        m_ok = mallctl(m_name.c_str(), &m_old, &size, &ms, sizeof(ms)) == 0;
    }
    ~Decay()
    {
        if (m_ok)
            mallctl(m_name.c_str(), nullptr, nullptr, &m_old, sizeof(m_old));
    }
    Decay(const Decay &) = delete;
    Decay &operator=(const Decay &) = delete;
    bool ok() const { return m_ok; }
    ssize_t old() const { return m_old; }

private:
    std::string m_name;
    ssize_t m_old = 0;
    bool m_ok = false;
};

} // namespace
#endif

void tst_Allocator::compiledSettingsHonoured_data()
{
    QTest::addColumn<QByteArray>("seen");
    QTest::addColumn<QByteArray>("value");
#ifdef VELORAN_HEAP_JEMALLOC
    QTest::newRow("huge pages") << option<const char *>("opt.thp") << QByteArray("always");
    QTest::newRow("huge pages for metadata")
        << option<const char *>("opt.metadata_thp") << QByteArray("auto");
    QTest::newRow("one arena") << option<unsigned>("opt.narenas") << QByteArray("1");
    QTest::newRow("dirty pages kept")
        << option<ssize_t>("opt.dirty_decay_ms") << QByteArray("5000");
    QTest::newRow("muzzy pages kept")
        << option<ssize_t>("opt.muzzy_decay_ms") << QByteArray("10000");
    QTest::newRow("kept pages split for small blocks")
        << option<size_t>("opt.lg_extent_max_active_fit") << QByteArray("10");
    QTest::newRow("purging thread") << option<bool>("opt.background_thread") << QByteArray("true");
#endif
}

void tst_Allocator::compiledSettingsHonoured()
{
    QFETCH(QByteArray, seen);
    QFETCH(QByteArray, value);
    QCOMPARE(seen, value);
}

// Qt's own allocations go through the linked heap, not only the test's.
void tst_Allocator::librariesAllocateFromIt()
{
#ifdef VELORAN_HEAP_JEMALLOC
    const auto allocated = [] {
        std::uint64_t bytes = 0;
        size_t size = sizeof(bytes);
        return mallctl("thread.allocated", &bytes, &size, nullptr, 0) == 0 ? bytes : 0;
    };
    const std::uint64_t before = allocated();
    const QString text(100000, QLatin1Char('x'));
    QCOMPARE(text.size(), 100000);
    QVERIFY2(allocated() - before >= 200000, "QString's buffer came from another heap");
#endif
}

// Freed blocks leave pages the heap keeps for reuse; the release hands every
// one of them to the kernel lazily, and keeps the arena's own decay. The
// decays are stopped meanwhile, so that what is seen does not depend on how
// fast the test runs.
void tst_Allocator::releaseGivesFreePagesBack()
{
#ifdef VELORAN_HEAP_JEMALLOC
    const Decay dirtyNeverOnItsOwn("dirty_decay_ms", -1);
    const Decay muzzyNeverOnItsOwn("muzzy_decay_ms", -1);
    QVERIFY(dirtyNeverOnItsOwn.ok() && muzzyNeverOnItsOwn.ok());
    QVERIFY(muzzyNeverOnItsOwn.old() > 0);
    const std::size_t muzzyBefore = freePages(".pmuzzy");
    {
        // 64 MiB in blocks below the size that gets an arena of its own.
        std::vector<std::unique_ptr<char[]>> blocks;
        constexpr std::size_t kBlock = 256 * 1024;
        for (int i = 0; i < 256; ++i) {
            blocks.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
            std::memset(blocks.back().get(), 1, kBlock);
        }
    }
    constexpr std::size_t kHalf = 64 * 1024 * 1024 / 4096 / 2;
    QVERIFY2(freePages(".pdirty") >= kHalf, "freed pages were not kept");
    const std::uint64_t releases = Heap::releaseCount();
    Heap::releaseFreePages();
    QCOMPARE(freePages(".pdirty"), std::size_t(0));
    QVERIFY2(freePages(".pmuzzy") >= muzzyBefore + kHalf, "the pages were not handed back lazily");
    QCOMPARE(Heap::releaseCount(), releases + 1);
    // The arena keeps its decay: the release's is for the moment.
    ssize_t dirtyDecay = 0;
    size_t size = sizeof(dirtyDecay);
    QCOMPARE(mallctl("arena.0.dirty_decay_ms", &dirtyDecay, &size, nullptr, 0), 0);
    QCOMPARE(dirtyDecay, ssize_t(-1));
#endif
}

// While the reader reads, freed pages stay longer, through a release too;
// an open goes back to the decay the process started with.
void tst_Allocator::readingKeepsFreedPagesLonger()
{
#ifdef VELORAN_HEAP_JEMALLOC
    const auto decay = [] {
        ssize_t value = 0;
        size_t size = sizeof(value);
        return mallctl("arena.0.dirty_decay_ms", &value, &size, nullptr, 0) == 0 ? value : -2;
    };
    const ssize_t started = decay();
    Heap::keepFreedPages(Heap::FreedPages::KeptWhileReading);
    QCOMPARE_GT(decay(), started);
    const ssize_t reading = decay();
    Heap::releaseFreePages();
    QCOMPARE(decay(), reading);
    Heap::keepFreedPages(Heap::FreedPages::KeptWhileWorking);
    QCOMPARE(decay(), started);
#endif
}

// What the heap holds, read afresh, counts blocks from any thread and not
// the pages they leave free. The polled reading lags until the asking thread
// has allocated a step more, and then catches up; a watch sees the peak.
void tst_Allocator::allocatedBytesCountTheProgramsBlocks()
{
#ifdef VELORAN_HEAP_JEMALLOC
    constexpr std::int64_t kBlock = 64 * 1024 * 1024;
    const auto otherThreadAllocates = [](std::unique_ptr<char[]> *block) {
        std::thread([block] {
            *block = std::make_unique_for_overwrite<char[]>(kBlock);
            std::memset(block->get(), 1, kBlock);
        }).join();
    };
    const std::int64_t polled = Heap::allocatedBytesPolled();
    QVERIFY(polled > 0);
    std::unique_ptr<char[]> block;
    otherThreadAllocates(&block);
    QVERIFY2(Heap::allocatedBytesPolled() < polled + kBlock, "the polled reading read afresh");
    const auto step = std::make_unique_for_overwrite<char[]>(Heap::kPolledReadStep);
    std::memset(step.get(), 1, Heap::kPolledReadStep); // kept: an unused block may be elided
    QVERIFY2(Heap::allocatedBytesPolled() >= polled + kBlock, "the polled reading lagged on");
    QCOMPARE(step[Heap::kPolledReadStep - 1], char(1));

    const std::int64_t held = Heap::allocatedBytes();
    block.reset();
    QVERIFY2(Heap::allocatedBytes() <= held - kBlock, "a freed block was still counted");
    Heap::PeakWatch watch;
    otherThreadAllocates(&block);
    block.reset();
    QVERIFY(watch.stop() >= held);
#else
    QCOMPARE(Heap::allocatedBytes(), std::int64_t(-1));
#endif
}

// What a walk holds, read by the gate on another thread: what that thread
// allocated and still holds, not what others did, and what it freed again.
void tst_Allocator::threadTallyReadsOneThreadFromAnother()
{
#ifdef VELORAN_HEAP_JEMALLOC
    constexpr std::int64_t kBlock = 16 * 1024 * 1024;
    std::atomic<int> step {0};
    std::optional<Heap::ThreadTally> tally;
    std::thread walker([&] {
        tally = Heap::ThreadTally::ofThisThread();
        auto block = std::make_unique_for_overwrite<char[]>(kBlock);
        std::memset(block.get(), 1, kBlock);
        step = 1;
        while (step != 2)
            std::this_thread::yield();
        block.reset();
        step = 3;
        while (step != 4)
            std::this_thread::yield();
    });
    QTRY_COMPARE(step.load(), 1);
    const auto elsewhere = std::make_unique_for_overwrite<char[]>(kBlock);
    std::memset(elsewhere.get(), 1, kBlock);
    QVERIFY(tally->sinceTaken() >= kBlock);
    QVERIFY(tally->sinceTaken() < 2 * kBlock);
    step = 2;
    QTRY_COMPARE(step.load(), 3);
    QVERIFY(tally->sinceTaken() < kBlock);
    step = 4;
    walker.join();
#else
    QCOMPARE(Heap::ThreadTally::ofThisThread().sinceTaken(), std::int64_t(0));
#endif
}

QTEST_APPLESS_MAIN(tst_Allocator)
#include "tst_allocator.moc"
