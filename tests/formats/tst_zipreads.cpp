#include "ZipByteSource.h"
#include "ZipFixture.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

// Reads of one open zip source from many threads at once, as an open's
// walks and the image resolver make them: each read gets its own entry
// whole, whatever the others read meanwhile.
class TestZipReads : public QObject
{
    Q_OBJECT

private slots:
    void threadsReadSideBySide_data();
    void threadsReadSideBySide();
    void cutShortFileReadsDamaged();
};

namespace {

// Entries of distinct content and sizes, some past the handles' buffers.
QList<QPair<QString, QByteArray>> entries()
{
    QList<QPair<QString, QByteArray>> list;
    for (int i = 0; i < 60; ++i) {
        QByteArray bytes;
        for (int j = 0; bytes.size() < 300 + i * i * 37; ++j)
            bytes += "entry " + QByteArray::number(i) + " line " + QByteArray::number(j) + "\n";
        list.append({QStringLiteral("OEBPS/e%1.xhtml").arg(i), bytes});
    }
    return list;
}

} // namespace

void TestZipReads::threadsReadSideBySide_data()
{
    QTest::addColumn<int>("method");
    QTest::addRow("stored") << int(ZipFixture::Method::Stored);
    QTest::addRow("deflated") << int(ZipFixture::Method::Deflated);
}

void TestZipReads::threadsReadSideBySide()
{
    QFETCH(int, method);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.zip"));
    const auto list = entries();
    QVERIFY(ZipFixture::write(path, list, ZipFixture::Method(method)));
    ZipByteSource source;
    QVERIFY(source.open(path));

    // More threads than the source opens handles, so that some wait.
    constexpr int kThreads = ZipByteSource::kMaxHandles + 4;
    std::atomic<int> wrong {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                for (qsizetype i = 0; i < list.size(); ++i) {
                    const auto &[name, bytes] = list.at((i * 7 + t + round) % list.size());
                    if (source.readEntry(name) != bytes)
                        ++wrong;
                }
                // Names the listing lacks are looked up in the directory.
                if (!source.readEntry(QStringLiteral("missing")).isEmpty())
                    ++wrong;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(wrong.load(), 0);

    // Closed with the handles it opened, and open again.
    QVERIFY(source.open(path));
    QCOMPARE(source.readEntry(list.last().first), list.last().second);
}

// An archive cut short after it was opened reads what is left as damaged,
// never as another entry's bytes.
void TestZipReads::cutShortFileReadsDamaged()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.zip"));
    const auto list = entries();
    QVERIFY(ZipFixture::write(path, list, ZipFixture::Method::Deflated));
    ZipByteSource source;
    QVERIFY(source.open(path));
    QFile file(path);
    QVERIFY(file.resize(file.size() / 2));
    QCOMPARE(source.readEntry(list.first().first), list.first().second);
    const EntryRead late = source.readEntryPart(list.last().first, IByteSource::kMaxReadBytes);
    QVERIFY(late.status != EntryRead::Complete);
}

QTEST_GUILESS_MAIN(TestZipReads)
#include "tst_zipreads.moc"
