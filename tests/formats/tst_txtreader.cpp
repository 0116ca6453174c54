/*
 * Tests the plain-text reader: how line ends, blank lines and white space become paragraphs and
 * spacers, how a title and author come from "Title:" and "Author:" lines near the top, which files
 * are refused as binary or unopenable, and how a text budget or a stop flag ends an open. Each
 * test writes its input into the test object's temporary directory, opens it through TxtReader,
 * and reads back chunks, title, author, error and hash. outline() reduces chunks to short strings,
 * so whole layouts fit in one expected list. StoppedTxtReader counts every check of its stop flag,
 * so a second open of the same file can be stopped part way.
 */
#include "EncodedBooks.h"
#include "FileFixture.h"
#include "TestSupport.h"
#include "TxtReader.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <memory>

namespace {

// A reader whose open is stopped from within, as if the user had gone on
// meanwhile: its stop holds from the stopAt-th look at it on (0: never).
class StoppedTxtReader : public TxtReader
{
public:
    explicit StoppedTxtReader(int stopAt)
    {
        // ++asked runs before the stopAt > 0 test, so every look is counted even with stopAt 0; a
        // full open measured this way sets where the second open stops.
        setStopFlag(StopFlag([this, stopAt] { return ++asked >= stopAt && stopAt > 0; }));
    }

    int asked = 0;
};

// What a chunk list shows of a plain-text book: "P:text" per paragraph and
// "S" per spacer container.
QStringList outline(const QList<ContentChunk> &chunks)
{
    QStringList out;
    for (const ContentChunk &chunk : chunks) {
        for (const BlockItem &block : chunk.blocks) {
            // A spacer is recognized by its 8-point top margin, the style paragraphStyle checks.
            if (block.type == BlockItem::ContainerStart && block.box().marginTop == 8.0)
                out << "S";
            if (block.type != BlockItem::Paragraph)
                continue;
            QString text;
            for (const InlineItem &item : block.inlines)
                text += item.text;
            out << "P:" + text;
        }
    }
    return out;
}

} // namespace

class TestTxtReader : public QObject
{
    Q_OBJECT

private slots:
    void paragraphs_data();
    void paragraphs();
    void header_data();
    void header();
    void refused_data();
    void refused();
    void emptyFile();
    void paragraphStyle();
    void budgetEndsTheBook_data();
    void budgetEndsTheBook();
    void longParagraphIsOneChunk_data();
    void longParagraphIsOneChunk();
    void corpusBooks_data();
    void corpusBooks();
    void stopsInItsParagraphLoop_data();
    void stopsInItsParagraphLoop();

private:
    QString write(const QString &name, const QByteArray &data);
    // One directory serves every row and test, so a reused file name overwrites the earlier file.
    QTemporaryDir m_tmp;
};

QString TestTxtReader::write(const QString &name, const QByteArray &data)
{
    return FileFixture::writeAt(m_tmp.filePath(name), data);
}

void TestTxtReader::paragraphs_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("expected");

    // With no blank line anywhere, each line becomes its own paragraph.
    QTest::addRow("line mode") << QByteArray("a\nb\nc") << QStringList {"P:a", "P:b", "P:c"};
    // Once a blank line appears, lines between blank lines join with a space.
    QTest::addRow("blank line joins lines")
        << QByteArray("a\nb\n\nc") << QStringList {"P:a b", "P:c"};
    QTest::addRow("three blank lines: one spacer")
        << QByteArray("a\n\n\n\nb") << QStringList {"P:a", "S", "P:b"};
    QTest::addRow("windows line ends")
        << QByteArray("a\r\nb\r\n\r\nc") << QStringList {"P:a b", "P:c"};
    QTest::addRow("bare carriage returns")
        << QByteArray("a\rb\r\rc") << QStringList {"P:a b", "P:c"};
    QTest::addRow("carriage return before a windows line end")
        << QByteArray("a\r\r\nb") << QStringList {"P:a", "P:b"};
    // CRLF, bare CR and LF each end a line, and with no blank line every line is kept separate.
    QTest::addRow("mixed line ends")
        << QByteArray("a\r\nb\rc\nd") << QStringList {"P:a", "P:b", "P:c", "P:d"};
    QTest::addRow("carriage return at the end")
        << QByteArray("a\nb\r") << QStringList {"P:a", "P:b"};
    QTest::addRow("blank line at the end, bare carriage returns")
        << QByteArray("a\r\rb\r\r") << QStringList {"P:a", "P:b", "S"};
    QTest::addRow("blank first line does not count")
        << QByteArray("\na\nb") << QStringList {"P:a", "P:b"};
    QTest::addRow("trailing blank does not count")
        << QByteArray("a\nb\n  ") << QStringList {"P:a", "P:b"};
    QTest::addRow("blank run at the start adds a spacer")
        << QByteArray("\n\n\na\n\nb") << QStringList {"S", "P:a", "P:b"};
    // Text with a UTF-16 mark is accepted although it is full of zero bytes, which the refused
    // rows treat as binary in other files.
    QTest::addRow("utf-16 with byte-order mark, full of zero bytes") << QByteArray("\xFF\xFE"
                                                                                   "a\0\n\0b\0",
        8) << QStringList {"P:a", "P:b"};
    QTest::addRow("white space folds")
        << QByteArray("  a \t b  \n\nc") << QStringList {"P:a b", "P:c"};
    QTest::addRow("one line between blank ones")
        << QByteArray("\n \t one  long line \r\n  ") << QStringList {"P:one long line"};
    QTest::addRow("one line and a line end")
        << QByteArray("one line\n") << QStringList {"P:one line"};
}

void TestTxtReader::paragraphs()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, expected);
    TxtReader reader;
    QVERIFY2(reader.open(write("para.txt", text)), qPrintable(reader.lastError()));
    QCOMPARE(outline(reader.chunks()), expected);
    // Plain-text chunks carry no id.
    for (const ContentChunk &chunk : reader.chunks())
        QVERIFY(chunk.id.isEmpty());
}

void TestTxtReader::header_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("author");

    QByteArray late;
    for (int i = 0; i < 60; ++i)
        late += "line\n";
    late += "Title: Too Late\n";

    // Without a header the title is the file name minus its final ".txt" extension.
    QTest::addRow("no header: file name") << QByteArray("text") << "my.book" << QString();
    QTest::addRow("third line") << QByteArray("x\ny\nTitle: My Book\nAuthor:  Ann Lee \n")
                                << "My Book"
                                << "Ann Lee";
    QTest::addRow("capitals") << QByteArray("TITLE: My Book\r\nAUTHOR: Ann") << "My Book"
                              << "Ann";
    // Each Title line replaces the one before, so the last one counts.
    QTest::addRow("later line wins") << QByteArray("Title: A\nTitle: B") << "B" << QString();
    QTest::addRow("empty value") << QByteArray("Title:\nbody") << QString() << QString();
    QTest::addRow("line 61 ignored") << late << "my.book" << QString();
    // Bare CRs do not split lines for the header search, so "Title:" is not at a line start; the
    // paragraph rows do split on them.
    QTest::addRow("bare carriage returns: one line")
        << QByteArray("x\rTitle: Hidden") << "my.book" << QString();

    // A metadata read takes only the head of a large file; the lines still
    // decode whole, whatever the encoding.
    const QString header = QStringLiteral("Title: Большая книга\nAuthor: Ann\n");
    // Each repeat is 23 characters, so the body is 920000 characters, about 1.7 MB in UTF-8 and
    // 1.8 MB in UTF-16.
    const QString body = QStringLiteral("ещё одна строка текста\n").repeated(40000);
    QTest::addRow("large UTF-8 file") << (header + body).toUtf8() << "Большая книга"
                                      << "Ann";
    QByteArray wide("\xFF\xFE");
    // After the FF FE mark, each unit is written low byte first, which is UTF-16LE.
    for (const QChar c : header + body)
        wide += char(c.unicode() & 0xFF), wide += char(c.unicode() >> 8);
    QTest::addRow("large UTF-16 file") << wide << "Большая книга"
                                       << "Ann";
}

void TestTxtReader::header()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, title);
    QFETCH(QString, author);
    const QString path = write("my.book.txt", text);
    // The full and the metadata-only open must agree on title and author; only the metadata-only
    // open leaves chunks empty.
    for (const bool metadataOnly : {false, true}) {
        TxtReader reader;
        QVERIFY(reader.parseOpen(path, metadataOnly));
        QCOMPARE(reader.title(), title);
        QCOMPARE(reader.author(), author);
        QCOMPARE(reader.chunks().isEmpty(), metadataOnly);
        QCOMPARE(reader.filePath(), path);
    }
}

void TestTxtReader::refused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("error");

    const QString binary = QStringLiteral(
        "File contains corrupted, binary, or encrypted data and cannot be read as plain text: ");
    QByteArray fortyBytes(40, 'a');
    // A single form feed in 40 bytes is enough for a refusal.
    fortyBytes[10] = '\x0C';
    QByteArray mostlyReplaced;
    // The 34 pieces with i divisible by 3 are "a"; the other 66 are a U+FFFD encoding, 232 bytes
    // in all.
    for (int i = 0; i < 100; ++i)
        mostlyReplaced += i % 3 ? "\xEF\xBF\xBD" : "a";

    QTest::addRow("zero byte") << "zero.txt" << QByteArray("ab\0cd", 5) << binary + "zero.txt";
    QTest::addRow("one form feed in 40 bytes") << "ff.txt" << fortyBytes << binary + "ff.txt";
    QTest::addRow("too many question marks")
        << "q.txt" << QByteArray("a??b??c??d??") << binary + "q.txt";
    QTest::addRow("mostly replacement characters")
        << "repl.txt" << mostlyReplaced << binary + "repl.txt";
    QTest::addRow("missing file") << "<missing>" << QByteArray() << "Cannot open file: ";
    QTest::addRow("fifo") << "<fifo>" << QByteArray() << "Cannot open file: ";
}

void TestTxtReader::refused()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, data);
    QFETCH(QString, error);

    QString path;
    if (name == "<missing>") {
        path = m_tmp.filePath("missing.txt");
        error += path;
    } else if (name == "<fifo>") {
        path = m_tmp.filePath("pipe.txt");
        // mkfifo fails if the path exists, so any leftover is removed first.
        QFile::remove(path);
        QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        error += path;
    } else {
        path = write(name, data);
    }
    TxtReader reader;
    QVERIFY(!reader.open(path));
    QCOMPARE(reader.lastError(), error);
    QCOMPARE(reader.filePath(), path);
    QVERIFY(reader.chunks().isEmpty());
    // The hash of the raw bytes is set even on a refused open; rows without written data have
    // nothing to compare.
    if (!data.isEmpty())
        QCOMPARE(reader.contentHash(), QCryptographicHash::hash(data, QCryptographicHash::Md5));
}

void TestTxtReader::emptyFile()
{
    TxtReader reader;
    // An empty file opens successfully, not as a refusal.
    QVERIFY(reader.open(write("empty.txt", {})));
    QVERIFY(reader.title().isEmpty());
    QVERIFY(reader.author().isEmpty());
    QVERIFY(reader.chunks().isEmpty());
    QCOMPARE(reader.contentHash(), QCryptographicHash::hash({}, QCryptographicHash::Md5));
    QCOMPARE(reader.mode(), 1);
    QVERIFY(reader.coverImageUrl().isEmpty());
    QVERIFY(reader.pages().isEmpty());
}

void TestTxtReader::paragraphStyle()
{
    TxtReader reader;
    QVERIFY(reader.open(write("style.txt", "one\n\n\ntwo")));
    const QList<BlockItem> blocks = reader.chunks().value(0).blocks;
    // The blocks are: paragraph, spacer start, spacer end, paragraph.
    QCOMPARE(blocks.size(), 4);
    const BlockItem &para = blocks.at(0);
    QCOMPARE(para.align, TextAlign::Justify);
    QCOMPARE(para.indent, 32.0);
    QCOMPARE(para.lineHeight, 0.0);
    QCOMPARE(para.fontSize, 16.0);
    QVERIFY(!para.preformatted);
    // Apart from its 8-point margins, the spacer box must equal a default BoxStyle.
    BoxStyle spacer;
    spacer.marginTop = 8.0;
    spacer.marginBottom = 8.0;
    QCOMPARE(blocks.at(1).type, int(BlockItem::ContainerStart));
    QCOMPARE(blocks.at(1).box(), spacer);
    QCOMPARE(blocks.at(2).type, int(BlockItem::ContainerEnd));
}

void TestTxtReader::budgetEndsTheBook_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("kept");

    // Each line costs its length and a block.
    QTest::addRow("a paragraph per line")
        << QByteArray("first line\nsecond line\nthird line\n").repeated(10)
        << QStringList {"P:first line", "P:second line", "P:third line"};
    QTest::addRow("paragraphs between blank lines")
        << QByteArray("one two\nthree\n\n").repeated(10)
        << QStringList {"P:one two three", "P:one two three", "P:one two"};
    // A run of blank lines also consumes the budget: one spacer is kept, then the notice.
    QTest::addRow("a flood of blank lines")
        << QByteArray("a\n\n") + QByteArray(1000, '\n') << QStringList {"P:a", "S"};
}

// Past the open's budget the text stops, and a paragraph says so.
void TestTxtReader::budgetEndsTheBook()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, kept);
    TxtReader reader;
    // The inflated-bytes limit stays at its maximum, so only the 40-character limit can end the
    // text.
    reader.setOpenBudget(OpenBudget(OpenBudget::kMaxInflatedBytes, 40));
    QVERIFY(reader.open(write("long.txt", text)));
    QCOMPARE(outline(reader.chunks()),
        kept
            + QStringList {
                "P:The rest of this book was left out: it holds more than 40 characters of text."});
}

void TestTxtReader::longParagraphIsOneChunk_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qsizetype>("length"); // of the paragraph, once folded

    const QByteArray word = "word ";
    QTest::addRow("one line of 100 000 characters")
        << word.repeated(20000) << qsizetype(20000 * 5 - 1);
    QTest::addRow("2 000 lines joined between blank lines")
        << "Title\n\n" + (word.repeated(10) + '\n').repeated(2000) << qsizetype(2000 * 50 - 1);
    QTest::addRow("one line of 2 million characters")
        << word.repeated(400000) << qsizetype(400000 * 5 - 1);
}

// A paragraph of any length is one paragraph in one chunk, with all its
// text, so a place saved inside it does not depend on its length.
void TestTxtReader::longParagraphIsOneChunk()
{
    QFETCH(QByteArray, text);
    QFETCH(qsizetype, length);
    TxtReader reader;
    QVERIFY2(reader.open(write("long-paragraph.txt", text)), qPrintable(reader.lastError()));
    const QList<ContentChunk> chunks = reader.chunks();
    QCOMPARE(chunks.size(), 1);
    // The last block is the long paragraph; the Title paragraph comes before it in the same chunk.
    const BlockItem &paragraph = chunks.constFirst().blocks.constLast();
    QCOMPARE(paragraph.inlines.size(), 1);
    QCOMPARE(paragraph.inlines.constFirst().text.size(), length);
}

void TestTxtReader::corpusBooks_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("twin");
    for (const EncodedBooks::Twin &twin : EncodedBooks::corpusTwins()) {
        // The whole paragraph text is compared here, so only twins that hold the same symbols
        // qualify.
        if (twin.sameSymbols)
            QTest::addRow("%s", twin.encoding) << twin.file << twin.utf8Twin;
    }
}

// A legacy-encoded book gives the same paragraphs as its UTF-8 twin.
void TestTxtReader::corpusBooks()
{
    QFETCH(QString, file);
    QFETCH(QString, twin);
    VELORAN_REQUIRE_CORPUS();
    TxtReader reader;
    TxtReader reference;
    QVERIFY2(reader.open(TestSupport::corpusPath(file)), qPrintable(reader.lastError()));
    QVERIFY(reference.open(TestSupport::corpusPath(twin)));
    QVERIFY(!reader.chunks().isEmpty());
    QCOMPARE(outline(reader.chunks()), outline(reference.chunks()));
}

void TestTxtReader::stopsInItsParagraphLoop_data()
{
    QTest::addColumn<QByteArray>("text");

    const QByteArray sentence = "The quick brown fox jumps over the lazy dog. ";
    // Each line is 451 bytes, 20000 lines in all, about 9 MB.
    QTest::addRow("a paragraph per line") << (sentence.repeated(10) + '\n').repeated(20000);
    QTest::addRow("paragraphs between blank lines")
        << (sentence.repeated(3) + '\n' + sentence.repeated(3) + "\n\n").repeated(15000);
}

// An open of a long text stopped while it cuts the text into paragraphs
// ends there: it fails, keeps nothing, and does not go on to the end.
void TestTxtReader::stopsInItsParagraphLoop()
{
    QFETCH(QByteArray, text);
    const QString path = write("long.txt", text);

    // stopAt 0 never stops the open but counts every look.
    StoppedTxtReader whole(0);
    QVERIFY2(whole.open(path), qPrintable(whole.lastError()));
    QVERIFY(!whole.chunks().isEmpty());
    // The paragraphs come last and ask most often: three quarters of the
    // way through the asking is well inside them.
    const int stopAt = whole.asked * 3 / 4;
    QVERIFY2(stopAt > 10, qPrintable(QString::number(whole.asked)));

    StoppedTxtReader stopped(stopAt);
    // The stopped open fails instead of keeping the paragraphs it had.
    QVERIFY(!stopped.open(path));
    QCOMPARE(stopped.lastError(), QStringLiteral("The read of this book was stopped"));
    QVERIFY(stopped.chunks().isEmpty());
    // Fewer looks than in the full open show the reader did not go on to the end after being
    // stopped.
    QVERIFY2(stopped.asked < whole.asked,
        qPrintable(QStringLiteral("%1 of %2").arg(stopped.asked).arg(whole.asked)));
}

QTEST_GUILESS_MAIN(TestTxtReader)
#include "tst_txtreader.moc"
