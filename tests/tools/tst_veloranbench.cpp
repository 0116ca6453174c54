// The benchmark tool over real and hostile books: every file of the test
// corpus opens or fails with a clear error, in its own process, and never
// hangs; the layout pass gives the same result on pool threads.

#include "FileFixture.h"
#include "TestSupport.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Only a hang runs this long, however busy the machine.
constexpr int kHangGuardMs = 120000;

struct Run
{
    bool finished = false;
    bool crashed = false;
    int exitCode = -1;
    QList<QJsonObject> objects; // one per stdout line
    QString errorText;
};

Run runBench(const QStringList &arguments)
{
    Run run;
    QProcess process;
    process.start(QStringLiteral(VELORAN_BENCH_EXE), arguments);
    if (!process.waitForFinished(kHangGuardMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.finished = true;
    run.crashed = process.exitStatus() != QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.errorText = QString::fromUtf8(process.readAllStandardError());
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        if (!line.trimmed().isEmpty())
            run.objects.append(QJsonDocument::fromJson(line).object());
    }
    return run;
}

// Every file of the corpus and its image folder, as the user could pick them.
QStringList corpusBooks()
{
    QStringList books;
    QDirIterator it(TestSupport::corpusDir(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileInfo().isFile() || path.endsWith(QLatin1String("-folder")))
            books.append(path);
    }
    books.sort();
    return books;
}

// Paragraphs of varied length, enough for several chunks; empty on failure.
QString writeProse(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("prose.txt"));
    const QByteArray sentence = "The river ran slow and brown under the old stone bridge, ";
    QByteArray prose;
    for (int p = 0; p < 120; ++p)
        prose += sentence.repeated(1 + p % 9) + "and evening came.\n\n";
    return FileFixture::write(path, prose) ? path : QString();
}

} // namespace

class TestVeloranBench : public QObject
{
    Q_OBJECT

private slots:
    void openEveryCorpusFile_data();
    void openEveryCorpusFile();
    void layoutSameOnPoolThreads_data();
    void layoutSameOnPoolThreads();
    void onceLaysOutAsTheFullMode();
    void heightsLayOutAsTheFullMode_data();
    void heightsLayOutAsTheFullMode();
};

void TestVeloranBench::openEveryCorpusFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expect"); // "fail", "text", "images" or "either"

    if (!TestSupport::corpusAvailable()) {
        QTest::addRow("no corpus") << QString() << QString();
        return;
    }
    // Books known to open; the rest of the corpus may open or be refused.
    static const QStringList text {QStringLiteral("epub/trees.epub"),
        QStringLiteral("fb2/clach04-sample_test_book.fb2"),
        QStringLiteral("txt/candide-utf-8.txt")};
    static const QStringList images {QStringLiteral("comics/bobby-make-believe-1915.cbz"),
        QStringLiteral("comics/haruko-folder"), QStringLiteral("comics/haruko-folder/01.jpg")};
    const QString root = TestSupport::corpusDir() + QLatin1Char('/');
    for (const QString &path : corpusBooks()) {
        const QString name = path.mid(root.size());
        QString expect = QStringLiteral("either");
        if (name.startsWith(QLatin1String("archives/")) || name == QLatin1String("README.md"))
            expect = QStringLiteral("fail"); // no format row takes them
        else if (text.contains(name))
            expect = QStringLiteral("text");
        else if (images.contains(name))
            expect = QStringLiteral("images"); // an image file opens its folder
        QTest::addRow("%s", qPrintable(name)) << path << expect;
    }
}

void TestVeloranBench::openEveryCorpusFile()
{
    VELORAN_REQUIRE_CORPUS();
    QFETCH(QString, path);
    QFETCH(QString, expect);

    const Run run = runBench({QStringLiteral("open"), path});
    QVERIFY2(run.finished, "no result within 120 s: the open hangs");
    QVERIFY2(!run.crashed, qPrintable(run.errorText));
    QCOMPARE(run.objects.size(), 1);
    const QJsonObject book = run.objects.constFirst();
    QCOMPARE(book.value(QLatin1String("book")).toString(), path);

    const bool ok = book.value(QLatin1String("ok")).toBool();
    QCOMPARE(run.exitCode, ok ? 0 : 1);
    if (!ok) {
        QVERIFY2(expect == QLatin1String("fail") || expect == QLatin1String("either"),
            qPrintable(book.value(QLatin1String("error")).toString()));
        QVERIFY(!book.value(QLatin1String("error")).toString().trimmed().isEmpty());
        QVERIFY(run.errorText.contains(QLatin1String("error:")));
        return;
    }
    QVERIFY2(expect != QLatin1String("fail"), "opened a file that no format takes");
    const int mode = book.value(QLatin1String("mode")).toInt(-1);
    static const QRegularExpression md5(QStringLiteral("^[0-9a-f]{32}$"));
    QVERIFY(md5.match(book.value(QLatin1String("hash")).toString()).hasMatch());
    QVERIFY(book.value(QLatin1String("openMs")).toDouble() >= 0.0);
    // The hostile-book budget is judged by the tool, never here.
    QVERIFY(book.value(QLatin1String("withinBudget")).isBool());
    if (mode == 1) {
        QVERIFY(expect == QLatin1String("text") || expect == QLatin1String("either"));
        // A text book has at least its fallback chunk.
        QVERIFY(book.value(QLatin1String("chunks")).toInteger() >= 1);
        QVERIFY(book.value(QLatin1String("pages")).toInteger() >= 1);
    } else {
        QCOMPARE(mode, 0);
        QVERIFY(expect == QLatin1String("images") || expect == QLatin1String("either"));
        QVERIFY(book.value(QLatin1String("imagePages")).toInteger() >= 1);
    }
}

void TestVeloranBench::layoutSameOnPoolThreads_data()
{
    QTest::addColumn<int>("threads");
    QTest::addRow("one pool thread") << 1;
    QTest::addRow("three pool threads") << 3;
}

void TestVeloranBench::layoutSameOnPoolThreads()
{
    QFETCH(int, threads);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = writeProse(dir);
    QVERIFY(!path.isEmpty());

    const QStringList common {
        QStringLiteral("layout"), path, QStringLiteral("--repeat"), QStringLiteral("1")};
    const Run serial = runBench(common);
    const Run pooled
        = runBench(common + QStringList {QStringLiteral("--threads"), QString::number(threads)});
    for (const Run *run : {&serial, &pooled}) {
        QVERIFY(run->finished);
        QVERIFY2(!run->crashed && run->exitCode == 0, qPrintable(run->errorText));
        QCOMPARE(run->objects.size(), 1);
    }
    const QJsonObject a = serial.objects.constFirst();
    const QJsonObject b = pooled.objects.constFirst();
    QVERIFY(a.value(QLatin1String("chunks")).toInteger() > 1);
    QVERIFY(a.value(QLatin1String("lines")).toInteger() > 120);
    QCOMPARE(b.value(QLatin1String("lines")), a.value(QLatin1String("lines")));
    QCOMPARE(b.value(QLatin1String("height")), a.value(QLatin1String("height")));
    // Every position, text and font, not just the totals.
    QCOMPARE(a.value(QLatin1String("digest")).toString().size(), 40);
    QCOMPARE(b.value(QLatin1String("digest")), a.value(QLatin1String("digest")));
    QCOMPARE(b.value(QLatin1String("totalFit")), a.value(QLatin1String("totalFit")));

    // The statistics re-break exactly what the engine laid out: plain
    // paragraphs, no containers, so the same number of lines.
    const QJsonObject best = a.value(QLatin1String("totalFit")).toObject();
    QCOMPARE(best.value(QLatin1String("lines")), a.value(QLatin1String("lines")));
    QCOMPARE(best.value(QLatin1String("emergencyParagraphs")).toInt(), 0);
    QVERIFY(best.value(QLatin1String("justifiedLines")).toInt() > 0);
    const QJsonObject greedy = a.value(QLatin1String("greedy")).toObject();
    QVERIFY(greedy.value(QLatin1String("justifiedLines")).toInt() > 0);
    QVERIFY(best.value(QLatin1String("maxRatio")).toDouble() <= 10.0);
}

// One pass at the width lays the book out as the full mode's first width
// does, without the digest, the second width or the statistics.
void TestVeloranBench::onceLaysOutAsTheFullMode()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = writeProse(dir);
    QVERIFY(!path.isEmpty());

    const QStringList common {QStringLiteral("layout"), path, QStringLiteral("--width"),
        QStringLiteral("620"), QStringLiteral("--font-size"), QStringLiteral("16")};
    const Run full
        = runBench(common + QStringList {QStringLiteral("--repeat"), QStringLiteral("1")});
    const Run once = runBench(common + QStringList {QStringLiteral("--once")});
    for (const Run *run : {&full, &once}) {
        QVERIFY(run->finished);
        QVERIFY2(!run->crashed && run->exitCode == 0, qPrintable(run->errorText));
        QCOMPARE(run->objects.size(), 1);
    }
    const QJsonObject a = full.objects.constFirst();
    const QJsonObject b = once.objects.constFirst();
    QVERIFY(b.value(QLatin1String("once")).toBool());
    QVERIFY(b.value(QLatin1String("lines")).toInteger() > 120);
    QCOMPARE(b.value(QLatin1String("lines")), a.value(QLatin1String("lines")));
    QCOMPARE(b.value(QLatin1String("height")), a.value(QLatin1String("height")));
    for (const char *absent : {"digest", "totalFit", "greedy", "relayoutMs"})
        QVERIFY2(!b.contains(QLatin1String(absent)), absent);
    QVERIFY(b.value(QLatin1String("layoutMs")).toDouble() >= 0.0);
}

void TestVeloranBench::heightsLayOutAsTheFullMode_data()
{
    QTest::addColumn<int>("threads");
    QTest::addRow("this thread") << 0;
    QTest::addRow("two pool threads") << 2;
}

// Keeping only each row's height, the pass lays the book out exactly as the
// full mode does: the same digest, lines and height.
void TestVeloranBench::heightsLayOutAsTheFullMode()
{
    QFETCH(int, threads);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = writeProse(dir);
    QVERIFY(!path.isEmpty());

    QStringList common {
        QStringLiteral("layout"), path, QStringLiteral("--width"), QStringLiteral("620")};
    if (threads > 0)
        common << QStringLiteral("--threads") << QString::number(threads);
    const Run full
        = runBench(common + QStringList {QStringLiteral("--repeat"), QStringLiteral("1")});
    const Run heights = runBench(common + QStringList {QStringLiteral("--heights")});
    for (const Run *run : {&full, &heights}) {
        QVERIFY(run->finished);
        QVERIFY2(!run->crashed && run->exitCode == 0, qPrintable(run->errorText));
        QCOMPARE(run->objects.size(), 1);
    }
    const QJsonObject a = full.objects.constFirst();
    const QJsonObject b = heights.objects.constFirst();
    QVERIFY(b.value(QLatin1String("heights")).toBool());
    QVERIFY(b.value(QLatin1String("lines")).toInteger() > 120);
    for (const char *same : {"chunks", "lines", "height", "digest", "overflowingLines"})
        QVERIFY2(b.value(QLatin1String(same)) == a.value(QLatin1String(same)), same);
    QVERIFY(b.value(QLatin1String("longestRowMs")).toDouble()
        <= b.value(QLatin1String("passMs")).toDouble());
}

QTEST_GUILESS_MAIN(TestVeloranBench)
#include "tst_veloranbench.moc"
