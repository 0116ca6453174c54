// The heap an executable of the project runs with: jemalloc, linked in and
// set up by the settings compiled into the binary, serving the libraries'
// allocations too. A build that keeps the system's malloc has nothing to check.

#include <QString>
#include <QTest>

#ifdef VELORAN_HEAP_JEMALLOC
#include <jemalloc/jemalloc.h>

#include <cstdint>
#include <sys/types.h>
#include <type_traits>
#endif

class tst_Allocator : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void compiledSettingsHonoured_data();
    void compiledSettingsHonoured();
    void librariesAllocateFromIt();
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
template<typename T>
QByteArray option(const QByteArray &name)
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

} // namespace
#endif

void tst_Allocator::compiledSettingsHonoured_data()
{
    QTest::addColumn<QByteArray>("seen");
    QTest::addColumn<QByteArray>("value");
#ifdef VELORAN_HEAP_JEMALLOC
    QTest::newRow("huge pages") << option<const char *>("opt.thp") << QByteArray("always");
    QTest::newRow("huge pages for metadata") << option<const char *>("opt.metadata_thp") << QByteArray("auto");
    QTest::newRow("one arena") << option<unsigned>("opt.narenas") << QByteArray("1");
    QTest::newRow("dirty pages kept") << option<ssize_t>("opt.dirty_decay_ms") << QByteArray("100");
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

QTEST_APPLESS_MAIN(tst_Allocator)
#include "tst_allocator.moc"
