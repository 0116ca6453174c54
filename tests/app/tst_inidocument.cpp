#include "IniDocument.h"
#include "IniText.h"
#include "SettingsTestFile.h"

#include <QColor>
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
    void keysWrittenAsQSettingsWritesThem_data();
    void keysWrittenAsQSettingsWritesThem();
    void linesReadAsQSettingsReadsThem_data();
    void linesReadAsQSettingsReadsThem();
    void fileOfQSettingsWrittenBackUnchanged();
    void changesReadBackByQSettings();

private:
    // The line QSettings writes for `key` in the section [s], without "\n".
    static QByteArray settingsLine(const QString &key, const QVariant &value);
    int m_files = 0;
    SettingsTestFile m_dir;
    QString nextPath() { return m_dir.folder() + QStringLiteral("/f%1.ini").arg(++m_files); }
};

QByteArray tst_IniDocument::settingsLine(const QString &key, const QVariant &value)
{
    SettingsTestFile file;
    {
        QSettings settings(file.path(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("s/") + key, value);
    }
    const QByteArray text = file.text();
    const qsizetype start = text.indexOf("[s]\n") + 4;
    return text.mid(start, text.indexOf('\n', start) - start);
}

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
    QTest::newRow("list") << QVariant(QStringList {"@a", " b", "c,d", "e"});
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
    QCOMPARE(QByteArray("v=" + IniText::encodedValue(value)), line);

    // Read back, the same value as QSettings reads from the same file.
    const QString path = nextPath();
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[s]\n" + line + '\n');
    file.close();
    QCOMPARE(IniText::decodedValue(QByteArrayView(line).sliced(2)),
        QSettings(path, QSettings::IniFormat).value(QStringLiteral("s/v")));
}

void tst_IniDocument::keysWrittenAsQSettingsWritesThem_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("plain") << QStringLiteral("fontSize");
    QTest::newRow("nested") << QStringLiteral("0aff/chunkIndex");
    QTest::newRow("kept characters") << QStringLiteral("a_b-c.d");
    QTest::newRow("escaped characters") << QStringLiteral("a b%c=d;e,f#g@h(i)!~'*+&$");
    QTest::newRow("Latin-1") << QStringLiteral("clé");
    QTest::newRow("beyond Latin-1") << QStringLiteral("ключ😀");
}

void tst_IniDocument::keysWrittenAsQSettingsWritesThem()
{
    QFETCH(QString, key);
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
    QTest::newRow("section named General") << QByteArray("[%General]\nv=1\n[general]\nw=2\n");
    QTest::newRow("nested key in [General]") << QByteArray("[General]\ns\\v=1\n");
    QTest::newRow("byte array") << QByteArray("[s]\nv=@ByteArray(a\\0b)\n");
    QTest::newRow("rectangle") << QByteArray("[s]\nv=@Rect(1 2 3 4)\n");
    QTest::newRow("text as typed") << QByteArray("[s]\nv=@Custom\n");
    QTest::newRow("unclosed section") << QByteArray("[s\nv=1\n");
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
    QCOMPARE(document.text(), written);

    // The same change made by both gives the same file.
    QList<QVariantMap> items;
    for (int i = 0; i < 11; ++i)
        items.append({{QStringLiteral("filePath"), QStringLiteral("/b/%1, x").arg(i)},
            {QStringLiteral("lastOpened"), QStringLiteral("2026-01-01T10:00:00Z")},
            {QStringLiteral("progress"), i / 11.0}});
    document.setArray(QStringLiteral("history"), items);
    document.setValue(QStringLiteral("ui/barsVisible"), false);
    document.remove(QStringLiteral("saved-progress/0aff/chunkIndex"));
    {
        QSettings settings(path, QSettings::IniFormat);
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

void tst_IniDocument::changesReadBackByQSettings()
{
    IniDocument document;
    document.parse("[General]\nversion=4\n\n[history]\n1\\filePath=/b/old\nsize=1\n");
    document.setArray(QStringLiteral("history"),
        {{{QStringLiteral("filePath"), QStringLiteral("/b/a")}},
            {{QStringLiteral("filePath"), QStringLiteral("/b/b")}}});
    // A key asked for after an array was written whole.
    QCOMPARE(
        document.value(QStringLiteral("history/2/filePath")).toString(), QStringLiteral("/b/b"));
    document.setValue(QStringLiteral("history/2/progress"), 0.5);
    document.setValue(QStringLiteral("saved-progress/0aff/chunkIndex"), 2);
    document.remove(QStringLiteral("version"));

    const QString path = nextPath();
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(document.text());
    file.close();
    QSettings settings(path, QSettings::IniFormat);
    QCOMPARE(settings.allKeys(),
        (QStringList {"history/1/filePath", "history/2/filePath", "history/2/progress",
            "history/size", "saved-progress/0aff/chunkIndex"}));
    QCOMPARE(settings.value(QStringLiteral("history/2/progress")).toDouble(), 0.5);
    QCOMPARE(settings.value(QStringLiteral("history/size")).toInt(), 2);
    QCOMPARE(settings.value(QStringLiteral("saved-progress/0aff/chunkIndex")).toInt(), 2);
}

QTEST_GUILESS_MAIN(tst_IniDocument)
#include "tst_inidocument.moc"
