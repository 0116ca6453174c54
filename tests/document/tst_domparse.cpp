#include "DomParse.h"

#include <QDomDocument>
#include <QRegularExpression>
#include <QTest>

#include <atomic>

// The stoppable parse must build the very DOM Qt's own parse builds.
class TestDomParse : public QObject
{
    Q_OBJECT

private slots:
    void sameDocumentAsQt_data();
    void sameDocumentAsQt();
    void stopEndsTheParse();
};

void TestDomParse::sameDocumentAsQt_data()
{
    QTest::addColumn<QString>("text");

    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    QTest::addRow("plain") << "<html><body><p class=\"a\">Hello <b>world</b></p></body></html>";
    QTest::addRow("declaration naming another encoding")
        << QString::fromUtf8("<?xml version=\"1.0\" encoding=\"windows-1251\"?>"
                             "<p>\xD0\x96\xD0\xB8\xD0\xB7\xD0\xBD\xD1\x8C</p>");
    QTest::addRow("byte order mark and declaration")
        << QChar(0xFEFF) + QStringLiteral("<?xml version='1.0' encoding='koi8-r'?>\n<p>x</p>");
    QTest::addRow("surrogate pairs over many reads") << "<p>" + emoji.repeated(40000) + "<i>"
            + QStringLiteral("\u00e9").repeated(9001) + "</i></p>";
    QTest::addRow("comment, instruction and doctype")
        << "<!DOCTYPE html><!-- a --><?keep this?><html><p>a&#160;b&amp;c</p></html><!-- z -->";
    QTest::addRow("namespaces kept as written")
        << "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:e=\"urn:e\"><e:p e:x=\"1\">t</e:p>"
           "</html>";
    QTest::addRow("not closed") << "<html><body><p>open";
    QTest::addRow("two roots") << "<p>a</p><p>b</p>";
    QTest::addRow("declaration not at the start") << "<p>a</p><?xml version=\"1.0\"?>";
    QTest::addRow("empty") << QString();
}

void TestDomParse::sameDocumentAsQt()
{
    QFETCH(QString, text);
    QDomDocument qt;
    const bool qtParsed = qt.setContent(text);
    const StopFlag never = [] { return false; };
    QDomDocument ours;
    QCOMPARE(DomParse::setContent(ours, text, never), qtParsed);
    if (!qtParsed)
        return; // nobody reads what a failed parse left
    // The text is decoded already: the declaration names the encoding read.
    QString expected = qt.toString(-1);
    expected.replace(QRegularExpression("encoding='[^']*'"), "encoding='UTF-8'");
    QCOMPARE(ours.toString(-1), expected);
}

void TestDomParse::stopEndsTheParse()
{
    const QString text = "<html><body>" + QStringLiteral("<p>words and words</p>").repeated(20000)
        + "</body></html>";
    std::atomic_int asked = 0;
    const StopFlag stopSoon = [&asked] { return ++asked > 2; };
    QDomDocument document;
    QVERIFY(!DomParse::setContent(document, text, stopSoon));
    QVERIFY(document.documentElement().isNull());
    // Stopped after a few reads of the markup's hundreds.
    QVERIFY(asked.load() < 10);
}

QTEST_GUILESS_MAIN(TestDomParse)
#include "tst_domparse.moc"
