/*
 * Compares IniDocument and IniText with QSettings, which serves as the reference: each case writes
 * a value, a key or a whole file through one side, reads it through the other, and requires the
 * two to agree. settingsLine gets the exact line QSettings writes for one key, and the
 * table-driven tests cover value encoding, keys, hand-written lines, unchanged files, arrays and
 * changes. checkWrittenBack is the shared check for damaged or odd files, fed by a table and by
 * 400 seeded random files.
 */
#include "IniDocument.h"
#include "IniText.h"
#include "SettingsTestFile.h"

#include <QColor>
#include <QRandomGenerator>
#include <QRect>
#include <QSettings>
#include <QTest>

// The settings file as the store writes it must be the file QSettings
// writes and reads, both ways: every case is checked against QSettings
// itself, on a file of its own.
class tst_IniDocument : public QObject
{
    Q_OBJECT

private slots:
    void valuesWrittenAsQSettingsWritesThem_data();
    void valuesWrittenAsQSettingsWritesThem();
    void textsWrittenAsTheirBytes_data();
    void textsWrittenAsTheirBytes();
    void keysWrittenAsQSettingsWritesThem_data();
    void keysWrittenAsQSettingsWritesThem();
    void linesReadAsQSettingsReadsThem_data();
    void linesReadAsQSettingsReadsThem();
    void fileOfQSettingsWrittenBackUnchanged();
    void arraysNumberedAsQSettingsNumbersThem_data();
    void arraysNumberedAsQSettingsNumbersThem();
    void changesReadBackByQSettings();
    void anyFileWrittenBackAsQSettingsReadsIt_data();
    void anyFileWrittenBackAsQSettingsReadsIt();
    void madeUpFilesWrittenBackAsQSettingsReadsThem();

private:
    // The check of anyFileWrittenBackAsQSettingsReadsIt, over `text` with
    // `saved` and the usual keys saved.
    void checkWrittenBack(const QByteArray &text, QVariantMap saved);
    // The line QSettings writes for `key` in the section [s], without "\n".
    static QByteArray settingsLine(const QString &key, const QVariant &value);
    // Gives each call of nextPath a new file path, so no case reads a file another case wrote;
    // read and rewritten return what QSettings reads from given text and from its own rewrite of
    // it.
    SettingsTestFile m_dir;
    QString nextPath() const { return m_dir.newPath(); }
};

// The line starts 4 bytes after "[s]\n" and ends at the next newline; for key v and value -42 it
// yields "v=-42". This works because [s] is the only group in the file and QSettings writes one
// line per key.
QByteArray tst_IniDocument::settingsLine(const QString &key, const QVariant &value)
{
    // A file of its own per call, so keys from earlier rows never show up in the text.
    SettingsTestFile file;
    {
        // The scope ends before file.text(), so QSettings' destructor has written the file by
        // then.
        QSettings settings(file.path(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("s/") + key, value);
    }
    const QByteArray text = file.text();
    const qsizetype start = text.indexOf("[s]\n") + 4;
    return text.mid(start, text.indexOf('\n', start) - start);
}

// Rows reach each kind of value writing: text needing quotes or escapes, control characters
// followed by characters that are hex digits, a leading @, numbers at the edges of their formats,
// NaN, invalid values, lists, a byte array and types QSettings stores in a tagged form.
void tst_IniDocument::valuesWrittenAsQSettingsWritesThem_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::newRow("path") << QVariant(QStringLiteral("/home/reader/Books/A book.epub"));
    QTest::newRow("empty text") << QVariant(QString());
    QTest::newRow("separators quote the text") << QVariant(QStringLiteral("Smith, John; a=b.fb2"));
    QTest::newRow("outer spaces quote the text") << QVariant(QStringLiteral(" both "));
    QTest::newRow("escapes") << QVariant(QStringLiteral("q\"b\\t\tn\nr\ra\ab\bf\fv\v#?'"));
    QTest::newRow("control characters, then hex digits") << QVariant(QStringLiteral("\x01"
                                                                                    "ab\x1f"
                                                                                    "9z\x7f"));
    QTest::newRow("non-ASCII") << QVariant(QStringLiteral("/книги/日本/é😀"));
    QTest::newRow("leading at sign") << QVariant(QStringLiteral("@Invalid()"));
    QTest::newRow("NUL") << QVariant(QString(QChar(0)) + QStringLiteral("1"));
    QTest::newRow("int") << QVariant(-42);
    QTest::newRow("large unsigned") << QVariant(18000000000000000000ull);
    QTest::newRow("double") << QVariant(0.1);
    QTest::newRow("third") << QVariant(1.0 / 3);
    QTest::newRow("tiny double") << QVariant(1e-7);
    QTest::newRow("huge double") << QVariant(1e300);
    QTest::newRow("negative zero") << QVariant(-0.0);
    QTest::newRow("not a number") << QVariant(qQNaN());
    QTest::newRow("float") << QVariant(1.5f);
    QTest::newRow("true") << QVariant(true);
    QTest::newRow("false") << QVariant(false);
    QTest::newRow("invalid") << QVariant();
    QTest::newRow("ending in tabs") << QVariant(QStringLiteral("name\t\t"));
    QTest::newRow("ending in a space and a tab") << QVariant(QStringLiteral("name \t"));
    // Lone surrogates beside quotes, escapes, separators and the string's end check that an
    // unpaired unit does not change how the store treats the character after it.
    const QChar high(0xD800);
    const QChar low(0xDC00);
    QTest::newRow("lone high surrogate before a quote") << QVariant(QString(high) + "\"x");
    QTest::newRow("lone high surrogate before an escape and a hex digit")
        << QVariant(QString(high) + "\x01" + "b");
    QTest::newRow("lone high surrogate before a separator") << QVariant(QString(high) + ";b");
    QTest::newRow("lone high surrogate at the end") << QVariant(QStringLiteral("a") + high);
    QTest::newRow("lone low surrogate") << QVariant(QString(low) + "x");
    QTest::newRow("lone low surrogate at the end") << QVariant(QStringLiteral("a") + low);
    QTest::newRow("lone low surrogate alone") << QVariant(QString(low));
    QTest::newRow("low surrogates in a row") << QVariant(QString(low) + low + "b");
    QTest::newRow("lone low surrogate before an escape") << QVariant(QString(low) + "\x01" + "y");
    QTest::newRow("high surrogates in a row") << QVariant(QString(high) + high + "b");
    QTest::newRow("surrogate pair after a lone one") << QVariant(QString(high) + high + low);
    QTest::newRow("list") << QVariant(QStringList {"@a", " b", "c,d", "e"});
    QTest::newRow("list with an empty first item") << QVariant(QStringList {"", "a"});
    QTest::newRow("list of empty items") << QVariant(QStringList {"", "", ""});
    QTest::newRow("list with a lone surrogate") << QVariant(QStringList {QString("a") + high, "b"});
    QTest::newRow("list of one") << QVariant(QStringList {"a,b"});
    QTest::newRow("empty list") << QVariant(QStringList());
    QTest::newRow("byte array") << QVariant(QByteArray("a\0\x01\x80\xff"
                                                       "b",
        6));
    QTest::newRow("rectangle") << QVariant(QRect(1, 2, 3, 4));
    QTest::newRow("colour") << QVariant(QColor(0x12, 0x34, 0x56));
}

void tst_IniDocument::valuesWrittenAsQSettingsWritesThem()
{
    QFETCH(QVariant, value);
    const QByteArray line = settingsLine(QStringLiteral("v"), value);
    // encodedValue returns only the text after "=", so "v=" is put in front to compare whole
    // lines.
    QCOMPARE(QByteArray("v=" + IniText::encodedValue(value)), line);

    // Read back, the same value as QSettings reads from the same file.
    const QString path = nextPath();
    // QSettings' own line goes into a file of its own, and sliced(2) drops "v=", so decodedValue
    // is given just the value text.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[s]\n" + line + '\n');
    file.close();
    QCOMPARE(IniText::decodedValue(QByteArrayView(line).sliced(2)),
        QSettings(path, QSettings::IniFormat).value(QStringLiteral("s/v")));
}

// asIs marks texts whose UTF-8 bytes QSettings writes unchanged: printable ASCII with no leading
// @, no outer spaces and none of the listed special characters; empty, NUL and non-ASCII texts are
// marked false.
void tst_IniDocument::textsWrittenAsTheirBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("asIs");
    QTest::newRow("path") << QStringLiteral("/home/reader/Books/A book (2).epub") << true;
    QTest::newRow("every plain character")
        << QStringLiteral("!#$%&'()*+-./09:<>?@AZ[]^_`az{|}~") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("leading at sign") << QStringLiteral("@a") << false;
    QTest::newRow("leading space") << QStringLiteral(" a") << false;
    QTest::newRow("trailing space") << QStringLiteral("a ") << false;
    // Each special character gets a row named by its percent-encoding, so control characters print
    // readably, e.g. "with %0A" for the line feed.
    for (const char *special : {"\"", "\\", ";", ",", "=", "\t", "\n", "\x7f", "\x01"})
        QTest::addRow("with %s", QByteArray(special).toPercentEncoding().constData())
            << QStringLiteral("/b/a") + QLatin1String(special) + QStringLiteral("b") << false;
    QTest::newRow("NUL") << QStringLiteral("/b/a") + QChar(0) << false;
    QTest::newRow("non-ASCII") << QString::fromUtf16(u"/b/\u00e9") << false;
}

// A text said to be written as its UTF-8 bytes is, as QSettings writes it.
void tst_IniDocument::textsWrittenAsTheirBytes()
{
    QFETCH(QString, text);
    QFETCH(bool, asIs);
    const QByteArray bytes = text.toUtf8();
    QCOMPARE(IniText::writtenAsIs(bytes), asIs);
    // Only texts marked asIs are checked against QSettings' line; for the rest, writtenAsIs only
    // has to answer false.
    if (asIs)
        QCOMPARE(settingsLine(QStringLiteral("v"), text), "v=" + bytes);
}

void tst_IniDocument::keysWrittenAsQSettingsWritesThem_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("plain") << QStringLiteral("fontSize");
    QTest::newRow("nested") << QStringLiteral("0aff/chunkIndex");
    QTest::newRow("kept characters") << QStringLiteral("a_b-c.d");
    // Characters outside letters, digits and the ones in the row before, which QSettings escapes
    // in keys.
    QTest::newRow("escaped characters") << QStringLiteral("a b%c=d;e,f#g@h(i)!~'*+&$");
    QTest::newRow("Latin-1") << QStringLiteral("clé");
    QTest::newRow("beyond Latin-1") << QStringLiteral("ключ😀");
}

void tst_IniDocument::keysWrittenAsQSettingsWritesThem()
{
    QFETCH(QString, key);
    // Value 1 makes every line end in "=1", so chopped(2) leaves exactly the key as written, which
    // unescapedKey must turn back into the original key.
    const QByteArray line = settingsLine(key, 1);
    QCOMPARE(QByteArray(IniText::escapedKey(key) + "=1"), line);
    QCOMPARE(IniText::unescapedKey(QByteArrayView(line).chopped(2)), key);
}

void tst_IniDocument::linesReadAsQSettingsReadsThem_data()
{
    // Files another program or a person may have written.
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("spaces around") << QByteArray("[s]\n  v  =   a b  \n");
    QTest::newRow("quoted parts") << QByteArray("[s]\nv=\"a \" b \" c\"\n");
    QTest::newRow("list") << QByteArray("[s]\nv=a , b,\"c, d\" ,\n");
    QTest::newRow("list with a value of a type") << QByteArray("[s]\nv=@@a, @Invalid()\n");
    // Hex and octal escapes of different lengths, and a bare \x with no digits after it.
    QTest::newRow("hex and octal escapes") << QByteArray("[s]\nv=\\x41\\x263a\\101\\7z\\x\n");
    QTest::newRow("unknown escape") << QByteArray("[s]\nv=a\\qb\n");
    QTest::newRow("comment after the value") << QByteArray("[s]\nv=a ; note\n");
    QTest::newRow("semicolon in quotes") << QByteArray("[s]\nv=\"a;b\"\n");
    QTest::newRow("comment lines") << QByteArray(";[s]\n[s]\n; v=x\nv=1\n");
    QTest::newRow("quoted line break") << QByteArray("[s]\nv=\"a\nb\"\nw=2\n");
    QTest::newRow("escaped line break") << QByteArray("[s]\nv=a\\\r\nb\nw=2\n");
    QTest::newRow("carriage returns") << QByteArray("[s]\r\nv=1\r\nw=2\r\n");
    QTest::newRow("line without a value") << QByteArray("[s]\nnothing\nv=1\n");
    QTest::newRow("key escapes") << QByteArray("[s]\na%20b\\c%U043A=1\n");
    // Section names close to QSettings' [General] section, one escaped with % and one in another
    // case.
    QTest::newRow("section named General") << QByteArray("[%General]\nv=1\n[general]\nw=2\n");
    QTest::newRow("nested key in [General]") << QByteArray("[General]\ns\\v=1\n");
    QTest::newRow("byte array") << QByteArray("[s]\nv=@ByteArray(a\\0b)\n");
    QTest::newRow("rectangle") << QByteArray("[s]\nv=@Rect(1 2 3 4)\n");
    QTest::newRow("text as typed") << QByteArray("[s]\nv=@Custom\n");
    QTest::newRow("unclosed section") << QByteArray("[s\nv=1\n");
    // A byte-order mark before the first key, which the store must read as QSettings does.
    QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbfv=1\n[s]\nw=2\n");
}

void tst_IniDocument::linesReadAsQSettingsReadsThem()
{
    QFETCH(QByteArray, text);
    const QString path = nextPath();
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    QSettings settings(path, QSettings::IniFormat);
    IniDocument document;
    document.parse(text);

    // QVariantMap keys come sorted, so the first compare also needs allKeys in that same order.
    const QVariantMap read = document.group(QString());
    QCOMPARE(read.keys(), settings.allKeys());
    for (const QString &key : settings.allKeys())
        QCOMPARE(read.value(key), settings.value(key));
}

void tst_IniDocument::fileOfQSettingsWrittenBackUnchanged()
{
    // A profile as an earlier build left it, written by QSettings.
    const QString path = nextPath();
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(QStringLiteral("version"), 4);
        settings.setValue(QStringLiteral("reading/fontSize"), 18);
        settings.setValue(QStringLiteral("reading/lineSpacing"), 1.25);
        settings.setValue(QStringLiteral("ui/themeName"), QStringLiteral("custom"));
        settings.setValue(QStringLiteral("ui/sidebarOpen"), true);
        settings.setValue(QStringLiteral("ui/lastFilePath"), QStringLiteral("/b/Smith, J.epub"));
        settings.setValue(QStringLiteral("customTheme/accent"), QStringLiteral("#ff8800"));
        // A group named like QSettings' [General] section, and twelve array items so item numbers
        // reach two digits.
        settings.setValue(QStringLiteral("General/odd"), 1);
        settings.setValue(QStringLiteral("saved-progress/0aff/chunkIndex"), 3);
        settings.setValue(QStringLiteral("saved-progress/0aff/intraOffset"), -2.5);
        settings.beginWriteArray(QStringLiteral("history"), 12);
        for (int i = 0; i < 12; ++i) {
            settings.setArrayIndex(i);
            settings.setValue(QStringLiteral("filePath"), QStringLiteral("/b/книга %1.fb2").arg(i));
            settings.setValue(QStringLiteral("progress"), i / 12.0);
        }
        settings.endArray();
    }
    const QByteArray written = SettingsTestFile::readFile(path);
    IniDocument document;
    document.parse(written);
    // Writing back right after parse must give the very bytes read, QSettings' layout included.
    QCOMPARE(document.text(), written);

    // The same change made by both gives the same file.
    QList<QVariantMap> items;
    // Eleven items where the file had twelve, so the twelfth must go; each item also gains a
    // lastOpened key the old items lacked.
    for (int i = 0; i < 11; ++i)
        items.append({{QStringLiteral("filePath"), QStringLiteral("/b/%1, x").arg(i)},
            {QStringLiteral("lastOpened"), QStringLiteral("2026-01-01T10:00:00Z")},
            {QStringLiteral("progress"), i / 11.0}});
    document.setArray(QStringLiteral("history"), items);
    document.setValue(QStringLiteral("ui/barsVisible"), false);
    document.remove(QStringLiteral("saved-progress/0aff/chunkIndex"));
    {
        QSettings settings(path, QSettings::IniFormat);
        // remove before beginWriteArray drops all twelve old items, as setArray replaces the whole
        // array.
        settings.remove(QStringLiteral("history"));
        settings.beginWriteArray(QStringLiteral("history"), int(items.size()));
        for (int i = 0; i < items.size(); ++i) {
            settings.setArrayIndex(i);
            for (auto it = items.at(i).cbegin(); it != items.at(i).cend(); ++it)
                settings.setValue(it.key(), it.value());
        }
        settings.endArray();
        settings.setValue(QStringLiteral("ui/barsVisible"), false);
        settings.remove(QStringLiteral("saved-progress/0aff/chunkIndex"));
    }
    QCOMPARE(document.text(), SettingsTestFile::readFile(path));
}

void tst_IniDocument::arraysNumberedAsQSettingsNumbersThem_data()
{
    QTest::addColumn<int>("count");
    // Arrays are written in slices of 4000 items, long ones on several
    // threads: split where slices meet numbers of every length.
    for (const int count :
        {0, 1, 9, 10, 11, 99, 100, 101, 1234, 4000, 4001, 12345, 39999, 40000, 100003})
        QTest::addRow("%d items", count) << count;
}

// Items go out in the order of their numbers as text ("10\" before "2\"),
// as QSettings sorts its keys.
void tst_IniDocument::arraysNumberedAsQSettingsNumbersThem()
{
    QFETCH(int, count);
    // Multiples of 1/8 are exact in binary, so the progress values cannot differ by rounding.
    QList<QVariantMap> items;
    for (int i = 0; i < count; ++i)
        items.append({{QStringLiteral("filePath"), QStringLiteral("/b/%1").arg(i)},
            {QStringLiteral("progress"), i / 8.0}});
    const QString path = nextPath();
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.beginWriteArray(QStringLiteral("history"), count);
        for (int i = 0; i < count; ++i) {
            settings.setArrayIndex(i);
            for (auto it = items.at(i).cbegin(); it != items.at(i).cend(); ++it)
                settings.setValue(it.key(), it.value());
        }
        settings.endArray();
    }
    // A fresh document holding only the array, so its text must equal the whole QSettings file,
    // the size key included.
    IniDocument document;
    document.setArray(QStringLiteral("history"), items);
    QCOMPARE(document.text(), SettingsTestFile::readFile(path));
    // array must give every item back, zero items included.
    QCOMPARE(document.array(QStringLiteral("history")).size(), count);
}

void tst_IniDocument::changesReadBackByQSettings()
{
    IniDocument document;
    // The parsed file holds a one-item history and a top-level version key; setArray below
    // replaces the item and the size.
    document.parse("[General]\nversion=4\n\n[history]\n1\\filePath=/b/old\nsize=1\n");
    document.setArray(QStringLiteral("history"),
        {{{QStringLiteral("filePath"), QStringLiteral("/b/a")}},
            {{QStringLiteral("filePath"), QStringLiteral("/b/b")}}});
    // A key asked for after an array was written whole.
    QCOMPARE(
        document.value(QStringLiteral("history/2/filePath")).toString(), QStringLiteral("/b/b"));
    // A key set inside item 2 after setArray joins that item and leaves size at 2.
    document.setValue(QStringLiteral("history/2/progress"), 0.5);
    document.setValue(QStringLiteral("saved-progress/0aff/chunkIndex"), 2);
    // version was the only key in [General], so allKeys below lists no top-level key.
    document.remove(QStringLiteral("version"));

    const QString path = nextPath();
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(document.text());
    file.close();
    QSettings settings(path, QSettings::IniFormat);
    // Items are numbered from 1 and come before size, and the other group follows the array.
    QCOMPARE(settings.allKeys(),
        (QStringList {"history/1/filePath", "history/2/filePath", "history/2/progress",
            "history/size", "saved-progress/0aff/chunkIndex"}));
    QCOMPARE(settings.value(QStringLiteral("history/2/progress")).toDouble(), 0.5);
    QCOMPARE(settings.value(QStringLiteral("history/size")).toInt(), 2);
    QCOMPARE(settings.value(QStringLiteral("saved-progress/0aff/chunkIndex")).toInt(), 2);
}

void tst_IniDocument::anyFileWrittenBackAsQSettingsReadsIt_data()
{
    // The file as found, and keys saved over it besides the usual ones.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QVariantMap>("saved");
    const QVariantMap none;
    // Rows ending inside a quote, a key or an escape check that the keys the store appends are not
    // read as part of the open text.
    QTest::newRow("truncated inside a quoted value")
        << QByteArray("[General]\nversion=4\n\n[ui]\nthemeName=\"dark") << none;
    QTest::newRow("unterminated quote before other groups")
        << QByteArray("[ui]\nthemeName=\"dark\n\n[window]\nwidth=5\n[reading]\nfontSize=9\n")
        << none;
    QTest::newRow("foreign key truncated in quotes last")
        << QByteArray("[General]\nversion=4\n\n[Foreign]\npath=\"C:\\\\Us") << none;
    QTest::newRow("truncated at the end of a key")
        << QByteArray("[ui]\nlastPage=x\nthemeN") << none;
    QTest::newRow("truncated after a backslash") << QByteArray("[Foreign]\npath=C:\\") << none;
    QTest::newRow("truncated after an escape's backslash")
        << QByteArray("[Foreign]\npath=\"a\\") << none;
    QTest::newRow("backslash and white space")
        << QByteArray("[Foreign]\na=C:\\ \t\nb=1\n[ui]\nlastPage=x\n") << none;
    QTest::newRow("backslash before a line break")
        << QByteArray("[Foreign]\npath=a\\\r\nnext=1\n[ui]\nlastPage=x\n") << none;
    // The length is given so the embedded NUL bytes are kept instead of ending the text.
    QTest::newRow("NUL bytes") << QByteArray("[Foreign]\na=x\0y\nb\0c=1\n[F\0o]\nd=2\n", 29)
                               << none;
    QTest::newRow("NUL in quotes")
        << QByteArray("[Foreign]\na=\"x\0y\nb=1\n[ui]\nlastPage=x\n", 35) << none;
    QTest::newRow("CRLF") << QByteArray("[General]\r\nversion=4\r\n\r\n[ui]\r\nthemeName=dark\r\n")
                          << none;
    QTest::newRow("carriage returns alone")
        << QByteArray("[ui]\rthemeName=dark\rlastPage=x\r") << none;
    QTest::newRow("byte order mark")
        << QByteArray("\xef\xbb\xbf[General]\nversion=4\n[ui]\na=1\n") << none;
    QTest::newRow("byte order mark before a key") << QByteArray("\xef\xbb\xbfversion=4\n") << none;
    QTest::newRow("duplicated groups")
        << QByteArray("[ui]\na=1\nb=2\n[window]\nw=1\n[ui]\na=3\n[General]\nv=1\n[General]\nv=2\n")
        << none;
    // Saved keys whose first part spells general in other cases, written over groups named
    // [general] and [%general].
    QTest::newRow("a general group") << QByteArray("[general]\nx=1\n[%general]\ny=2\n")
                                     << QVariantMap {{"general/z", 3}, {"GENERAL/w", 4}};
    QTest::newRow("value ending in tabs")
        << QByteArray("[Foreign]\na=x\\t\\t\nb=x\t\t\nc=\"x\t\"\n")
        << QVariantMap {{"ui/lastFilePath", QStringLiteral("/b/name\t\t")}};
    // Lone surrogates held in the file both escaped and as raw bytes, and saved as well; the
    // second saved value has a low surrogate before a high one.
    QTest::newRow("lone surrogates")
        << QByteArray("[Foreign]\na=\\xd800\\\"x\nb=\xed\xa0\x80x\nc=\\xdc00\n")
        << QVariantMap {{"ui/lastFilePath", QString(QChar(0xD800)) + QStringLiteral("\"x")},
               {"ui/lastPage", QStringLiteral("a") + QChar(0xDC00) + QChar(0xD800)}};
    QTest::newRow("lone low surrogate in a value open to the end") << QByteArray(
        "[Foreign]\na=\"x\\xdc00") << QVariantMap {{"ui/lastPage", QString(QChar(0xDC00))}};
    QTest::newRow("lone high surrogate in a value open to the end")
        << QByteArray("[Foreign]\na=\"x\\xd800")
        << QVariantMap {{"ui/lastPage", QStringLiteral("a") + QChar(0xDC00)}};
    QTest::newRow("lists with empty items")
        << QByteArray("[Foreign]\na=, x\nb=x,,y\nc=,\n")
        << QVariantMap {{"customTheme/list", QStringList {"", "x"}},
               {"customTheme/empties", QStringList {"", ""}}};
    // A top-level key named history beside the [history] group: the array's old items must go,
    // while the plain key does not start with "history/" and is checked like any other.
    QTest::newRow("top-level key named like the array") << QByteArray(
        "[General]\nhistory=kept\nversion=4\n\n[history]\n1\\filePath=/b/old\n"
        "2\\filePath=/b/older\nsize=2\n") << none;
    QTest::newRow("unclosed section") << QByteArray("[ui\nlastPage=x\n[window\nw=1\n") << none;
    QTest::newRow("odd quotes") << QByteArray("[Foreign]\na=\"x\"y\"z\nb=1\n") << none;
    QTest::newRow("truncated typed value")
        << QByteArray("[Foreign]\na=@ByteArray(abc\nb=@Rect(1 2\n[ui]\nlastPage=x\n") << none;
    // Lines whose key is empty or ends in a separator, in a named group and in [General].
    QTest::newRow("key without a name")
        << QByteArray("[Foreign]\n=x\n = y\na\\=z\n[General]\n=w\n") << none;
    QTest::newRow("quotes in a key") << QByteArray("[Foreign]\n\"a=b\"=c\nd=1\n") << none;
    QTest::newRow("quote in a section name")
        << QByteArray("[For\"eign]\na=1\n[ui]\nlastPage=x\n") << none;
    QTest::newRow("key parts without a name")
        << QByteArray("[Foreign]\na\\\\b=1\n\\c=2\n[General]\n\\d=3\ne\\=4\n") << none;
    QTest::newRow("comment after a damaged value")
        << QByteArray("[Foreign]\na=x\\ ; note\nb=1\n") << none;
}

// The file as the store found it, saved over with the program's keys: read
// back through QSettings, every key saved reads as QSettings reads its own
// save of it, and every other key as the file held it or as QSettings' own
// sync rewrites it. Nothing the file held swallows what follows it.
void tst_IniDocument::anyFileWrittenBackAsQSettingsReadsIt()
{
    QFETCH(QByteArray, text);
    QFETCH(QVariantMap, saved);
    checkWrittenBack(text, saved);
}

// The same over files made of the pieces that matter to the format, in any
// order: a seeded generator, so a failure names the file that shows it.
void tst_IniDocument::madeUpFilesWrittenBackAsQSettingsReadsThem()
{
    // Tokens the INI format treats specially and pieces of them: brackets, separators, each line
    // ending, escapes, percent and @ forms, group names, raw non-ASCII bytes and a byte-order
    // mark, so random joins land on their boundaries.
    static const QByteArray kPieces[] = {"[", "]", "=", "\"", "\\", ";", ",", "\n", "\r\n", "\r",
        " ", "\t", "a", "b", "1", "ui", "General", "general", "history", "size", "%", "%U", "@",
        "@Invalid()", "@ByteArray(", ")", QByteArray(1, '\0'), "\xc3\xa9", "\xc3", "\xa9",
        "\xed\xa0\x80", "\xff", "\\x", "\\0", "\\t", "\v", "%General", "/", "\xef\xbb\xbf"};
    // A fixed seed makes the 400 files the same on every run, so a failure can be reproduced.
    QRandomGenerator random(20260101);
    for (int file = 0; file < 400; ++file) {
        QByteArray text;
        // bounded(1, 40) gives 1 to 39 pieces, and no piece is empty, so the file always has
        // content.
        const int pieces = random.bounded(1, 40);
        for (int i = 0; i < pieces; ++i)
            text += kPieces[random.bounded(int(std::size(kPieces)))];
        checkWrittenBack(text, {});
        // A failed check inside checkWrittenBack only returns from it, so the loop is stopped here
        // and the file is printed as hex, which keeps NUL bytes and line breaks visible.
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QStringLiteral("the file: ") + QString::fromLatin1(text.toHex(' '))));
    }
}

void tst_IniDocument::checkWrittenBack(const QByteArray &text, QVariantMap saved)
{
    // Added to every row's keys; a row key with the same name would be replaced.
    saved.insert(QStringLiteral("ui/themeName"), QStringLiteral("light"));
    saved.insert(QStringLiteral("window/width"), 800);
    saved.insert(QStringLiteral("reading/lineSpacing"), 1.25);
    // The first file path holds a comma and quotes, and the second item has no progress, so items
    // differ in their keys.
    const QList<QVariantMap> history {
        {{QStringLiteral("filePath"), QStringLiteral("/b/a, \"b\".epub")},
            {QStringLiteral("progress"), 0.5}},
        {{QStringLiteral("filePath"), QStringLiteral("/b/c")}}};

    // As found: the store sees what QSettings sees.
    const QVariantMap found = m_dir.read(text);
    IniDocument document;
    document.parse(text);
    // Before any change, the root group as the store parses it must equal what QSettings reads.
    QCOMPARE(document.group(QString()), found);

    // The file as QSettings rewrites it at any change.
    const QVariantMap rewritten = m_dir.rewritten(text);

    // Each key saved, as QSettings reads its own save of the value.
    QVariantMap expected = saved;
    expected.insert(QStringLiteral("history/size"), int(history.size()));
    for (int i = 0; i < history.size(); ++i) {
        for (auto it = history.at(i).cbegin(); it != history.at(i).cend(); ++it)
            expected.insert(QStringLiteral("history/%1/%2").arg(i + 1).arg(it.key()), it.value());
    }
    // All expected values go under numbered keys v/0, v/1 and on in the map's key order, and the
    // loop below walks the map in that same order, so each number finds its value.
    const QString alone = nextPath();
    {
        QSettings settings(alone, QSettings::IniFormat);
        int n = 0;
        for (const QVariant &value : std::as_const(expected))
            settings.setValue(QStringLiteral("v/%1").arg(n++), value);
    }
    const QVariantMap readAlone = m_dir.read(SettingsTestFile::readFile(alone));
    int n = 0;
    for (QVariant &value : expected)
        value = readAlone.value(QStringLiteral("v/%1").arg(n++));

    // The store saves over the parsed file, and its text is then read through QSettings.
    for (auto it = saved.cbegin(); it != saved.cend(); ++it)
        document.setValue(it.key(), it.value());
    document.setArray(QStringLiteral("history"), history);
    const QVariantMap written = m_dir.read(document.text());

    // Every key any of the three readings knows is checked, so a key that appears only after the
    // save fails, and one lost in the save fails unless QSettings' rewrite also loses it.
    QStringList keys = found.keys() + rewritten.keys() + written.keys();
    keys.removeDuplicates();
    for (const QString &key : std::as_const(keys)) {
        const QVariant value = written.value(key);
        // Saved keys must be present and equal the value QSettings reads back.
        if (expected.contains(key)) {
            QVERIFY2(written.contains(key) && value == expected.value(key),
                qPrintable(
                    QStringLiteral("%1: %2, saved %3")
                        .arg(key, QDebug::toString(value), QDebug::toString(expected.value(key)))));
        } else if (key.startsWith(QLatin1String("history/"))) {
            // The array as saved, nothing else under its name.
            QVERIFY2(!written.contains(key), qPrintable(key));
        } else {
            // Other keys pass if they match one reading exactly, presence included: the file as
            // found, or the file after QSettings rewrites it.
            const bool asFound
                = written.contains(key) == found.contains(key) && value == found.value(key);
            const bool asRewritten
                = written.contains(key) == rewritten.contains(key) && value == rewritten.value(key);
            QVERIFY2(asFound || asRewritten,
                qPrintable(
                    QStringLiteral("%1: %2, found %3, rewritten %4")
                        .arg(key, QDebug::toString(value), QDebug::toString(found.value(key)),
                            QDebug::toString(rewritten.value(key)))));
        }
    }
}

QTEST_GUILESS_MAIN(tst_IniDocument)
#include "tst_inidocument.moc"
