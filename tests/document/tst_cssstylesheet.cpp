// Style sheet text, declaration lists and selectors into their parsed form.

#include "CssParser.h"

#include <QTest>

#include <memory>

namespace {

// A compact text form of a selector: "div > p.a#x" becomes "div > p#x.a".
QString describe(const Css::Selector &selector)
{
    QString out;
    for (qsizetype i = 0; i < selector.compounds.size(); ++i) {
        // combinators[i - 1] joins compound i - 1 to compound i. Any value other than '>',
        // including the default that value() gives past the end, prints as a descendant space.
        if (i > 0)
            out += selector.combinators.value(i - 1) == u'>' ? QStringLiteral(" > ")
                                                             : QStringLiteral(" ");
        const Css::Compound &c = selector.compounds.at(i);
        // An empty element prints as "*", so ".a" and "*.a" give the same text and the tables
        // below use the "*" form.
        out += c.element.isEmpty() ? QStringLiteral("*") : c.element;
        if (!c.id.isEmpty())
            out += u'#' + c.id;
        for (const QString &cls : c.classes)
            out += u'.' + cls;
    }
    // The specificity follows " /". For example "p.a#x" prints as "p#x.a /111": one element 1, one
    // class 10, one id 100.
    return out + QStringLiteral(" /%1").arg(selector.specificity);
}

QString describe(const QList<Css::Declaration> &declarations)
{
    QStringList parts;
    for (const Css::Declaration &d : declarations)
        parts.append(d.property + u':' + d.value + (d.important ? QStringLiteral("!") : QString()));
    return parts.join(u';');
}

QStringList describe(const Css::StyleSheet &sheet)
{
    QStringList out;
    for (const Css::Rule &rule : sheet.rules)
        out.append(QStringLiteral("%1 #%2 {%3}")
                       .arg(describe(rule.selector))
                       .arg(rule.order)
                       .arg(describe(rule.declarations)));
    return out;
}

QStringList describe(const QList<Css::FontFace> &faces)
{
    QStringList out;
    for (const Css::FontFace &f : faces)
        out.append(f.family + u'|' + f.src + u'|' + f.weight + u'|' + f.style);
    return out;
}

} // namespace

class TestCssStyleSheet : public QObject
{
    Q_OBJECT

private slots:
    void parseSheet_data();
    void parseSheet();
    void fontFaces_data();
    void fontFaces();
    void appendShiftsOrders();
    void parseDeclarations_data();
    void parseDeclarations();
    void parseSelector_data();
    void parseSelector();
    void hostileSheetsStayLinear_data();
    void hostileSheetsStayLinear();
    void boundsDropWhatPassesThem_data();
    void boundsDropWhatPassesThem();
    void appendStopsAtTheRuleBound();
    void parseStopsWhenAsked();
};

void TestCssStyleSheet::parseSheet_data()
{
    QTest::addColumn<QString>("css");
    QTest::addColumn<QStringList>("rules");

    QTest::addRow("one rule") << "p { color: red }" << QStringList {"p /1 #0 {color:red}"};
    // A group becomes one rule per member. The members share the declarations, but each has its
    // own specificity and order: h1 scores 1 and h2.title scores 11.
    QTest::addRow("group shares declarations")
        << "h1, h2.title { font-weight: bold !important }"
        << QStringList {"h1 /1 #0 {font-weight:bold!}", "h2.title /11 #1 {font-weight:bold!}"};
    // Only the unsupported member is dropped. The rest of the group stays, and orders stay
    // contiguous, so "a" keeps #0.
    QTest::addRow("unsupported member dropped alone")
        << "a, a:hover { color: blue }" << QStringList {"a /1 #0 {color:blue}"};
    // Pseudo-classes, attribute selectors and both sibling combinators are unsupported; the rule
    // just disappears, with no error.
    QTest::addRow("pseudo class") << "a:hover { color: blue }" << QStringList {};
    QTest::addRow("attribute") << "input[type] { color: blue }" << QStringList {};
    QTest::addRow("adjacent sibling") << "h1 + p { color: blue }" << QStringList {};
    QTest::addRow("general sibling") << "h1 ~ p { color: blue }" << QStringList {};
    // A block with no usable declaration, whether empty, without a colon or without a property,
    // yields no rule.
    QTest::addRow("empty block") << "p { }" << QStringList {};
    QTest::addRow("no colon") << "p { color }" << QStringList {};
    QTest::addRow("no property") << "p { :red }" << QStringList {};
    // Quotes, strings holding '}', and url() parentheses all keep their ';' or '}' from ending the
    // declaration or the block.
    QTest::addRow("quoted semicolon")
        << "p { content: 'a;b'; color: red }" << QStringList {"p /1 #0 {content:'a;b';color:red}"};
    QTest::addRow("quoted brace") << "p { content: \"}\"; color: red } q { a: 1 }"
                                  << QStringList {
                                         "p /1 #0 {content:\"}\";color:red}", "q /1 #1 {a:1}"};
    QTest::addRow("semicolon in url")
        << "p { background: url(data:image/png;base64,AAA=); color: red }"
        << QStringList {"p /1 #0 {background:url(data:image/png;base64,AAA=);color:red}"};
    // "!" followed by spaces and an upper-case keyword still marks importance.
    QTest::addRow("spaced important")
        << "p { color: red ! IMPORTANT }" << QStringList {"p /1 #0 {color:red!}"};
    // Statement at-rules end at their ';' and leave nothing, so p is the first rule and takes #0.
    QTest::addRow("statement at-rules")
        << "@charset \"utf-8\"; @import url(a.css); @namespace x url(y); p { color: red }"
        << QStringList {"p /1 #0 {color:red}"};
    // A block at-rule is skipped with all its nested blocks, so the p inside @media never becomes
    // a rule, and the later p takes #0.
    QTest::addRow("block at-rules skipped whole")
        << "@media print { p { color: red } } @page { margin: 0 } p { color: blue }"
        << QStringList {"p /1 #0 {color:blue}"};
    // @font-face goes to fontFaces, never to rules, so it takes no order number.
    QTest::addRow("font face is no rule")
        << "@font-face { font-family: F; src: url(f.ttf) } p { color: red }"
        << QStringList {"p /1 #0 {color:red}"};
    QTest::addRow("at-rule without end")
        << "p { a: 1 } @media screen" << QStringList {"p /1 #0 {a:1}"};
    // The stray '}' is taken as part of the selector text "} p", which fails to parse. In a group
    // only the member holding it fails, so div is kept and takes #0.
    QTest::addRow("stray brace spoils first selector") << "} p { color: red }" << QStringList {};
    QTest::addRow("stray brace spares later selectors")
        << "} p, div { color: red }" << QStringList {"div /1 #0 {color:red}"};
    QTest::addRow("comment in value")
        << "p { color: /* note */ red }" << QStringList {"p /1 #0 {color:red}"};
    QTest::addRow("comment in string still a comment")
        << "p { a: '/*' } q { b: 2 } x */' } r { c: 3 }"
        << QStringList {"p /1 #0 {a:''}", "r /1 #1 {c:3}"};
    // An unclosed comment takes the rest of the sheet with it. Rules before it stay.
    QTest::addRow("unclosed comment")
        << "p { a: 1 } /* q { b: 2 }" << QStringList {"p /1 #0 {a:1}"};
    // A block left open at the end is dropped. Complete rules before it are kept.
    QTest::addRow("unclosed block") << "p { a: 1 } q { b: 2" << QStringList {"p /1 #0 {a:1}"};
    // The unclosed quote runs to the end of the sheet, so q's block never closes, and r, inside
    // that string, is lost with it.
    QTest::addRow("unclosed string in block")
        << "p { a: 1 } q { b: 'x } r { c: 3 }" << QStringList {"p /1 #0 {a:1}"};
    QTest::addRow("trailing selector without block")
        << "p { a: 1 } q" << QStringList {"p /1 #0 {a:1}"};
    // Orders count the rules that are kept, not blocks or selectors read: c:hover is dropped, so d
    // takes #2.
    QTest::addRow("orders count rules not blocks")
        << "a, b { x: 1 } c:hover, d { y: 2 }"
        << QStringList {"a /1 #0 {x:1}", "b /1 #1 {x:1}", "d /1 #2 {y:2}"};
}

void TestCssStyleSheet::parseSheet()
{
    QFETCH(QString, css);
    QFETCH(QStringList, rules);
    QCOMPARE(describe(Css::StyleSheet::parse(css)), rules);
}

void TestCssStyleSheet::fontFaces_data()
{
    QTest::addColumn<QString>("css");
    QTest::addColumn<QStringList>("faces");

    // The family loses its quotes, the url loses its quotes and format() is ignored. With no
    // weight or style given, both stay empty.
    QTest::addRow("quoted family and url")
        << "@font-face { font-family: \"My Font\"; src: url('fonts/a.ttf') format('truetype') }"
        << QStringList {"My Font|fonts/a.ttf||"};
    // The at-keyword matches in any case, but descriptor values are stored as written, so "Bold"
    // keeps its capital.
    QTest::addRow("descriptors kept as written")
        << "@FONT-FACE { font-family: 'F'; font-weight: Bold; font-style: italic; src: url(f.otf) }"
        << QStringList {"F|f.otf|Bold|italic"};
    // A face needs both a family and a url src; without either it is dropped.
    QTest::addRow("no src") << "@font-face { font-family: F }" << QStringList {};
    QTest::addRow("no family") << "@font-face { src: url(f.ttf) }" << QStringList {};
    // The url function name is matched only in lower case, so URL(f.ttf) gives no src and the face
    // is dropped.
    QTest::addRow("upper-case URL")
        << "@font-face { font-family: F; src: URL(f.ttf) }" << QStringList {};
    // src declarations are tried in order until one holds a url: local(x) has none, so the second
    // gives its first url, trimmed to "b.ttf", and the third is never used.
    QTest::addRow("first src with a url wins") << "@font-face { font-family: F; src: local(x); "
                                                  "src: url( b.ttf ), url(c.ttf); src: url(d.ttf) }"
                                               << QStringList {"F|b.ttf||"};
    // Spaces are trimmed outside and inside the quotes, but the space inside the name stays.
    QTest::addRow("spaces inside quotes trimmed")
        << "@font-face { font-family: F; src: url(  \" a b.ttf \"  ) }"
        << QStringList {"F|a b.ttf||"};
    // Mismatched quotes make the url unusable, and with no other url the face is dropped.
    QTest::addRow("mismatched quotes")
        << "@font-face { font-family: F; src: url('f.ttf\") }" << QStringList {};
    // Scanning goes on past a url that cannot be used and takes the next one, g.ttf.
    QTest::addRow("later url after a broken one")
        << "@font-face { font-family: F; src: url('f.ttf) url(g.ttf) ' }"
        << QStringList {"F|g.ttf||"};
    QTest::addRow("two faces in order") << "@font-face { font-family: A; src: url(a.ttf) } "
                                           "@font-face { font-family: B; src: url(b.ttf) }"
                                        << QStringList {"A|a.ttf||", "B|b.ttf||"};
    // The three rows below check that long space runs and unclosed url( openers stay bounded in
    // time. The 200000 spaces still give a.ttf, while open ends give no face.
    QTest::addRow("huge run of spaces in url")
        << "@font-face { font-family: F; src: url(" + QString(200000, u' ') + "a.ttf) }"
        << QStringList {"F|a.ttf||"};
    QTest::addRow("huge unclosed url")
        << "@font-face { font-family: F; src: url(" + QString(200000, u' ') + "}" << QStringList {};
    QTest::addRow("many unclosed urls")
        << "@font-face { font-family: F; src: " + QString("url(").repeated(50000) + "}"
        << QStringList {};
}

void TestCssStyleSheet::fontFaces()
{
    QFETCH(QString, css);
    QFETCH(QStringList, faces);
    QCOMPARE(describe(Css::StyleSheet::parse(css).fontFaces), faces);
}

// Appending renumbers the other sheet's rules after the existing ones: this sheet holds a, b and c
// (#0 to #2), so d becomes #3 and e #4. Faces are joined in order.
void TestCssStyleSheet::appendShiftsOrders()
{
    Css::StyleSheet sheet = Css::StyleSheet::parse(
        "a { x: 1 } b, c { y: 2 } @font-face { font-family: A; src: url(a.ttf) }");
    const Css::StyleSheet other = Css::StyleSheet::parse(
        "d { z: 3 } e { w: 4 } @font-face { font-family: B; src: url(b.ttf) }");
    sheet.append(other);
    QCOMPARE(describe(sheet),
        (QStringList {
            "a /1 #0 {x:1}", "b /1 #1 {y:2}", "c /1 #2 {y:2}", "d /1 #3 {z:3}", "e /1 #4 {w:4}"}));
    QCOMPARE(describe(sheet.fontFaces), (QStringList {"A|a.ttf||", "B|b.ttf||"}));
    // The appended sheet is unchanged.
    QCOMPARE(describe(other), (QStringList {"d /1 #0 {z:3}", "e /1 #1 {w:4}"}));
}

void TestCssStyleSheet::parseDeclarations_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("declarations");

    // parseDeclarations reads a bare declaration list, the text that would sit between braces.
    QTest::addRow("two") << "color: red; font-size: 12px"
                         << "color:red;font-size:12px";
    // The property is trimmed and lowered; the value is trimmed but keeps its case.
    QTest::addRow("property lowered, value kept") << "  COLOR :  Red  "
                                                  << "color:Red";
    QTest::addRow("empty pieces") << ";a:1;;b:2;"
                                  << "a:1;b:2";
    // Empty pieces and pieces with no colon, no property or no value are dropped on their own, and
    // the rest are kept.
    QTest::addRow("no colon") << "a; b:2"
                              << "b:2";
    QTest::addRow("leading colon") << ":a; b:2"
                                   << "b:2";
    QTest::addRow("empty value") << "a: ; b:2"
                                 << "b:2";
    // Only the first colon splits property from value.
    QTest::addRow("colon in value") << "a: b:c"
                                    << "a:b:c";
    QTest::addRow("semicolon in parentheses") << "x: url(data:a;b); y: 1"
                                              << "x:url(data:a;b);y:1";
    QTest::addRow("semicolon in quotes") << "x: \"a;b\"; y: 1"
                                         << "x:\"a;b\";y:1";
    QTest::addRow("other quote inside quotes") << "x: \"it's;\"; y: 1"
                                               << "x:\"it's;\";y:1";
    // An unterminated quote, like an unclosed parenthesis below, protects every later ';', so the
    // rest of the text becomes one value.
    QTest::addRow("unterminated quote") << "x: 'a;b; y: 1"
                                        << "x:'a;b; y: 1";
    QTest::addRow("unclosed parenthesis") << "x: (a;b; y: 1"
                                          << "x:(a;b; y: 1";
    // A stray ')' does not spoil later nesting: y's parentheses still protect its ';'.
    QTest::addRow("stray close parenthesis") << "x: a) ; y: (1;2)"
                                             << "x:a);y:(1;2)";
    QTest::addRow("important") << "x: red !important"
                               << "x:red!";
    QTest::addRow("important without space") << "x:red!important"
                                             << "x:red!";
    QTest::addRow("important any case and spaces") << "x: red  !  ImPortant  "
                                                   << "x:red!";
    // Once "!important" is stripped the value is empty, so the declaration is dropped like any
    // empty value.
    QTest::addRow("important alone") << "x: !important; y: 1"
                                     << "y:1";
    // "!important" counts only at the very end and spelt exactly. Otherwise the value is kept as
    // written, "!" and all.
    QTest::addRow("important not last") << "x: red !important blue"
                                        << "x:red !important blue";
    QTest::addRow("important misspelt") << "x: red !importantly"
                                        << "x:red !importantly";
    QTest::addRow("bang alone") << "x: red !"
                                << "x:red !";
    QTest::addRow("nothing") << ""
                             << "";
    // A declaration equal to the one just before it is dropped, with the property compared after
    // lowering, so "A : 1" is a copy. The last a:1 follows b:2 and stays.
    QTest::addRow("a copy in a row once") << "a: 1; a: 1; A : 1 ; b: 2; a: 1"
                                          << "a:1;b:2;a:1";
    // Importance is part of the comparison, so the important copy is kept.
    QTest::addRow("copies differing in importance kept") << "a: 1; a: 1 !important"
                                                         << "a:1;a:1!";
    // font-size copies are exempt from the check: both stay.
    QTest::addRow("font size copies kept, each scales") << "font-size: 2em; font-size: 2em"
                                                        << "font-size:2em;font-size:2em";
    // Two million copies in a row collapse to one declaration.
    QTest::addRow("millions of copies in a row")
        << QString("color: red; ").repeated(2000000) << "color:red";
    // Builds kMaxDeclarations distinct properties, p0 up to one below the bound.
    QString many;
    for (int i = 0; i < Css::kMaxDeclarations; ++i)
        many += QString("p%1: 1; ").arg(i);
    // simplified() collapses the spacing, remove(' ') gives "p0:1;p1:1;...;" and chopped(1) drops
    // the final ';' to match describe's join.
    const QString described = many.simplified().remove(' ').chopped(1);
    // The appended "p255: 1" repeats the last built entry only while kMaxDeclarations is 256. It
    // is then dropped as a copy, leaving exactly the bound.
    QTest::addRow("at the bound, a copy in a row besides") << many + "p255: 1" << described;
    // One distinct declaration past the bound drops the whole list, not just the excess.
    QTest::addRow("past the bound, none") << many + "x: 1"
                                          << "";
}

void TestCssStyleSheet::parseDeclarations()
{
    QFETCH(QString, text);
    QFETCH(QString, declarations);
    QCOMPARE(describe(Css::parseDeclarations(text)), declarations);
}

void TestCssStyleSheet::parseSelector_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("selector"); // empty: rejected

    // Specificity counts 1 per element, 10 per class and 100 for the id; the universal selector
    // counts 0.
    QTest::addRow("element") << "p"
                             << "p /1";
    QTest::addRow("child tight") << "div>p"
                                 << "div > p /2";
    QTest::addRow("child spaced") << "div > p"
                                  << "div > p /2";
    QTest::addRow("child wide") << "div  >  p"
                                << "div > p /2";
    QTest::addRow("descendants") << " body  div\tp "
                                 << "body div p /3";
    // A doubled '>' collapses into one child combinator.
    QTest::addRow("double child marker") << "div >> p"
                                         << "div > p /2";
    // A combinator with no compound on one side rejects the selector.
    QTest::addRow("leading child") << "> p"
                                   << "";
    QTest::addRow("trailing child") << "div >"
                                    << "";
    QTest::addRow("universal") << "*"
                               << "* /0";
    QTest::addRow("universal with class") << "*.note"
                                          << "*.note /10";
    // A namespace prefix before '|' is discarded, leaving the local name or '*'.
    QTest::addRow("namespace prefix") << "svg|rect"
                                      << "rect /1";
    QTest::addRow("namespace universal") << "svg|*"
                                         << "* /0";
    // Element names are lowered; classes keep their case.
    QTest::addRow("case of names and classes") << "P.Note"
                                               << "p.Note /11";
    // Of several ids only the last is kept, and it is counted once: 100.
    QTest::addRow("later id wins, counted once") << "#a#b"
                                                 << "*#b /100";
    QTest::addRow("all three") << "p.a#x"
                               << "p#x.a /111";
    QTest::addRow("two classes") << ".a.b"
                                 << "*.a.b /20";
    // Non-ASCII letters are identifier characters for elements and classes.
    QTest::addRow("non-ASCII identifiers")
        << QString::fromUtf8("абв.примечание") << QString::fromUtf8("абв.примечание /11");
    QTest::addRow("digits and dashes") << "h1.x-1_y"
                                       << "h1.x-1_y /11";
    QTest::addRow("colon") << "a:hover"
                           << "";
    QTest::addRow("double colon") << "p::first-line"
                                  << "";
    QTest::addRow("attribute") << "a[href]"
                               << "";
    QTest::addRow("sibling") << "h1+p"
                             << "";
    QTest::addRow("tilde") << "h1~p"
                           << "";
    QTest::addRow("empty") << "  "
                           << "";
    QTest::addRow("empty class") << "p."
                                 << "";
    QTest::addRow("empty id") << "p#"
                              << "";
    // parseSelector takes a single group member, so a comma is rejected like any other stray
    // character.
    QTest::addRow("stray character") << "p,q"
                                     << "";
    QTest::addRow("brace") << "} p"
                           << "";
    QTest::addRow("class then element") << ".a p"
                                        << "*.a p /11";
    // After '.', "p" is a class name, not an element, so the score is 20.
    QTest::addRow("element after class") << ".a.p"
                                         << "*.a.p /20";
    QTest::addRow("name then junk") << "p$"
                                    << "";
}

void TestCssStyleSheet::parseSelector()
{
    QFETCH(QString, text);
    QFETCH(QString, selector);
    const std::optional<Css::Selector> parsed = Css::parseSelector(text);
    // A rejected selector is compared as an empty string, the column's marker for rejection.
    QCOMPARE(parsed ? describe(*parsed) : QString(), selector);
    if (parsed)
        QCOMPARE(parsed->combinators.size(), parsed->compounds.size() - 1);
}

// Inputs that a careless scanner turns quadratic or worse; each must finish
// (the benchmark shows how fast) and keep what it can.
void TestCssStyleSheet::hostileSheetsStayLinear_data()
{
    QTest::addColumn<QString>("css");
    QTest::addColumn<int>("ruleCount");

    // Each at-rule ends at its own ';', so the trailing p rule is still reached.
    QTest::addRow("many statement at-rules") << QString("@a;").repeated(150000) + "p{a:1}" << 1;
    // With no ';', the first at-rule never ends and takes the whole sheet.
    QTest::addRow("many at-rules, no semicolon") << QString("@a ").repeated(150000) << 0;
    QTest::addRow("many comment openers") << QString("/*").repeated(150000) << 0;
    // None of the 200000 braces close, so there is no complete block.
    QTest::addRow("deep braces") << "p" + QString("{").repeated(200000) << 0;
    QTest::addRow("many empty rules") << QString("p{}").repeated(100000) + "q{a:1}" << 1;
    QTest::addRow("many rules") << QString("p{a:1}").repeated(50000) << 50000;
    // The selector passes the compound bound and is dropped, along with its rule.
    QTest::addRow("long selector, dropped") << QString("div ").repeated(50000) + "p{a:1}" << 0;
    // a and b alternate, so no declaration is a copy of the one before. The list passes the
    // declaration bound and the rule is dropped.
    QTest::addRow("long declaration list, dropped")
        << "p{" + QString("a:1;b:2;").repeated(25000) + "}" << 0;
    // The copies collapse to one, which stays under the bound, so the rule is kept.
    QTest::addRow("long list of one copy, kept once")
        << "p{" + QString("a:1;").repeated(50000) + "}" << 1;
    // "!" followed only by spaces is no importance marker; the rule is kept with that value.
    QTest::addRow("many spaces before important") << "p{a: x!" + QString(200000, u' ') + "}" << 1;
    // An odd number of quotes leaves the last one open to the end of the sheet, swallowing the
    // '}', so no block closes.
    QTest::addRow("many quotes") << "p{a:" + QString("'").repeated(100001) + "}" << 0;
}

void TestCssStyleSheet::hostileSheetsStayLinear()
{
    QFETCH(QString, css);
    QFETCH(int, ruleCount);
    QCOMPARE(Css::StyleSheet::parse(css).rules.size(), ruleCount);
}

// Each bound keeps what reaches it and drops only what passes it; the rest
// of the sheet stays.
void TestCssStyleSheet::boundsDropWhatPassesThem_data()
{
    QTest::addColumn<QString>("css");
    QTest::addColumn<int>("ruleCount");

    // kMaxCompounds - 1 "div " plus "p" makes exactly kMaxCompounds compounds.
    const QString compounds = QString("div ").repeated(Css::kMaxCompounds - 1) + "p";
    QTest::addRow("compounds at the bound") << compounds + "{a:1}" << 1;
    // One more compound drops only that member; q and "r > s" still give two rules.
    QTest::addRow("one compound more, the group's others kept")
        << "div " + compounds + ", q, r > s{a:1}" << 2;
    // kMaxCompounds "div > " plus p is one compound over, since child links count like descendant
    // ones.
    QTest::addRow("child combinators count alike")
        << QString("div > ").repeated(Css::kMaxCompounds) + "p{a:1}" << 0;

    // The element plus kMaxSimpleSelectors classes is accepted. The next row adds an id, which
    // passes the bound and drops only that rule; q stays.
    const QString classes = "p" + QString(".c").repeated(Css::kMaxSimpleSelectors);
    QTest::addRow("classes at the bound") << classes + "{a:1} q{a:1}" << 2;
    QTest::addRow("an id past the bound") << classes + "#x{a:1} q{a:1}" << 1;

    QString declarations;
    for (int i = 0; i < Css::kMaxDeclarations; ++i)
        declarations += QString("a%1:1;").arg(i);
    QTest::addRow("declarations at the bound") << "p{" + declarations + "}" << 1;
    // One distinct declaration past the bound drops p's rule, but q after it is kept.
    QTest::addRow("one declaration more") << "p{" + declarations + "b:2} q{a:1}" << 1;
    // kMaxDeclarations + 1 copies in a row count as one declaration, so p is kept.
    QTest::addRow("copies in a row count once")
        << "p{" + QString("a:1;").repeated(Css::kMaxDeclarations + 1) + "} q{a:1}" << 2;

    const QString rule("p{a:1}");
    // Rules past kMaxRules are dropped, so 100 extra give exactly the bound.
    QTest::addRow("rules past the bound") << rule.repeated(Css::kMaxRules + 100) << Css::kMaxRules;
    // Each group member counts as a rule, so the p members fill the bound before q is reached.
    QTest::addRow("a group past the bound")
        << QString("p,").repeated(Css::kMaxRules + 100) + "q{a:1}" << Css::kMaxRules;

    // Two rules around spaces, sized so the whole text is exactly kMaxSheetLength long. One
    // character more drops the entire sheet, so not even the first rule is kept.
    const QString filler = rule + QString(Css::kMaxSheetLength - 2 * rule.size(), u' ') + rule;
    QTest::addRow("sheet at the length bound") << filler << 2;
    QTest::addRow("sheet one character longer") << filler + u' ' << 0;
}

void TestCssStyleSheet::boundsDropWhatPassesThem()
{
    QFETCH(QString, css);
    QFETCH(int, ruleCount);
    const Css::StyleSheet sheet = Css::StyleSheet::parse(css);
    QCOMPARE(sheet.rules.size(), ruleCount);
    // After any drop, orders still run 0, 1, 2 with no gaps.
    for (qsizetype i = 0; i < sheet.rules.size(); ++i)
        QCOMPARE(sheet.rules.at(i).order, int(i));
}

void TestCssStyleSheet::appendStopsAtTheRuleBound()
{
    // The sheet is one rule short of the bound, so append adds q as the last rule, at order
    // kMaxRules - 1, and drops r.
    Css::StyleSheet sheet = Css::StyleSheet::parse(QString("p{a:1}").repeated(Css::kMaxRules - 1));
    sheet.append(
        Css::StyleSheet::parse("q{b:2} r{c:3} @font-face { font-family: F; src: url(f.ttf) }"));
    QCOMPARE(sheet.rules.size(), Css::kMaxRules);
    QCOMPARE(sheet.rules.last().selector.compounds.first().element, QStringLiteral("q"));
    QCOMPARE(sheet.rules.last().order, Css::kMaxRules - 1);
    // The face is still appended, because faces do not count toward the rule bound.
    QCOMPARE(sheet.fontFaces.size(), 1); // faces are not rules

    // Appending to a full sheet adds no rule.
    sheet.append(Css::StyleSheet::parse("s{d:4}"));
    QCOMPARE(sheet.rules.size(), Css::kMaxRules);
}

// The parse of a sheet of the longest kind looks at the stop flag as it
// goes: set, it ends at the next rule.
void TestCssStyleSheet::parseStopsWhenAsked()
{
    // Each line is 20 characters, so kMaxSheetLength / 20 lines fit the length bound. The first
    // check shows they hold at least kMaxRules rules.
    const QString sheet = QString("p.x { margin: 1em }\n").repeated(Css::kMaxSheetLength / 20);
    const StopSource stop;
    QCOMPARE(Css::StyleSheet::parse(sheet, stop).rules.size(), Css::kMaxRules);
    // Once requestStop has been called, parsing the same sheet again yields no rules.
    stop.requestStop();
    QCOMPARE(Css::StyleSheet::parse(sheet, stop).rules.size(), 0);
}

QTEST_APPLESS_MAIN(TestCssStyleSheet)
#include "tst_cssstylesheet.moc"
