#include "DomParse.h"
#include "XmlLimits.h"

#include "TestSupport.h"

#include <QDomDocument>
#include <QRegularExpression>
#include <QTest>
#include <QXmlStreamReader>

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

// Limits small enough that every row of a table passes them quickly.
XmlLimits::Limits smallLimits()
{
    XmlLimits::Limits limits;
    limits.depth = 16;
    limits.elements = 64;
    limits.attributes = 32;
    limits.elementAttributes = 8;
    limits.otherNodes = 16;
    return limits;
}

// A document of five elements, three deep, with an undeclared prefix in the
// head or at the start of the body, then `part` in the body.
QString prefixedDocument(const char *encoding, bool subset, const QString &head,
    const QString &body, const QString &part)
{
    const bool marked = QByteArray(encoding) == "UTF-16";
    return (marked ? QString(QChar(0xFEFF)) : QString())
        + QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>").arg(QLatin1String(encoding))
        + (subset ? QStringLiteral(
               "<!DOCTYPE html [ <!ENTITY start \"\u0441\u0442\u0430\u0440\u0442\"> ]>")
                  : QString())
        + QStringLiteral("<html><head><title>%1</title>")
              .arg(subset ? QStringLiteral("&start;")
                          : QStringLiteral("\u0441\u0442\u0430\u0440\u0442"))
        + head + "</head><body>" + body + part + "</body></html>";
}

struct TreeSize
{
    int depth = 0;
    qsizetype elements = 0;
    qsizetype attributes = 0;
    qsizetype widest = 0; // the most attributes of one element
    qsizetype comments = 0;
};

// How deep the tree nests its elements and how many elements, attributes
// and comments it holds, walked without recursion.
TreeSize treeSize(const QDomDocument &document)
{
    TreeSize size;
    QList<QPair<QDomNode, int>> open {{document.documentElement(), 1}};
    while (!open.isEmpty()) {
        const auto [node, depth] = open.takeLast();
        if (node.isComment())
            ++size.comments;
        if (!node.isElement())
            continue;
        ++size.elements;
        size.depth = qMax(size.depth, depth);
        size.attributes += node.attributes().size();
        size.widest = qMax(size.widest, node.attributes().size());
        for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling())
            open.append({child, depth + 1});
    }
    return size;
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
    void blankTextKeptAtTheElementLimit();
    void stopEndsTheParse();
    void limitsHoldBehindAnyMarkup_data();
    void limitsHoldBehindAnyMarkup();
    void deepMarkupStopsOnSmallStack();
    void defaultsCountPerElement_data();
    void defaultsCountPerElement();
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
    QTest::addRow("second byte order mark") << QString(2, QChar(0xFEFF)) + "<p>x</p>";
    QTest::addRow("second byte order mark after a declaration")
        << QChar(0xFEFF) + QStringLiteral("<?xml version=\"1.0\"?>") + QChar(0xFEFF) + "<p>x</p>";
    QTest::addRow("undeclared prefixes") << "<p q:a=\"1\"><q:b l:href=\"#c\">t</q:b><q:b/></p>";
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
        << QStringList {" ", " ", " ", " ", " "};
    QTest::addRow("between comments inside a word's gap")
        << "<p>one<!-- c --> <!-- d -->two<?i?>\n<![CDATA[x]]></p>" << QStringList {" ", "\n"};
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

// White space between as many elements as the limits allow: every run is
// kept, the last as the first.
void TestDomParse::blankTextKeptAtTheElementLimit()
{
    const qsizetype elements = XmlLimits::kMaxElements;
    const QString text = "<p>" + QStringLiteral("<b/> ").repeated(elements - 1) + "</p>";
    QDomDocument document;
    QVERIFY(DomParse::setContent(document, text, StopFlag()));
    const QDomElement root = document.documentElement();
    QCOMPARE(root.childNodes().size(), 2 * (elements - 1));
    QVERIFY(root.firstChild().nextSibling().isText());
    QCOMPARE(root.lastChild().nodeValue(), QStringLiteral(" "));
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

void TestDomParse::limitsHoldBehindAnyMarkup_data()
{
    QTest::addColumn<QString>("past"); // one step past a limit
    QTest::addColumn<QString>("fits"); // the same markup at the limit
    QTest::addColumn<int>("verdict");

    const XmlLimits::Limits limits = smallLimits();
    const struct
    {
        const char *name;
        QString head;
        QString body;
    } kPlaces[] = {
        {"attribute", {}, QStringLiteral("<p q:a=\"1\">start</p>")},
        {"element", {}, QStringLiteral("<q:p>start</q:p>")},
        {"link to a binary", {}, QStringLiteral("<image l:href=\"#c\"/>")},
        {"inside the head", QStringLiteral("<meta q:name=\"x\"/>"), {}},
    };
    // The frame's five elements; its body two deep.
    const auto deep = [](int levels) {
        return QStringLiteral("<span>").repeated(levels) + "x"
            + QStringLiteral("</span>").repeated(levels);
    };
    const auto many = [](int elements) { return QStringLiteral("<b/>").repeated(elements); };
    const auto wide = [](int attributes) {
        QString tag = QStringLiteral("<b");
        for (int i = 0; i < attributes; ++i)
            tag += QStringLiteral(" a%1=\"%1\"").arg(i);
        return tag + "/>";
    };
    const auto attributed
        = [](int elements) { return QStringLiteral("<b a=\"1\"/>").repeated(elements); };
    // Blank runs between them: the parse keeps those as sections too.
    const auto comments = [](int count) { return QStringLiteral("<!-- c --> ").repeated(count); };
    for (const auto &place : kPlaces) {
        const int frameAttributes = int(place.head.count(u'=') + place.body.count(u'='));
        for (const bool subset : {false, true}) {
            for (const char *encoding : {"UTF-8", "UTF-16", "windows-1251"}) {
                const auto document = [&](const QString &part) {
                    return prefixedDocument(encoding, subset, place.head, place.body, part);
                };
                const char *doctype = subset ? "internal subset" : "no document type";
                QTest::addRow("deep, %s, %s, %s", place.name, doctype, encoding)
                    << document(deep(limits.depth - 1)) << document(deep(limits.depth - 2))
                    << int(XmlLimits::Verdict::TooDeep);
                QTest::addRow("many, %s, %s, %s", place.name, doctype, encoding)
                    << document(many(int(limits.elements) - 4))
                    << document(many(int(limits.elements) - 5))
                    << int(XmlLimits::Verdict::TooManyElements);
                QTest::addRow("wide, %s, %s, %s", place.name, doctype, encoding)
                    << document(wide(int(limits.elementAttributes) + 1))
                    << document(wide(int(limits.elementAttributes)))
                    << int(XmlLimits::Verdict::ElementTooWide);
                QTest::addRow("attributes, %s, %s, %s", place.name, doctype, encoding)
                    << document(attributed(int(limits.attributes) - frameAttributes + 1))
                    << document(attributed(int(limits.attributes) - frameAttributes))
                    << int(XmlLimits::Verdict::TooManyAttributes);
                QTest::addRow("comments, %s, %s, %s", place.name, doctype, encoding)
                    << document(comments(int(limits.otherNodes) + 1))
                    << document(comments(int(limits.otherNodes)))
                    << int(XmlLimits::Verdict::TooManyOtherNodes);
            }
        }
    }
    // The defaults a document type declares come to each element named,
    // beside the attributes written on it; no other quoted value counts.
    const auto defaults = [&wide](qsizetype count, qsizetype written) {
        QString declared;
        for (qsizetype i = 0; i < count; ++i)
            declared += QStringLiteral(" d%1 CDATA '%1'").arg(i);
        return QStringLiteral("<!DOCTYPE p [ <!ENTITY e \"'\"> <!ATTLIST b%1 e CDATA #IMPLIED> ]>"
                              "<p>%2&e;</p>")
            .arg(declared, wide(int(written)));
    };
    QTest::addRow("attribute defaults")
        << defaults(limits.elementAttributes + 1, 0) << defaults(limits.elementAttributes, 0)
        << int(XmlLimits::Verdict::ElementTooWide);
    QTest::addRow("attribute defaults beside written ones")
        << defaults(2, limits.elementAttributes - 1) << defaults(1, limits.elementAttributes - 1)
        << int(XmlLimits::Verdict::ElementTooWide);
}

// An undeclared prefix, a document type that may declare elements or an
// encoding named in the declaration: the check finds the markup past the
// limits, and the parse, asked without a check, builds no tree past them.
// At the limits both take the markup whole.
void TestDomParse::limitsHoldBehindAnyMarkup()
{
    QFETCH(QString, past);
    QFETCH(QString, fits);
    QFETCH(int, verdict);

    const XmlLimits::Limits limits = smallLimits();
    QCOMPARE(int(XmlLimits::check(past, limits)), verdict);
    QCOMPARE(XmlLimits::check(fits, limits), XmlLimits::Verdict::Fits);
    // Read from its bytes, in whatever encoding, only an element too wide
    // is found before a read would pay for it.
    for (const char *encoding : {"UTF-8", "UTF-16", "UTF-16BE", "windows-1251"}) {
        QCOMPARE(XmlLimits::hasTooWideElement(TestSupport::encoded(past, encoding), limits),
            verdict == int(XmlLimits::Verdict::ElementTooWide));
        QVERIFY(!XmlLimits::hasTooWideElement(TestSupport::encoded(fits, encoding), limits));
    }
    const StopFlag never = [] { return false; };
    for (const StopFlag &stop : {never, StopFlag()}) {
        QDomDocument document;
        QVERIFY(!DomParse::setContent(document, past, stop, limits));
        QVERIFY(document.documentElement().isNull());
        QVERIFY(DomParse::setContent(document, fits, stop, limits));
        const TreeSize size = treeSize(document);
        switch (XmlLimits::Verdict(verdict)) {
        case XmlLimits::Verdict::TooDeep:
            QCOMPARE(size.depth, limits.depth);
            break;
        case XmlLimits::Verdict::TooManyElements:
            QCOMPARE(size.elements, limits.elements);
            break;
        case XmlLimits::Verdict::ElementTooWide:
            QCOMPARE(size.widest, limits.elementAttributes);
            break;
        case XmlLimits::Verdict::TooManyAttributes:
            QCOMPARE(size.attributes, limits.attributes);
            break;
        default:
            QCOMPARE(size.comments, limits.otherNodes);
            break;
        }
    }
}

// Tearing down a tree recurses once per level: a parse that went on past an
// undeclared prefix into markup this deep would end the process.
void TestDomParse::deepMarkupStopsOnSmallStack()
{
    const QString deep = QStringLiteral("<span>").repeated(20000) + "x"
        + QStringLiteral("</span>").repeated(20000);
    for (const bool subset : {false, true}) {
        const QString text = prefixedDocument("UTF-8", subset, {}, "<p q:a=\"1\">start</p>", deep);
        QCOMPARE(XmlLimits::check(text), XmlLimits::Verdict::TooDeep);
        bool parsed = true;
        QVERIFY(TestSupport::runOnSmallStack([&] {
            QDomDocument document;
            parsed = DomParse::setContent(document, text, StopFlag());
        }));
        QVERIFY(!parsed);
    }
}

// Attribute defaults a document type declares for `element`, `count` of them
// named from `first` on.
QString attributeList(const QString &element, int count, int first = 0)
{
    QString list = QStringLiteral("<!ATTLIST ") + element;
    for (int i = first; i < first + count; ++i)
        list += QStringLiteral(" a%1 CDATA 'v'").arg(i);
    return list + QLatin1Char('>');
}

QString writtenAttributes(int count)
{
    QString written;
    for (int i = 0; i < count; ++i)
        written += QStringLiteral(" w%1=\"1\"").arg(i);
    return written;
}

void TestDomParse::defaultsCountPerElement_data()
{
    QTest::addColumn<QString>("markup");
    QTest::addColumn<int>("verdict");
    const auto fits = int(XmlLimits::Verdict::Fits);
    const auto wide = int(XmlLimits::Verdict::ElementTooWide);
    const QString threeLists
        = attributeList("e0", 90) + attributeList("e1", 90) + attributeList("e2", 90);
    QTest::addRow("90 defaults for each of three elements, none there")
        << "<!DOCTYPE r [" + threeLists + "]><r/>" << fits;
    QTest::addRow("90 defaults for each of three elements, all there")
        << "<!DOCTYPE r [" + threeLists + "]><r><e0/><e1>x</e1><e2 a0=\"w\"/></r>" << fits;
    QTest::addRow("300 defaults for an element not there")
        << "<!DOCTYPE r [" + attributeList("e", 300) + "]><r><f/></r>" << fits;
    QTest::addRow("300 defaults for an element there")
        << "<!DOCTYPE r [" + attributeList("e", 300) + "]><r><f/><e/></r>" << wide;
    QTest::addRow("two lists of 150 for one element") << "<!DOCTYPE r [" + attributeList("e", 150)
            + attributeList("e", 150, 150)
            + "]><r><e/></r>" << wide;
    QTest::addRow("200 written beside 100 defaults for another element")
        << "<!DOCTYPE r [" + attributeList("e", 100) + "]><r><f" + writtenAttributes(200) + "/></r>"
        << fits;
    QTest::addRow("200 written beside 100 defaults for it")
        << "<!DOCTYPE r [" + attributeList("e", 100) + "]><r><e" + writtenAttributes(200) + "/></r>"
        << wide;
    // The parse adds a default only where the element does not write the
    // attribute, once for a name however often declared, and none for a
    // namespace declaration.
    QString sameNames;
    for (int i = 0; i < 200; ++i)
        sameNames += QStringLiteral(" a%1=\"w\"").arg(i);
    QTest::addRow("200 defaults for an element that writes them all")
        << "<!DOCTYPE r [" + attributeList("e", 200) + "]><r><e" + sameNames + "/></r>" << fits;
    QTest::addRow("256 defaults, one of them written")
        << "<!DOCTYPE r [" + attributeList("e", 256) + "]><r><e a7=\"w\"/></r>" << fits;
    QTest::addRow("256 defaults and another attribute written")
        << "<!DOCTYPE r [" + attributeList("e", 256) + "]><r><e w=\"w\"/></r>" << wide;
    QTest::addRow("one name given a default 300 times") << "<!DOCTYPE r [<!ATTLIST e"
            + QStringLiteral(" a CDATA 'v'").repeated(300)
            + ">]><r><e/></r>" << fits;
    QTest::addRow("300 lists of one name")
        << "<!DOCTYPE r [" + attributeList("e", 1).repeated(300) + "]><r><e/></r>" << fits;
    QTest::addRow("a name required, then given a default")
        << "<!DOCTYPE r [<!ATTLIST e a0 CDATA #REQUIRED a0 CDATA 'v'>" + attributeList("e", 256, 1)
            + "]><r><e/></r>"
        << fits;
    QTest::addRow("a name implied, then given a default in a later list")
        << "<!DOCTYPE r [<!ATTLIST e a0 CDATA #IMPLIED>" + attributeList("e", 1)
            + attributeList("e", 256, 1) + "]><r><e/></r>"
        << fits;
    QTest::addRow("256 defaults and a namespace declared by default")
        << "<!DOCTYPE r [<!ATTLIST e xmlns CDATA 'u'>" + attributeList("e", 256) + "]><r><e/></r>"
        << fits;
    // Qt checks each element against every default declared.
    QTest::addRow("1000 defaults, 40 000 elements") << "<!DOCTYPE r [" + attributeList("e", 1000)
            + "]><r>" + QStringLiteral("<p/>").repeated(40000)
            + "</r>" << fits;
    QTest::addRow("2000 defaults, 40 000 elements") << "<!DOCTYPE r [" + attributeList("e", 2000)
            + "]><r>" + QStringLiteral("<p/>").repeated(40000)
            + "</r>" << int(XmlLimits::Verdict::TooManyDefaults);
}

// Qt's parse gives each element the defaults declared for its name: the
// check counts them so, and refuses what it would refuse.
void TestDomParse::defaultsCountPerElement()
{
    QFETCH(QString, markup);
    QFETCH(int, verdict);
    QXmlStreamReader reader(markup);
    reader.setNamespaceProcessing(false);
    qsizetype widest = 0;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement)
            widest = std::max(widest, reader.attributes().size());
    }
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    QCOMPARE(widest > XmlLimits::kMaxElementAttributes,
        verdict == int(XmlLimits::Verdict::ElementTooWide));

    QCOMPARE(int(XmlLimits::check(markup)), verdict);
    const bool refused = verdict != int(XmlLimits::Verdict::Fits);
    QCOMPARE(XmlLimits::hasTooWideElement(markup.toUtf8()), refused);
    QDomDocument document;
    QCOMPARE(DomParse::setContent(document, markup, StopFlag()), !refused);
}

QTEST_GUILESS_MAIN(TestDomParse)
#include "tst_domparse.moc"
