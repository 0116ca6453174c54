/*
 * Checks that the trimmed DOM built by DomParse::setReadContent gives the block walk exactly what
 * the full DOM from DomParse::setContent gives it. Each markup row first goes through
 * HtmlEntities::toXmlSafe. Both parsers must then agree with QDomDocument::setContent on success
 * or failure. On success the two trees must match node for node, apart from unread attributes and
 * comments. HtmlBlockParser must also produce equal chunk lists from both, under a sheet that
 * reads ids, classes and element names. Two smaller tables check MarkupTrim::trimmedTag on single
 * tags and MarkupTrim::isRead on attribute names.
 */
#include "CssParser.h"
#include "DomParse.h"
#include "HtmlBlockParser.h"
#include "HtmlEntities.h"
#include "MarkupTrim.h"

#include <QDomDocument>
#include <QTest>

namespace {

// A sheet that reads ids, classes and names at every depth, so that any
// lost attribute or element shows in the styles.
const QString kSheet = QStringLiteral(
    ".big { font-size: 2em } #k { font-weight: bold } p.c span { font-style: italic } "
    "div > .u { text-decoration: underline } .pad { margin-left: 2em; padding: 1em } "
    "q|x { color: red }");

// The element's attributes that something reads, by name.
QStringList readAttributes(const QDomElement &element)
{
    // Keeps only names isRead accepts and sorts the "name=value" strings. Two elements therefore
    // compare equal whatever order their attributes come in and whatever unread attributes either
    // carries. For example, class="c" id="k" data-x="y" gives ["class=c", "id=k"].
    QStringList out;
    const QDomNamedNodeMap attributes = element.attributes();
    for (int i = 0; i < attributes.size(); ++i) {
        const QDomAttr attribute = attributes.item(i).toAttr();
        if (MarkupTrim::isRead(attribute.name()))
            out += attribute.name() + u'=' + attribute.value();
    }
    out.sort();
    return out;
}

// Where the trimmed tree differs from the whole tree of the same markup
// other than by unread attributes and comments, as a message; empty when
// it does not. Each node of either is met in document order.
QString treeDifference(const QDomNode &whole, const QDomNode &trimmed)
{
    QDomNode a = whole.firstChild();
    QDomNode b = trimmed.firstChild();
    // Walks both sibling lists in step. A comment in the whole tree is skipped only while the
    // trimmed tree is not also at a comment, because trimming may keep some comments and those
    // must then line up.
    for (;;) {
        while (a.isComment() && !b.isComment())
            a = a.nextSibling();
        // Both lists must run out together. If only one does, the message names the parent element
        // the walk is under.
        if (a.isNull() || b.isNull()) {
            return a.isNull() && b.isNull()
                ? QString()
                : QStringLiteral("one tree ends first under ") + whole.nodeName();
        }
        // Type, name and value must match exactly, so text, CDATA and processing instructions are
        // compared as they stand, not only elements.
        if (a.nodeType() != b.nodeType() || a.nodeName() != b.nodeName()
            || a.nodeValue() != b.nodeValue())
            return QStringLiteral("%1 \"%2\" against %3 \"%4\"")
                .arg(a.nodeName(), a.nodeValue(), b.nodeName(), b.nodeValue());
        if (a.isElement()) {
            const QStringList expected = readAttributes(a.toElement());
            const QStringList found = readAttributes(b.toElement());
            if (expected != found)
                return a.nodeName() + QStringLiteral(": ") + expected.join(u' ')
                    + QStringLiteral(" against ") + found.join(u' ');
            // Recurses only into elements. The first difference found anywhere below ends the
            // whole comparison.
            if (const QString inner = treeDifference(a, b); !inner.isEmpty())
                return inner;
        }
        a = a.nextSibling();
        b = b.nextSibling();
    }
}

// The attributes and comments of a tree.
qsizetype unreadNodes(const QDomNode &node)
{
    // A comment counts one and an element counts its attributes; text and other nodes add nothing.
    // So an element with three attributes and one comment child counts four.
    qsizetype count = node.isComment() ? 1 : node.attributes().size();
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling())
        count += unreadNodes(child);
    return count;
}

QList<ContentChunk> walk(const QDomDocument &document, const QString &provider)
{
    const Css::StyleSheet sheet = Css::StyleSheet::parse(kSheet);
    // Parses kSheet anew on each call and walks from the document element with the same fixed
    // arguments for both trees, so only the tree differs between the two walks.
    return HtmlBlockParser::parseChunks(document.documentElement(), QStringLiteral("c"), 512,
        ParseParams(), &sheet, provider, QStringLiteral("/books/b.epub"), QStringLiteral("text/"),
        1);
}

QString spans(int count, const QString &attributes)
{
    // Each repeat is a span holding "w" followed by a space. So spans(2000, eight) writes 2000
    // spans carrying 16000 attributes between them.
    return QStringLiteral("<span %1>w</span> ").arg(attributes).repeated(count);
}

} // namespace

// The tree parsed for the walk must give the walk what Qt's own tree of the
// markup gives it, on ordinary, damaged and costly markup alike.
class TestMarkupTrim : public QObject
{
    Q_OBJECT

private slots:
    void walkSeesTheSame_data();
    void walkSeesTheSame();
    void trimmedTag_data();
    void trimmedTag();
    void readNames_data();
    void readNames();
};

void TestMarkupTrim::walkSeesTheSame_data()
{
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<bool>("trims"); // whether the tree for the walk is the smaller

    const QString eight
        = QStringLiteral("a=\"1\" b=\"2\" c=\"3\" d=\"4\" e=\"5\" f=\"6\" g=\"7\" h=\"8\"");
// ROW leaves the provider empty. Only the FictionBook row, added by hand, passes "fb2".
#define ROW(tag, markup, trims) QTest::addRow(tag) << QStringLiteral(markup) << QString() << trims
    ROW("ordinary chapter",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\" "
        "xml:lang=\"en\"><head><title>T</title><link rel=\"stylesheet\" type=\"text/css\" "
        "href=\"s.css\"/></head><body><div class=\"pad\" title=\"x\" dir=\"ltr\"><p class=\"c "
        "big\" "
        "id=\"k\" lang=\"en\" data-x=\"y\">One <span class=\"u\" title=\"t\">two</span> "
        "<a href=\"#n1\" id=\"r1\" epub:type=\"noteref\">1</a></p><img src=\"i.png\" alt=\"A\" "
        "width=\"10\" height=\"20\"/><p align=\"center\" onclick=\"f()\">c</p></div></body></html>",
        true);
    ROW("values holding markup characters, quotes and references",
        "<body><p title=\"x > y\" alt='say \"hi\"' data-a=\"&amp;&lt;&#62;&#x3C;\" class='c'>"
        "a<span q=\">\" r='&lt;'>b</span></p></body>",
        true);
    ROW("comments between elements, beside text and beside blank runs",
        "<body><p><b>x</b><!--c--><b>y</b> <!-- d --> <i>z</i>one<!-- e -->two<!--f--><b>w</b>"
        "<!--g-->\n<!--h--></p><!-- i --></body>",
        true);
    ROW("two comments between words", "<body><p>one<!--a--><!--b-->two <!--c--><b>x</b></p></body>",
        false);
    ROW("comments, CDATA and instructions side by side",
        "<body><p><![CDATA[a]]><!--c--><![CDATA[b]]><?pi x?><!--d-->c<b n=\"1\">d</b></p></body>",
        true);
    ROW("namespaces, prefixes and links",
        "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:q=\"urn:q\" "
        "xmlns:xlink=\"http://www.w3.org/1999/xlink\"><body><q:x q:y=\"1\" q:id=\"k\">a</q:x>"
        "<svg><image xlink:href=\"i.png\" x=\"0\" y=\"0\"/></svg><p><img src=\"a.png\" "
        "style=\"width: 5px\" z=\"1\"/></p></body></html>",
        true);
    ROW("spaces of every kind inside tags",
        "<body><p\n\tclass=\"c\"\r\n  a = \"1\"  b\t=\t'2'  >x</p><br a=\"1\" /><hr "
        "a=\"1\"/></body>",
        true);
    ROW("a value with a no-break space and characters outside the BMP",
        "<body><p a=\"\u00a0\" b=\"\U0001F600\" c=\"\u4e2d\">x</p></body>", true);
    ROW("white space made of references",
        "<body><p><b a=\"1\">a</b>&#160;<b a=\"2\">b</b></p></body>", true);
    // Damaged: where the repair leaves an error, the parse must still find it.
    ROW("a name written twice", "<body><p a=\"1\" a=\"2\">x</p></body>", false);
    ROW("a kept name written twice", "<body><p class=\"1\" class=\"2\" a=\"3\">x</p></body>",
        false);
    ROW("no space between attributes", "<body><p a=\"1\"b=\"2\">x</p></body>", false);
    ROW("a value not quoted", "<body><p a=1 b=\"2\">x</p></body>", false);
    ROW("a \"<\" in a value", "<body><p a=\"x<y\" b=\"2\">x</p></body>", false);
    ROW("an undeclared entity in a value, as the repair leaves it",
        "<body><p a=\"&foo;\">x</p></body>", true);
    ROW("a reference to no character, as the repair leaves it",
        "<body><p a=\"&#0;\" b=\"&#xFFFE;\">x</p></body>", true);
    ROW("a control character in a value", "<body><p a=\"\x01\">x</p></body>", false);
    ROW("a name that is no name", "<body><p 1a=\"1\" b=\"2\">x</p></body>", false);
    ROW("a tag that does not end", "<body><p a=\"1\" b=\"2\"", false);
    ROW("a value that does not end", "<body><p a=\"1 b=\"2\">x</p></body>", false);
    ROW("two dashes in a comment", "<body><p><b>x</b><!-- a -- b --><b>y</b></p></body>", false);
    ROW("a comment ending in a dash", "<body><p><b>x</b><!-- a ---><b>y</b></p></body>", false);
    ROW("a declaration where an instruction may not be",
        "<body><p><b>x</b><?xml version=\"1.0\"?><b>y</b></p></body>", false);
    ROW("an element closed by another name", "<body><p a=\"1\"><b c=\"2\">x</i></p></body>", false);
    // Here the entity expands to an element carrying read attributes, and the attribute list gives
    // p a default. What expansion and defaults add must come out the same from both parsers.
    ROW("an internal subset whose entity holds elements",
        "<!DOCTYPE body [<!ENTITY e \"<b a='1' class='c'>x</b>\"><!ATTLIST p z CDATA 'd'>]>"
        "<body><p a=\"1\" class=\"c\">&e;<!--c--><b>y</b></p></body>",
        false);
#undef ROW
    // Costly: the shapes of the hostile books, small.
    QTest::addRow("spans of eight attributes")
        << "<body><p>" + spans(2000, eight) + "</p></body>" << QString() << true;
    QTest::addRow("runs and comments")
        << "<body><p>" + QStringLiteral("<b>x</b><!--c-->").repeated(2000) + "</p></body>"
        << QString() << true;
    QTest::addRow("spans of three attributes and text")
        << "<body><p>" + spans(2000, "a=\"1\" b=\"2\" c=\"3\" class=\"u\"") + "</p></body>"
        << QString() << true;
    // Uses the fb2 provider and link attributes under the l prefix, so prefixed links must survive
    // trimming and still reach the walk.
    QTest::addRow("FictionBook section with notes and images") << QStringLiteral(
        "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
        "xmlns:l=\"http://www.w3.org/1999/xlink\"><body name=\"main\"><section id=\"s1\" "
        "x=\"1\"><title><p>T</p></title><p>a <a l:href=\"#n1\" type=\"note\" z=\"2\">1</a>"
        "<!--c--><emphasis a=\"1\" b=\"2\" c=\"3\" d=\"4\">x</emphasis></p>"
        "<image l:href=\"#i\" alt=\"p\"/><empty-line q=\"1\"/></section></body>"
        "<binary id=\"i\" content-type=\"image/gif\" x=\"1\">R0lG</binary></FictionBook>")
                                                               << QStringLiteral("fb2") << true;
}

void TestMarkupTrim::walkSeesTheSame()
{
    QFETCH(QString, markup);
    QFETCH(QString, provider);
    QFETCH(bool, trims);
    // Qt's parser and both DomParse parsers get the same XML-safe text, so entity repair cannot
    // set them apart.
    const QString xml = HtmlEntities::toXmlSafe(markup);

    QDomDocument qt;
    const bool parsed = qt.setContent(xml);
    // never answers false on every call, and StopFlag() is the empty flag. Each parse must come
    // out the same with either.
    const StopFlag never = [] { return false; };
    for (const StopFlag &stop : {never, StopFlag()}) {
        QDomDocument whole;
        // The full parse must succeed or fail exactly when Qt's does. On failure nothing more is
        // compared for that flag.
        QCOMPARE(DomParse::setContent(whole, xml, stop), parsed);
        QDomDocument trimmed;
        QCOMPARE(DomParse::setReadContent(trimmed, xml, stop), parsed);
        if (!parsed)
            continue;
        // rows marked true must drop at least one attribute or comment, and rows marked false must
        // drop none.
        if (trims)
            QVERIFY(unreadNodes(trimmed) < unreadNodes(whole));
        else
            QCOMPARE(unreadNodes(trimmed), unreadNodes(whole));
        const QString difference = treeDifference(whole, trimmed);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        const QList<ContentChunk> expected = walk(whole, provider);
        // An empty walk would make the equality below say nothing, so every row must yield at
        // least one chunk.
        QVERIFY(!expected.isEmpty());
        QVERIFY(walk(trimmed, provider) == expected);
    }
}

void TestMarkupTrim::trimmedTag_data()
{
    // A null result means the tag comes back as written. That happens when nothing in it is
    // unread, and also for undeclared entities, references to no character or past U+10FFFF, names
    // outside ASCII, a lone surrogate, odd separators and end tags. Plain references like &amp;
    // and &#38; do not block trimming.
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("trimmed"); // null: kept as written

    QTest::addRow("all read") << "<p class=\"a\" id=\"b\">" << QString();
    QTest::addRow("none") << "<p>" << QString();
    // A dropped attribute takes its leading white space with it, even a newline. A value holding
    // ">" does not end the tag early, and the closing " />" stays as written.
    QTest::addRow("some dropped") << "<p a=\"1\" class=\"c\"\n b='x > y' l:href=\"#n\" />"
                                  << "<p class=\"c\" l:href=\"#n\" />";
    QTest::addRow("all dropped") << "<span a=\"1\" b=\"2\">"
                                 << "<span>";
    QTest::addRow("empty, all dropped") << "<br a=\"1\"/>"
                                        << "<br/>";
    QTest::addRow("namespace declarations and language kept")
        << "<html xmlns=\"u\" xmlns:e=\"v\" xml:lang=\"en\" e:z=\"1\">"
        << "<html xmlns=\"u\" xmlns:e=\"v\" xml:lang=\"en\">";
    QTest::addRow("read names in capitals kept") << "<p CLASS=\"c\" A=\"1\">"
                                                 << "<p CLASS=\"c\">";
    QTest::addRow("plain references dropped") << "<p a=\"&amp;&#38;&#x26;&quot;\">"
                                              << "<p>";
    QTest::addRow("an undeclared entity") << "<p a=\"&nbsp;\">" << QString();
    QTest::addRow("a reference to no character") << "<p a=\"&#0;\">" << QString();
    QTest::addRow("a reference past Unicode") << "<p a=\"&#x110000;\">" << QString();
    QTest::addRow("a name outside ASCII") << QStringLiteral("<p \u00e9=\"1\">") << QString();
    QTest::addRow("a lone surrogate")
        << QStringLiteral("<p a=\"") + QChar(0xD800) + "\">" << QString();
    QTest::addRow("a no-break space between attributes")
        << QStringLiteral("<p a=\"1\"\u00a0b=\"2\">") << QString();
    QTest::addRow("a slash before an attribute") << "<p / a=\"1\">" << QString();
    QTest::addRow("an end tag") << "</p a=\"1\">" << QString();
}

void TestMarkupTrim::trimmedTag()
{
    QFETCH(QString, tag);
    QFETCH(QString, trimmed);
    const QString found = MarkupTrim::trimmedTag(tag);
    // QCOMPARE treats a null and an empty QString as equal, so nullness is checked on its own.
    // "<p>" must give null, not an empty string.
    QCOMPARE(found.isNull(), trimmed.isNull());
    QCOMPARE(found, trimmed);
}

void TestMarkupTrim::readNames_data()
{
    // Matching is over the whole name and ignores case, so "classes", "clas" and "data-class" are
    // refused though they contain "class". Prefixed names such as epub:type, xml:space and
    // xmlns:epub count as read.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("read");
    QTest::addRow("as styles name it") << "class" << true;
    QTest::addRow("in capitals") << "CLASS" << true;
    QTest::addRow("mixed, with a hyphen") << "Content-Type" << true;
    QTest::addRow("prefixed") << "epub:type" << true;
    QTest::addRow("xml prefix") << "xml:space" << true;
    QTest::addRow("namespace declaration") << "xmlns:epub" << true;
    QTest::addRow("longer") << "classes" << false;
    QTest::addRow("shorter") << "clas" << false;
    QTest::addRow("another attribute") << "data-class" << false;
    // Qt folds a long s to "s"; a dotless i stays itself.
    QTest::addRow("long s") << QStringLiteral("\u017Ftyle") << true;
    QTest::addRow("long s inside") << QStringLiteral("cla\u017F\u017F") << true;
    QTest::addRow("dotless i") << QStringLiteral("\u0131d") << false;
    QTest::addRow("a letter outside ASCII") << QStringLiteral("n\u00E4me") << false;
}

// As Qt's case-insensitive comparison has it.
void TestMarkupTrim::readNames()
{
    QFETCH(QString, name);
    QFETCH(bool, read);
    QCOMPARE(MarkupTrim::isRead(name), read);
}

// Creates a QCoreApplication, with no GUI, before running the slots.
QTEST_GUILESS_MAIN(TestMarkupTrim)
#include "tst_markuptrim.moc"
