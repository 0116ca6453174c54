#include "ChunkLayoutEngine.h"
#include "IBookImageResolver.h"

#include <QRegularExpression>
#include <QTest>

#include <fstream>
#include <new>
#include <string>

// A real shortage is made with a limit on address space (Linux, glibc). The
// sanitizers reserve address space of their own: a limit on it fails them
// instead of the job.
#if defined(Q_OS_LINUX) && defined(__GLIBC__)
#define VELORAN_CAN_LIMIT_MEMORY 1
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#undef VELORAN_CAN_LIMIT_MEMORY
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)                            \
    || __has_feature(memory_sanitizer)
#undef VELORAN_CAN_LIMIT_MEMORY
#endif
#endif

#ifdef VELORAN_CAN_LIMIT_MEMORY
#include <malloc.h>
#include <sys/resource.h>
#endif

using namespace ChunkLayoutEngine;

namespace {

#ifdef VELORAN_CAN_LIMIT_MEMORY
constexpr rlim_t kHeadroom = 16 * 1024 * 1024;

// Bytes of address space the process holds now; 0 when unknown.
rlim_t addressSpaceInUse()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0)
            return rlim_t(std::stoull(line.substr(7))) * 1024;
    }
    return 0;
}
#endif

// While it lives, the process may map only a little more memory, so a large
// job runs out of memory as it would on a full machine. Where no such limit
// can be set, isSet() is false.
class AddressSpaceLimit
{
public:
    AddressSpaceLimit()
    {
#ifdef VELORAN_CAN_LIMIT_MEMORY
        const rlim_t inUse = addressSpaceInUse();
        if (inUse == 0 || getrlimit(RLIMIT_AS, &m_saved) != 0)
            return;
        rlimit tight = m_saved;
        tight.rlim_cur = inUse + kHeadroom;
        m_set = setrlimit(RLIMIT_AS, &tight) == 0;
#endif
    }
    ~AddressSpaceLimit()
    {
#ifdef VELORAN_CAN_LIMIT_MEMORY
        if (m_set)
            setrlimit(RLIMIT_AS, &m_saved);
#endif
    }
    AddressSpaceLimit(const AddressSpaceLimit &) = delete;
    AddressSpaceLimit &operator=(const AddressSpaceLimit &) = delete;

    bool isSet() const
    {
        return m_set;
    }

private:
#ifdef VELORAN_CAN_LIMIT_MEMORY
    rlimit m_saved {};
#endif
    bool m_set = false;
};

class ExhaustedResolver : public IBookImageResolver
{
public:
    QImage resolveImage(const QString &) override { throw std::bad_alloc(); }
    QSizeF imageSize(const QString &) override { throw std::bad_alloc(); }
};

ContentChunk paragraphOf(const QList<InlineItem> &inlines)
{
    BlockItem block;
    block.align = TextAlign::Justify;
    block.inlines = inlines;
    ContentChunk chunk;
    chunk.blocks = {block};
    return chunk;
}

ContentChunk paragraphOf(const QString &text)
{
    InlineItem run;
    run.text = text;
    return paragraphOf(QList<InlineItem> {run});
}

QString manyWords()
{
    return QStringLiteral("every word of this paragraph costs its items ").repeated(60000);
}

const char *const kNoLimit = "needs a limit on address space (Linux, glibc, no sanitizer)";

LayoutParams column()
{
    LayoutParams p;
    p.contentWidth = 600;
    return p;
}

} // namespace

class TestOutOfMemory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
#ifdef VELORAN_CAN_LIMIT_MEMORY
        // Large blocks mapped and unmapped one by one, and the heap's top
        // given back, so the address space in use is what is live: memory
        // freed by an earlier step is not headroom for the next.
        mallopt(M_MMAP_THRESHOLD, 64 * 1024);
        mallopt(M_TRIM_THRESHOLD, 64 * 1024);
#endif
    }

    void resolverOutOfMemoryEmptiesTheChunk()
    {
        InlineItem image;
        image.kind = InlineItem::Image;
        image.image.set(InlineImage {QStringLiteral("cbz:/huge.png")});
        InlineItem text;
        text.text = QStringLiteral("a caption ");
        ExhaustedResolver resolver;
        QTest::ignoreMessage(QtCriticalMsg,
            QRegularExpression(QStringLiteral("^Out of memory preparing a chunk of 1 blocks")));
        QVERIFY(prepareChunk(paragraphOf({text, image}), 16, &resolver).blocks.isEmpty());
        QCOMPARE(prepareChunk(paragraphOf({text, image}), 16, nullptr).blocks.size(), 1);
    }

    void preparationFailsAloneAndTheNextSucceeds()
    {
        const ContentChunk chunk = paragraphOf(manyWords());
        prepareChunk(paragraphOf(QStringLiteral("fonts loaded first")), 16, nullptr);
        {
            AddressSpaceLimit limit;
            if (!limit.isSet())
                QSKIP(kNoLimit);
            QTest::ignoreMessage(QtCriticalMsg,
                QRegularExpression(QStringLiteral("^Out of memory preparing a chunk of 1 blocks")));
            QVERIFY(prepareChunk(chunk, 16, nullptr).blocks.isEmpty());
        }
        const PreparedChunk prepared = prepareChunk(chunk, 16, nullptr);
        QCOMPARE(prepared.blocks.size(), 1);
        QVERIFY(prepared.blocks.at(0).paragraph.words.size() > 100000);
    }

    void layoutFailsAloneAndTheNextSucceeds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addRow("many words") << manyWords();
        // A long word costs about what its lines do: it takes millions of
        // characters to need more than the headroom.
        QTest::addRow("one word of sixteen million characters")
            << QString(1 << 24, QLatin1Char('x'));
    }

    void layoutFailsAloneAndTheNextSucceeds()
    {
        QFETCH(QString, text);
        const PreparedChunk prepared = prepareChunk(paragraphOf(text), 16, nullptr);
        {
            AddressSpaceLimit limit;
            if (!limit.isSet())
                QSKIP(kNoLimit);
            QTest::ignoreMessage(QtCriticalMsg,
                QRegularExpression(
                    QStringLiteral("^Out of memory laying out a chunk of 1 blocks")));
            const ChunkLayout layout = layoutPreparedChunk(prepared, column());
            QCOMPARE(layout.lineCount(), 0);
            QCOMPARE(layout.height, 0.0);
            QCOMPARE(layout.width, 600.0);
        }
        QVERIFY(layoutPreparedChunk(prepared, column()).lineCount() > 1000);
    }
};

QTEST_MAIN(TestOutOfMemory)
#include "tst_outofmemory.moc"
