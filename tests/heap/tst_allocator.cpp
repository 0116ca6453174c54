// The heap an executable of the project runs with: jemalloc, linked in and
// set up by the settings compiled into the binary, serving the libraries'
// allocations too. A build that keeps the system's malloc has nothing to check.

#include <QString>
#include <QTest>

#ifdef VELORAN_HEAP_JEMALLOC
#include <jemalloc/jemalloc.h>

#include <cstdint>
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

void tst_Allocator::compiledSettingsHonoured_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("huge pages") << QByteArray("opt.thp") << QByteArray("always");
    QTest::newRow("huge pages for metadata") << QByteArray("opt.metadata_thp") << QByteArray("auto");
    QTest::newRow("purging thread") << QByteArray("opt.background_thread") << QByteArray("true");
}

void tst_Allocator::compiledSettingsHonoured()
{
#ifdef VELORAN_HEAP_JEMALLOC
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    QByteArray seen;
    if (value == "true" || value == "false") {
        bool flag = false;
        size_t size = sizeof(flag);
        QCOMPARE(mallctl(name.constData(), &flag, &size, nullptr, 0), 0);
        seen = flag ? "true" : "false";
    } else {
        const char *text = nullptr;
        size_t size = sizeof(text);
        QCOMPARE(mallctl(name.constData(), &text, &size, nullptr, 0), 0);
        seen = text;
    }
    QCOMPARE(seen, value);
#endif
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
