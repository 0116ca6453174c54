/*
 * Samples the stacks of the GUI thread, and of the render thread once it has registered, while the
 * GUI thread is held. A 2 ms precise timer on the GUI thread stamps the time, and a watcher thread
 * that wakes every millisecond sends SIGPROF to both threads whenever that stamp is more than 10
 * ms old; the signal handler records a backtrace into a fixed array. report stops the watcher,
 * prints every sample's frames resolved with dladdr and groups the samples into holds.
 * startIfAsked must run on the GUI thread once the application object exists, watchRenderThread on
 * the render thread; on systems other than Linux all three do nothing.
 */
#include "HoldTrace.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#if defined(Q_OS_LINUX)
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#endif

namespace HoldTrace {

#if defined(Q_OS_LINUX)

namespace {

// At most this many return addresses are kept for each sample.
constexpr int kDepth = 48;
// Signals past this count still raise g_count but store nothing, so every reader of the count
// clamps it.
constexpr int kMaxSamples = 20000;

struct Sample
{
    qint64 atNs = 0;
    bool render = false;
    int depth = 0;
    // Only the first depth entries are filled.
    void *frames[kDepth];
};

// A fixed array, so the signal handler never allocates.
Sample g_samples[kMaxSamples];
std::atomic<int> g_count {0};
// The time of the GUI thread's last timer tick; the watcher compares it with the clock to tell
// that the GUI thread is held.
std::atomic<qint64> g_tickNs {0};
// One stamp for each burst of signals, shared by the GUI and render samples of that burst, so
// holds are grouped by the watcher's clock.
std::atomic<qint64> g_sampleAtNs {0};
pthread_t g_gui;
pthread_t g_render;
// The render thread is signalled only once this is true, so g_render is never used before it has
// been set.
std::atomic<bool> g_hasRender {false};
// Set once the program quits: its threads end after that.
std::atomic<bool> g_stopped {false};
std::thread g_watch;
bool g_started = false;

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void onSignal(int)
{
    // fetch_add gives each signal its own slot even when both threads are handled at the same
    // moment.
    const int index = g_count.fetch_add(1, std::memory_order_relaxed);
    if (index >= kMaxSamples)
        return;
    Sample &sample = g_samples[index];
    // Every sample taken on a thread other than the GUI thread counts as the render thread's.
    sample.render = !pthread_equal(pthread_self(), g_gui);
    sample.atNs = g_sampleAtNs.load(std::memory_order_relaxed);
    sample.depth = backtrace(sample.frames, kDepth);
}

// What a sample's stack shows, told by its frames' symbols and libraries.
struct Seen
{
    bool waiting = false; // on another thread (the GUI thread on the render thread's sync)
    bool compiling = false; // shaders, in LLVM (llvmpipe)
};

Seen seenIn(const Sample &sample)
{
    Seen seen;
    // The first two frames are skipped here, as report skips them.
    for (int f = 2; f < sample.depth; ++f) {
        Dl_info info {};
        if (!dladdr(sample.frames[f], &info))
            continue;
        // Matched as a substring of the mangled name, so any overload of QWaitCondition::wait
        // counts.
        if (info.dli_sname && std::strstr(info.dli_sname, "QWaitCondition4wait"))
            seen.waiting = true;
        if (info.dli_fname && std::strstr(info.dli_fname, "libLLVM"))
            seen.compiling = true;
    }
    return seen;
}

// One line a hold of 20 ms or more (samples less than 5 ms apart): how much
// of it the GUI thread waited on another thread, and how much of it the
// render thread spent compiling shaders. A render thread sampled far less
// often than the GUI thread was not running: the machine's other work had
// its core.
void summarise(int count)
{
    struct Hold
    {
        qint64 fromNs = 0, toNs = 0;
        int gui = 0, guiWaiting = 0, render = 0, renderCompiling = 0;
    };
    std::vector<int> order(count);
    for (int i = 0; i < count; ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
        [](int a, int b) { return g_samples[a].atNs < g_samples[b].atNs; });
    std::vector<Hold> holds;
    for (const int i : order) {
        const Sample &sample = g_samples[i];
        // A gap of more than 5 ms between stamps starts a new hold: stamps at 0, 2, 4 and 20 ms
        // make two holds.
        if (holds.empty() || sample.atNs - holds.back().toNs > 5000000)
            holds.push_back({sample.atNs, sample.atNs});
        Hold &hold = holds.back();
        hold.toNs = sample.atNs;
        const Seen seen = seenIn(sample);
        if (sample.render) {
            ++hold.render;
            hold.renderCompiling += seen.compiling ? 1 : 0;
        } else {
            ++hold.gui;
            hold.guiWaiting += seen.waiting ? 1 : 0;
        }
    }
    for (const Hold &hold : holds) {
        // Sampling starts 10 ms into a hold.
        const double ms = double(hold.toNs - hold.fromNs) / 1e6 + 10.0;
        if (ms < 20.0)
            continue;
        std::fprintf(stderr,
            "held about %.0f ms from %lld ns: GUI thread sampled %d times, %d waiting on another "
            "thread; render thread sampled %d times, %d compiling shaders\n",
            ms, hold.fromNs, hold.gui, hold.guiWaiting, hold.render, hold.renderCompiling);
    }
}

} // namespace

void startIfAsked()
{
    if (qEnvironmentVariableIsEmpty("VELORAN_HOLD_TRACE"))
        return;
    g_started = true;
    void *warm[2];
    backtrace(warm, 2); // loads the unwinder outside the handler
    g_gui = pthread_self();
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_handler = onSignal;
    // SA_RESTART lets system calls cut short by the signal resume on the sampled threads.
    action.sa_flags = SA_RESTART;
    sigaction(SIGPROF, &action, nullptr);
    auto *tick = new QTimer;
    tick->setTimerType(Qt::PreciseTimer);
    QObject::connect(tick, &QTimer::timeout, [] { g_tickNs.store(steadyNs()); });
    // While the GUI event loop runs, the stamp is refreshed every 2 ms and never reaches the 10 ms
    // the watcher waits for.
    tick->start(2);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { g_stopped.store(true); });
    g_tickNs.store(steadyNs());
    // While the GUI thread stays held, the watcher signals about once a millisecond, so each
    // thread is sampled roughly every millisecond.
    g_watch = std::thread([] {
        while (!g_stopped.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const qint64 now = steadyNs();
            if (now - g_tickNs.load() > 10000000) {
                g_sampleAtNs.store(now);
                pthread_kill(g_gui, SIGPROF);
                if (g_hasRender.load())
                    pthread_kill(g_render, SIGPROF);
            }
        }
    });
}

void watchRenderThread()
{
    // Only the first call after a started trace registers a thread; later calls and untraced runs
    // change nothing.
    if (!g_started || g_hasRender.load())
        return;
    g_render = pthread_self();
    g_hasRender.store(true);
}

void report()
{
    if (!g_started)
        return;
    // The watcher is stopped and joined first, so no further signal is sent while the samples are
    // read.
    g_stopped.store(true);
    g_watch.join();
    const int count = std::min(g_count.load(std::memory_order_acquire), kMaxSamples);
    for (int i = 0; i < count; ++i) {
        const Sample &sample = g_samples[i];
        std::fprintf(stderr, "trace %lld %s:", sample.atNs, sample.render ? "render" : "gui");
        for (int f = 2; f < sample.depth; ++f) {
            Dl_info info {};
            // Printed as the symbol name when dladdr finds one, otherwise as the library plus the
            // offset from its base, otherwise as the raw address; the zeroed Dl_info leaves
            // dli_fname null when dladdr fails.
            if (dladdr(sample.frames[f], &info) && info.dli_sname) {
                std::fprintf(stderr, " %s", info.dli_sname);
            } else if (info.dli_fname) {
                std::fprintf(stderr, " %s+%#lx", info.dli_fname,
                    (unsigned long)((char *)sample.frames[f] - (char *)info.dli_fbase));
            } else {
                std::fprintf(stderr, " %p", sample.frames[f]);
            }
        }
        std::fprintf(stderr, "\n");
    }
    summarise(count);
}

#else

// Without Linux's signals and backtrace, tracing is not available and these calls do nothing.
void startIfAsked() { }
void watchRenderThread() { }
void report() { }

#endif

} // namespace HoldTrace
