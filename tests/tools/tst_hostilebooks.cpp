// Books made to cost far more than their size, and every input the fuzzers
// found trouble with: each opens or fails with a clear error, in its own
// process, in bounded memory, and never hangs or ends the process. How fast
// is veloran-bench's to say (bench/run-hostile.sh). Plain-text cases are
// made here rather than stored.

#include "FileFixture.h"
#include "TestSupport.h"
#include "ZipFixture.h"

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

// An EPUB of the given documents, in spine order, and more entries beside
// them (style sheets), deflated as books are.
bool writeEpub(const QString &path, const QList<QByteArray> &documents,
    const QList<QPair<QString, QByteArray>> &more = {})
{
    QByteArray items;
    QByteArray spine;
    QList<QPair<QString, QByteArray>> entries {{QStringLiteral("mimetype"), "application/epub+zip"},
        {QStringLiteral("META-INF/container.xml"),
            "<?xml version=\"1.0\"?><container version=\"1.0\" "
            "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
            "<rootfile full-path=\"content.opf\" "
            "media-type=\"application/oebps-package+xml\"/></rootfiles></container>"}};
    for (qsizetype i = 0; i < documents.size(); ++i) {
        const QByteArray name = "d" + QByteArray::number(i);
        items += "<item id=\"" + name + "\" href=\"" + name
            + ".xhtml\" media-type=\"application/xhtml+xml\"/>";
        spine += "<itemref idref=\"" + name + "\"/>";
    }
    entries.append({QStringLiteral("content.opf"),
        "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" "
        "version=\"2.0\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
        "<dc:title>Styled</dc:title></metadata><manifest>"
            + items + "</manifest><spine>" + spine + "</spine></package>"});
    for (qsizetype i = 0; i < documents.size(); ++i)
        entries.append({QStringLiteral("d%1.xhtml").arg(i), documents.at(i)});
    entries.append(more);
    return ZipFixture::write(path, entries, ZipFixture::Method::Deflated);
}

QByteArray xhtml(const QByteArray &head, const QByteArray &body)
{
    return "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head>" + head
        + "</head><body>" + body + "</body></html>";
}

QByteArray link(const QByteArray &href)
{
    return "<link rel=\"stylesheet\" href=\"" + href + "\"/>";
}

// An EPUB of one chapter of classed paragraphs that links the style sheet.
bool writeStyledEpub(const QString &path, const QByteArray &sheet)
{
    QByteArray body;
    for (int i = 0; i < 200; ++i)
        body += "<p class=\"c0 c1\">Paragraph " + QByteArray::number(i)
            + " of the book, with words enough to wrap.</p>";
    return writeEpub(path, {xhtml(link("s.css"), "<div>" + body + "</div>")},
        {{QStringLiteral("s.css"), sheet}});
}

// Rules every paragraph of a section matches, with a declaration that reads
// a length and one that reads a colour.
QByteArray rulesEndingInP(int count)
{
    QByteArray rules;
    for (int i = 0; i < count; ++i)
        rules += "section p, body p.c" + QByteArray::number(i)
            + " { text-indent: " + QByteArray::number(i % 50) + "px; color: #"
            + QByteArray::number(0x100000 + i, 16) + " }\n";
    return rules;
}

// A sheet of about `length` bytes of rules no element of these books has:
// what it costs is parsing and keeping it.
QByteArray unmatchedRules(qsizetype length, int seed)
{
    QByteArray rules;
    for (int i = 0; rules.size() < length; ++i)
        rules += ".a" + QByteArray::number(seed) + "x" + QByteArray::number(i) + " p.b"
            + QByteArray::number(i % 977)
            + " { color: #123456; margin: " + QByteArray::number(i % 9) + "px }\n";
    rules.truncate(length);
    return rules;
}

// A FictionBook of `sections` short sections, with the sheet when not empty.
QByteArray sectionsBook(int sections, const QByteArray &sheet)
{
    QByteArray body;
    for (int i = 0; i < sections; ++i)
        body += "<section><title><p>Section " + QByteArray::number(i) + "</p></title><p>Text of "
            + QByteArray::number(i) + ".</p></section>";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook "
           "xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\">"
        + (sheet.isEmpty() ? QByteArray()
                           : "<stylesheet type=\"text/css\">" + sheet + "</stylesheet>")
        + "<description><title-info><book-title>Sections</book-title></title-info></description>"
          "<body>"
        + body + "</body></FictionBook>\n";
}

// Opens the book in a veloran-bench process: its JSON line, or a failure
// when the process hangs or ends abnormally.
QJsonObject openInBench(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral(VELORAN_BENCH_EXE), {QStringLiteral("open"), path});
    if (!process.waitForFinished(kHangGuardMs)) {
        process.kill();
        process.waitForFinished();
        qWarning("no result within 120 s: the open hangs");
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit) {
        qWarning("%s", process.readAllStandardError().constData());
        return {};
    }
    QJsonObject book = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    book.insert(QLatin1String("exitCode"), process.exitCode());
    return book;
}

} // namespace

class TestHostileBooks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void opensOrFailsCleanly_data();
    void opensOrFailsCleanly();
    void styleSheetsKeepTheText_data();
    void styleSheetsKeepTheText();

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

    // Sections nested near the depth limit, with a hundred thousand more at
    // the bottom: whatever a section's walk repeats of the elements above it
    // must not be repeated for each of them.
    const QByteArray above
        = "<section id=\"" + QByteArray(250, 'i') + "\" class=\"" + QByteArray(250, 'k') + "\">";
    QByteArray bottom;
    for (int i = 0; i < 100000; ++i)
        bottom += "<section><p>x" + QByteArray::number(i) + "</p></section>";
    const QString deep = FileFixture::writeAt(m_tmp.filePath(QStringLiteral("deep-and-wide.fb2")),
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook "
        "xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\"><description><title-info>"
        "<book-title>Deep</book-title></title-info></description><body>"
            + above.repeated(480) + bottom + QByteArray("</section>").repeated(480)
            + "</body></FictionBook>\n");
    QVERIFY(!deep.isEmpty());
    QTest::addRow("deep-and-wide.fb2") << deep;

    // Nesting and elements past the limits behind a prefix no namespace
    // declares, which ends a reader that processes namespaces but not the
    // parse: refused as they are without it.
    const QByteArray levels
        = QByteArray("<span>").repeated(200000) + "x" + QByteArray("</span>").repeated(200000);
    const QString deepEpub = m_tmp.filePath(QStringLiteral("undeclared-prefix-200000-levels.epub"));
    QVERIFY(writeEpub(deepEpub, {xhtml(QByteArray(), "<p q:a=\"1\">start</p>" + levels)}));
    QTest::addRow("undeclared-prefix-200000-levels.epub") << deepEpub;
    const QString deepFb2 = FileFixture::writeAt(
        m_tmp.filePath(QStringLiteral("undeclared-prefix-200000-levels.fb2")),
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<FictionBook "
        "xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\"><description><title-info>"
        "<book-title>Prefix</book-title><coverpage><image l:href=\"#c\"/></coverpage>"
        "</title-info></description><body><section><p>"
            + QByteArray("<emphasis>").repeated(200000) + "x"
            + QByteArray("</emphasis>").repeated(200000) + "</p></section></body></FictionBook>\n");
    QVERIFY(!deepFb2.isEmpty());
    QTest::addRow("undeclared-prefix-200000-levels.fb2") << deepFb2;
    const QString crowded
        = m_tmp.filePath(QStringLiteral("empty-subset-prefix-3.8M-elements.epub"));
    QVERIFY(writeEpub(crowded,
        {"<?xml version=\"1.0\"?><!DOCTYPE html [ ]><html xmlns=\"http://www.w3.org/1999/xhtml\">"
         "<body><p q:a=\"1\">start</p><p>"
            + QByteArray("<i>x</i>").repeated(3800000) + "</p></body></html>"}));
    QTest::addRow("empty-subset-prefix-3.8M-elements.epub") << crowded;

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

    const QJsonObject book = openInBench(path);
    QVERIFY(!book.isEmpty());
    QCOMPARE(book.value(QLatin1String("book")).toString(), path);

    const bool ok = book.value(QLatin1String("ok")).toBool();
    QCOMPARE(book.value(QLatin1String("exitCode")).toInt(), ok ? 0 : 1);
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

// Style sheets made to cost far more than their size, or more the more
// documents use them: the book opens with all its text, as the same book
// without the sheet does, in bounded memory.
void TestHostileBooks::styleSheetsKeepTheText_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("plainPath");

    const QString plain = m_tmp.filePath(QStringLiteral("plain.epub"));
    QVERIFY(writeStyledEpub(plain, QByteArray()));
    QByteArray classes = "p";
    for (int i = 0; i < 100000; ++i)
        classes += ".c" + QByteArray::number(i);
    const struct
    {
        const char *name;
        QByteArray sheet;
    } kSheets[] = {
        {"descendant chain of a million compounds",
            QByteArray("p ").repeated(1000000) + "{ color: red }"},
        {"a million rules", QByteArray("p { color: red }\n").repeated(1000000)},
        {"one selector of a hundred thousand classes", classes + " { color: red }"},
        {"a sheet of 200 MiB",
            QByteArray("p.x { margin: 1em }\n").repeated(200 * 1024 * 1024 / 20)},
    };
    for (const auto &sheet : kSheets) {
        const QString path = m_tmp.filePath(QString::fromLatin1(sheet.name) + ".epub");
        QVERIFY(writeStyledEpub(path, sheet.sheet));
        QTest::addRow("%s", sheet.name) << path << plain;
    }

    // Costs that multiply with the book's documents: one allowance of style
    // work and one bound on sheets serve the whole book. Smaller than the
    // shapes bench/run-hostile.sh opens, so each row takes a few seconds.
    const QByteArray rules = rulesEndingInP(3000);
    QList<QByteArray> linking;
    QList<QByteArray> unlinked;
    for (int i = 0; i < 2000; ++i) {
        const QByteArray body = "<p>Paragraph of document " + QByteArray::number(i) + ".</p>";
        linking.append(xhtml(link("s.css"), body));
        unlinked.append(xhtml(QByteArray(), body));
    }
    const QString manyPlain = m_tmp.filePath(QStringLiteral("2000 documents.epub"));
    const QString manyStyled = m_tmp.filePath(QStringLiteral("2000 documents linking.epub"));
    QVERIFY(writeEpub(manyPlain, unlinked));
    QVERIFY(writeEpub(manyStyled, linking, {{QStringLiteral("s.css"), rules}}));
    QTest::addRow("3000 rules over 2000 documents") << manyStyled << manyPlain;

    const QString sectionsPlain = FileFixture::writeAt(
        m_tmp.filePath(QStringLiteral("2000 sections.fb2")), sectionsBook(2000, QByteArray()));
    const QString sectionsStyled = FileFixture::writeAt(
        m_tmp.filePath(QStringLiteral("2000 sections styled.fb2")), sectionsBook(2000, rules));
    QVERIFY(!sectionsPlain.isEmpty() && !sectionsStyled.isEmpty());
    QTest::addRow("3000 rules over 2000 sections") << sectionsStyled << sectionsPlain;

    QByteArray paragraphs;
    for (int i = 0; i < 800; ++i)
        paragraphs += "<p>Paragraph " + QByteArray::number(i) + " of the book.</p>";
    const QString longPlain = m_tmp.filePath(QStringLiteral("800 paragraphs.epub"));
    const QString longValue = m_tmp.filePath(QStringLiteral("a million tokens.epub"));
    QVERIFY(writeEpub(longPlain, {xhtml(QByteArray(), paragraphs)}));
    QVERIFY(writeEpub(longValue, {xhtml(link("s.css"), paragraphs)},
        {{QStringLiteral("s.css"), "p { margin: " + QByteArray("1em ").repeated(1000000) + "}"}}));
    QTest::addRow("one value of a million tokens") << longValue << longPlain;

    // Forty sheets are past the bound on sheets one book may have.
    constexpr qsizetype kSheetLength = 256 * 1024;
    QByteArray chapter;
    for (int i = 0; i < 50; ++i)
        chapter += "<p class=\"x\">Paragraph " + QByteArray::number(i) + " of the chapter.</p>";
    QByteArray links;
    QList<QPair<QString, QByteArray>> sheets;
    QList<QByteArray> linkingAll;
    QList<QByteArray> inlineEach;
    QList<QByteArray> plainChapters;
    for (int i = 0; i < 40; ++i) {
        const QByteArray name = "s" + QByteArray::number(i) + ".css";
        const QByteArray text = unmatchedRules(kSheetLength, i);
        links += link(name);
        sheets.append({QString::fromLatin1(name), text});
        inlineEach.append(xhtml("<style>" + text + "</style>", chapter));
        plainChapters.append(xhtml(QByteArray(), chapter));
    }
    for (int i = 0; i < 40; ++i)
        linkingAll.append(xhtml(links, chapter));
    const QString chaptersPlain = m_tmp.filePath(QStringLiteral("40 chapters.epub"));
    const QString linked = m_tmp.filePath(QStringLiteral("40 linked sheets.epub"));
    const QString inlined = m_tmp.filePath(QStringLiteral("40 inline sheets.epub"));
    QVERIFY(writeEpub(chaptersPlain, plainChapters));
    QVERIFY(writeEpub(linked, linkingAll, sheets));
    QVERIFY(writeEpub(inlined, inlineEach));
    QTest::addRow("40 sheets each linked by 40 chapters") << linked << chaptersPlain;
    QTest::addRow("40 chapters each with a sheet of its own") << inlined << chaptersPlain;
}

void TestHostileBooks::styleSheetsKeepTheText()
{
    QFETCH(QString, path);
    QFETCH(QString, plainPath);
    const QJsonObject book = openInBench(path);
    const QJsonObject plain = openInBench(plainPath);
    QVERIFY(!book.isEmpty() && !plain.isEmpty());
    QVERIFY(book.value(QLatin1String("ok")).toBool());
    for (const char *key : {"chunks", "weight"})
        QCOMPARE(book.value(QLatin1String(key)).toInteger(),
            plain.value(QLatin1String(key)).toInteger());
    const qint64 peakKb = book.value(QLatin1String("peakKb")).toInteger();
    QVERIFY2(peakKb <= kPeakLimitKb, qPrintable(QStringLiteral("peak %1 KiB").arg(peakKb)));
}

QTEST_GUILESS_MAIN(TestHostileBooks)
#include "tst_hostilebooks.moc"
