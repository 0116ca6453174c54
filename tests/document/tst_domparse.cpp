#include "DomParse.h"
#include "XmlLimits.h"

#include <QDomDocument>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <atomic>

namespace {

bool isBlank(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// Takes the text nodes of white space only out of the tree, in document
// order, leaving what Qt's own parse keeps.
QStringList takeBlankText(QDomNode node)
{
    QStringList taken;
    for (QDomNode child = node.firstChild(); !child.isNull();) {
        const QDomNode next = child.nextSibling();
        if (child.isText() && isBlank(child.nodeValue())) {
            taken += child.nodeValue();
            node.removeChild(child);
        } else {
            taken += takeBlankText(child);
        }
        child = next;
    }
    return taken;
}

} // namespace

// The stoppable parse must build the very DOM Qt's own parse builds, but
// for the text nodes of white space only, which Qt drops and it keeps.
class TestDomParse : public QObject
{
    Q_OBJECT

private slots:
    void sameDocumentAsQt_data();
    void sameDocumentAsQt();
    void blankTextKept_data();
    void blankTextKept();
    void blankTextWithinTheElementLimit();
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

void TestDomParse::blankTextKept_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("blanks"); // white space nodes, in document order

    QTest::addRow("between inline elements")
        << "<p><a>one</a> <a>two</a><b>x</b>\n\t<i>y</i></p>" << QStringList {" ", "\n\t"};
    QTest::addRow("between blocks and at their edges")
        << "<body>\n  <p> <b>a</b> </p>\r\n</body>" << QStringList {"\n  ", " ", " ", "\n"};
    QTest::addRow("unicode white space and references to white space")
        << QStringLiteral("<p><b>a</b>\u00a0<b>b</b>&#160;&#x2003;<b>c</b> &#32;&#x0a;&#9;</p>")
        << QStringList {"\u00a0", "\u00a0\u2003", "  \n\t"};
    QTest::addRow("references that do not read as white space")
        << "<p><b>a</b>&#13;<b>b</b>&#x41;<b>c</b>&amp;<b>d</b></p>" << QStringList {};
    QTest::addRow("none outside the document element")
        << "<?xml version=\"1.0\"?>\n<!DOCTYPE html>\n<html> <p/> </html>\n<!-- end -->\n"
        << QStringList {" ", " "};
    QTest::addRow("markup characters inside comments, sections, instructions and values")
        << "<p title=\"x > y\"> <!-- a> <b --> <![CDATA[c> <d]]> <?pi e> <f?> <b>g</b> </p>"
        << QStringList {" ", " ", " "};
    QTest::addRow("internal subset")
        << "<!DOCTYPE p [\n<!ENTITY e \"<b>]>&#32;</b>\">\n<!-- ] > -->\n<?pi ] > ?>\n]>\n"
           "<p><b>a</b> <b>b</b>&e;</p>"
        << QStringList {" "};
    QTest::addRow("empty and self-closing elements")
        << "<p><br/>\n<img src=\"a\"/> <b></b> </p>" << QStringList {"\n", " ", " "};
    QTest::addRow("section of white space kept as it was")
        << "<p><b>a</b><![CDATA[ ]]><b>b</b></p>" << QStringList {" "};
}

void TestDomParse::blankTextKept()
{
    QFETCH(QString, text);
    QFETCH(QStringList, blanks);

    QDomDocument qt;
    QVERIFY(qt.setContent(text));
    takeBlankText(qt); // a CDATA section of white space
    // Both ways into the parse: with a stop flag and without.
    const StopFlag never = [] { return false; };
    for (const StopFlag &stop : {never, StopFlag()}) {
        QDomDocument ours;
        QVERIFY(DomParse::setContent(ours, text, stop));
        QCOMPARE(takeBlankText(ours), blanks);
        QCOMPARE(ours.toString(-1), qt.toString(-1));
    }
}

// Hostile markup of white space between as many elements as the limits
// allow builds no larger a tree: the kept nodes count as elements.
void TestDomParse::blankTextWithinTheElementLimit()
{
    const qsizetype elements = XmlLimits::kMaxElements - 10;
    const QString text = "<p>" + QStringLiteral("<b/> ").repeated(elements - 1) + "</p>";
    QDomDocument document;
    QVERIFY(DomParse::setContent(document, text, StopFlag()));
    const QDomElement root = document.documentElement();
    QCOMPARE(root.childNodes().size(), elements - 1 + 10);
    QVERIFY(root.firstChild().nextSibling().isText());
    QVERIFY(root.lastChild().isElement());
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
