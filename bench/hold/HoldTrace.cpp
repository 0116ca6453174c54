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

#if defined(Q_OS_LINUX)
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#endif

namespace HoldTrace {

#if defined(Q_OS_LINUX)

namespace {

constexpr int kDepth = 48;
constexpr int kMaxSamples = 20000;

struct Sample
{
    qint64 atNs = 0;
    bool render = false;
    int depth = 0;
    void *frames[kDepth];
};

Sample g_samples[kMaxSamples];
std::atomic<int> g_count {0};
std::atomic<qint64> g_tickNs {0};
std::atomic<qint64> g_sampleAtNs {0};
pthread_t g_gui;
pthread_t g_render;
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
    const int index = g_count.fetch_add(1, std::memory_order_relaxed);
    if (index >= kMaxSamples)
        return;
    Sample &sample = g_samples[index];
    sample.render = !pthread_equal(pthread_self(), g_gui);
    sample.atNs = g_sampleAtNs.load(std::memory_order_relaxed);
    sample.depth = backtrace(sample.frames, kDepth);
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
    action.sa_flags = SA_RESTART;
    sigaction(SIGPROF, &action, nullptr);
    auto *tick = new QTimer;
    tick->setTimerType(Qt::PreciseTimer);
    QObject::connect(tick, &QTimer::timeout, [] { g_tickNs.store(steadyNs()); });
    tick->start(2);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { g_stopped.store(true); });
    g_tickNs.store(steadyNs());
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
    if (!g_started || g_hasRender.load())
        return;
    g_render = pthread_self();
    g_hasRender.store(true);
}

void report()
{
    if (!g_started)
        return;
    g_stopped.store(true);
    g_watch.join();
    const int count = std::min(g_count.load(std::memory_order_acquire), kMaxSamples);
    for (int i = 0; i < count; ++i) {
        const Sample &sample = g_samples[i];
        std::fprintf(stderr, "trace %lld %s:", sample.atNs, sample.render ? "render" : "gui");
        for (int f = 2; f < sample.depth; ++f) {
            Dl_info info {};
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
}

#else

void startIfAsked() { }
void watchRenderThread() { }
void report() { }

#endif

} // namespace HoldTrace
