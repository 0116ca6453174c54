/*
 * Checks that HistoryPath holds any QString unit for unit and that its SHA-256 hash, the 64-bit
 * start of that hash, equality, qHash and moves all agree with the plain string. heldExactly runs
 * once per row of a table of awkward paths. concurrentHashStart has four threads ask hashStart of
 * the same 2000 paths at once and compares every answer with a hash made afresh.
 */
#include "HistoryPath.h"

#include <QCryptographicHash>
#include <QSet>
#include <QTest>

#include <cstring>

class tst_HistoryPath : public QObject
{
    Q_OBJECT

private slots:
    void heldExactly_data();
    void heldExactly();
    void concurrentHashStart();
};

// Each row holds text that a round trip through UTF-8 could change: unpaired or reversed
// surrogates, a leading byte-order mark, a zero unit, INI special characters, and 100000 units of
// a two-byte UTF-8 character.
void tst_HistoryPath::heldExactly_data()
{
    QTest::addColumn<QString>("path");
    QTest::addRow("plain") << QStringLiteral("/b/a.epub");
    QTest::addRow("lone high surrogate")
        << QStringLiteral("/b/a") + QChar(0xD800) + QStringLiteral(".epub");
    QTest::addRow("lone low surrogate at the end") << QStringLiteral("/b/a.epub") + QChar(0xDC00);
    QTest::addRow("reversed pair") << QStringLiteral("/b/") + QChar(0xDC00) + QChar(0xD800);
    QTest::addRow("pair") << QString::fromUtf16(u"/b/\U0001F4DA.epub");
    QTest::addRow("byte-order mark first") << QString::fromUtf16(u"\ufeff/b/a.epub");
    QTest::addRow("line breaks and INI's own characters")
        << QStringLiteral("/b/one\ntwo\r\n\"q\" a=b; c\\e.txt");
    QTest::addRow("zero unit") << QStringLiteral("/b/a") + QChar(0) + QStringLiteral("b");
    QTest::addRow("Latin-1 and wide") << QString::fromUtf16(u"/b/\u00ff\u0100\u4e2d\ufffd\uffff");
    QTest::addRow("very long") << u'/' + QString(100000, u'\u00e9');
}

// Whatever a path holds comes back unit for unit, in either form, equal to
// itself alone, with the hash of its UTF-8 bytes as Qt makes them.
void tst_HistoryPath::heldExactly()
{
    QFETCH(QString, path);
    const HistoryPath held(path);
    QCOMPARE(held.toString(), path);
    HistoryPath::Scratch scratch;
    QCOMPARE(held.view(scratch).toString(), path);

    // The expected hash is taken over path.toUtf8(), so it follows whatever Qt makes of lone
    // surrogates rather than the raw UTF-16 units.
    const QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256);
    QCOMPARE(held.hash(), hash);
    QCOMPARE(HistoryPath::hashOf(path), hash);
    // hashStart must equal the first eight hash bytes read as a uint64 in host byte order; memcpy
    // does that read without an unaligned or type-punned access.
    std::uint64_t start = 0;
    std::memcpy(&start, hash.constData(), sizeof start);
    QCOMPARE(held.hashStart(), start);
    QCOMPARE(held.hashStart(), start); // the kept one

    const HistoryPath again(QString(path.constData(), path.size())); // a block of its own
    QVERIFY(again == held);
    QCOMPARE(qHash(again, 7), qHash(held, 7));
    // Every row is at least one unit long, so chopped(1) and the default-constructed path are
    // always different texts.
    QVERIFY(HistoryPath(path + u'x') != held);
    QVERIFY(HistoryPath(path.chopped(1)) != held);
    QVERIFY(HistoryPath() != held);
    // held and again are equal, so the set keeps one of them plus the longer path: 2.
    QCOMPARE(QSet<HistoryPath>({held, again, HistoryPath(path + u'x')}).size(), 2);

    HistoryPath copy = held;
    HistoryPath moved = std::move(copy);
    // The moved-from object must end empty rather than keep its text.
    QVERIFY(copy.isEmpty());
    QCOMPARE(moved.toString(), path);
}

// Threads that make one path's hash at once all get it, and it is kept.
void tst_HistoryPath::concurrentHashStart()
{
    // No hash is asked for before the threads start, so the first request for each path is made by
    // threads running at the same time.
    QList<HistoryPath> paths;
    for (int i = 0; i < 2000; ++i)
        paths.append(HistoryPath(QStringLiteral("/b/%1.epub").arg(i)));
    // One list per thread; each thread appends only to its own, so paths is the only thing they
    // share.
    QList<QList<std::uint64_t>> seen(4);
    QList<QThread *> threads;
    for (QList<std::uint64_t> &starts : seen) {
        threads.append(QThread::create([&paths, &starts] {
            for (const HistoryPath &path : paths)
                starts.append(path.hashStart());
        }));
        threads.constLast()->start();
    }
    for (QThread *thread : std::as_const(threads)) {
        QVERIFY(thread->wait());
        delete thread;
    }
    // Index i of every thread's list must match a hash made from the text on this thread, so no
    // thread saw a half-made value.
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QByteArray hash = HistoryPath::hashOf(paths.at(i).toString());
        std::uint64_t start = 0;
        std::memcpy(&start, hash.constData(), sizeof start);
        for (const QList<std::uint64_t> &starts : std::as_const(seen))
            QCOMPARE(starts.at(i), start);
    }
}

QTEST_GUILESS_MAIN(tst_HistoryPath)
#include "tst_historypath.moc"
