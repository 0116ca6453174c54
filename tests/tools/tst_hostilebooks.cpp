// Books made to cost far more than their size, and every input the fuzzers
// found trouble with: each opens or fails with a clear error, in its own
// process, in bounded memory, and never hangs or ends the process. How fast
// is veloran-bench's to say (bench/run-hostile.sh). Plain-text cases are
// made here rather than stored.

#include "FileFixture.h"
#include "TestSupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Only a hang runs this long, however busy the machine.
constexpr int kHangGuardMs = 120000;
constexpr qint64 kPeakLimitKb = 1024 * 1024; // 1 GiB

QString hostileDir()
{
    return QDir::cleanPath(TestSupport::corpusDir() + QStringLiteral("/../hostile"));
}

// Inputs the fuzzers reduced, kept beside this test.
QString reproducerDir()
{
    return QStringLiteral(VELORAN_SOURCE_DIR "/tests/tools/hostile");
}

// A plain-text book of repeat copies of unit, ending in a line feed.
QByteArray repeatedText(const QByteArray &unit, qsizetype repeat)
{
    return unit.repeated(repeat) + '\n';
}

} // namespace

class TestHostileBooks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void opensOrFailsCleanly_data();
    void opensOrFailsCleanly();

private:
    QTemporaryDir m_tmp;
};

void TestHostileBooks::initTestCase()
{
    QVERIFY(m_tmp.isValid());
}

void TestHostileBooks::opensOrFailsCleanly_data()
{
    QTest::addColumn<QString>("path");

    const struct
    {
        const char *name;
        QByteArray unit;
        qsizetype repeat;
    } kTexts[] = {
        {"single-line-12.5M.txt", "word ", 2500000},
        {"single-word-12.5M.txt", "a", 12500000},
        {"hyphen-joined-syllables.txt", "syl-", 3000000},
        {"zero-width-space-joined.txt", "a\u200B", 3000000},
    };
    for (const auto &text : kTexts) {
        const QString path = FileFixture::writeAt(
            m_tmp.filePath(QLatin1String(text.name)), repeatedText(text.unit, text.repeat));
        QVERIFY(!path.isEmpty());
        QTest::addRow("%s", text.name) << path;
    }

    if (!QDir(hostileDir()).exists())
        QTest::addRow("hostile books not found") << QString();
    for (const QString &folder : {hostileDir(), reproducerDir()}) {
        const QDir dir(folder);
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
            if (!name.endsWith(QLatin1String(".md")))
                QTest::addRow("%s", qPrintable(name)) << dir.filePath(name);
        }
    }
}

void TestHostileBooks::opensOrFailsCleanly()
{
    QFETCH(QString, path);
    if (path.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no hostile books at %1").arg(hostileDir())));

    QProcess process;
    process.start(QStringLiteral(VELORAN_BENCH_EXE), {QStringLiteral("open"), path});
    if (!process.waitForFinished(kHangGuardMs)) {
        process.kill();
        process.waitForFinished();
        QFAIL("no result within 120 s: the open hangs");
    }
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(process.exitStatus() == QProcess::NormalExit, qPrintable(errors));
    const QJsonObject book = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    QCOMPARE(book.value(QLatin1String("book")).toString(), path);

    const bool ok = book.value(QLatin1String("ok")).toBool();
    QCOMPARE(process.exitCode(), ok ? 0 : 1);
    if (ok) {
        // A text book keeps something to show, a note at least.
        const bool text = book.value(QLatin1String("mode")).toInt() == 1;
        QVERIFY(book.value(text ? QLatin1String("chunks") : QLatin1String("imagePages")).toInteger()
            >= 1);
    } else {
        QVERIFY(!book.value(QLatin1String("error")).toString().trimmed().isEmpty());
    }
    const qint64 peakKb = book.value(QLatin1String("peakKb")).toInteger();
    QVERIFY2(peakKb <= kPeakLimitKb, qPrintable(QStringLiteral("peak %1 KiB").arg(peakKb)));
}

QTEST_GUILESS_MAIN(TestHostileBooks)
#include "tst_hostilebooks.moc"
