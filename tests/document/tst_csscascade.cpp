// Selector matching on QDom trees and the order of the cascade.

#include "CssCascade.h"
#include "CssRuleIndex.h"
#include "HtmlBlockParser.h"

#include <QDomDocument>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

namespace {

// Markup that fails to parse aborts the whole run through qFatal, so no test reads an empty
// document as its result.
QDomDocument parseMarkup(const QString &markup)
{
    QDomDocument document;
    QString error;
    if (!document.setContent(markup, &error))
        qFatal("test markup does not parse: %s", qPrintable(error));
    return document;
}

// The element carrying the marker attribute t (matching never reads it).
QDomElement target(const QDomDocument &document)
{
    // Depth-first with an explicit stack; takeLast pops the most recently pushed child, so the
    // last child's subtree is searched first.
    QList<QDomElement> pending {document.documentElement()};
    while (!pending.isEmpty()) {
        const QDomElement e = pending.takeLast();
        // The first marked element reached is returned, and a null element when none is marked.
        if (e.hasAttribute(QStringLiteral("t")))
            return e;
        for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
            pending.append(c);
    }
    return {};
}

// Each declaration reads property:value with ! appended when important, and declarations join with
// ;, so color:blue;color:red! is a blue and then an important red.
QString describe(const QList<Css::Declaration> &declarations)
{
    QStringList parts;
    for (const Css::Declaration &d : declarations)
        parts.append(d.property + u':' + d.value + (d.important ? QStringLiteral("!") : QString()));
    return parts.join(u';');
}

// The classes of a class attribute, split at its spaces; kept, since some
// tests hold millions of classes.
const QSet<QString> &splitClasses(const QString &text)
{
    // The split is cached for the whole run by exact attribute text, so a class list of millions
    // of entries is split once however many selectors test it.
    static QHash<QString, QSet<QString>> split;
    const auto found = split.constFind(text);
    if (found != split.constEnd())
        return *found;
    // The list is split at the space character only: a tab or newline stays inside a class, so
    // a\tb is one class.
    const QStringList parts = text.split(u' ', Qt::SkipEmptyParts);
    return *split.insert(text, QSet<QString>(parts.begin(), parts.end()));
}

// The plain climb with full backtracking, written from the matching rules
// alone, to check the fast matcher against.
bool referenceCompound(const Css::Compound &c, const QDomElement &e)
{
    // A prefix up to the first colon is dropped and the rest lower-cased, so h:p and P both
    // compare as p against the compound's element name.
    QString tag = e.tagName();
    if (tag.contains(u':'))
        tag = tag.mid(tag.indexOf(u':') + 1);
    // An empty element name in the compound accepts any tag, which is how * matches.
    if (!c.element.isEmpty() && tag.toLower() != c.element)
        return false;
    // The id compares case-sensitively, so X does not match #x.
    if (!c.id.isEmpty() && e.attribute("id") != c.id)
        return false;
    const QSet<QString> &classes = splitClasses(e.attribute("class"));
    // Every class of the compound must be in the element's split list; repeats in the list do not
    // matter, since it is a set.
    for (const QString &cls : c.classes) {
        if (!classes.contains(cls))
            return false;
    }
    return true;
}

bool referenceFrom(const Css::Selector &s, int k, const QDomElement &e)
{
    // k counts compounds from the left: matching starts with the rightmost compound on e, then
    // climbs with compound k-1 against an ancestor.
    if (!referenceCompound(s.compounds.at(k), e))
        return false;
    if (k == 0)
        return true;
    QDomNode node = e.parentNode();
    // combinators[k-1] sits between compounds k-1 and k, and > allows only the parent.
    if (s.combinators.at(k - 1) == u'>')
        return node.isElement() && referenceFrom(s, k - 1, node.toElement());
    // A descendant combinator tries every ancestor and backtracks on failure, which takes
    // exponential time over deep chains of equal elements; the loop stops at the document node,
    // which is not an element.
    for (; node.isElement(); node = node.parentNode()) {
        if (referenceFrom(s, k - 1, node.toElement()))
            return true;
    }
    return false;
}

bool referenceMatches(const Css::Selector &s, const QDomElement &e)
{
    // A selector without compounds never matches, and neither does a null element.
    return !s.compounds.isEmpty() && !e.isNull()
        && referenceFrom(s, int(s.compounds.size()) - 1, e);
}

// Every rule tested, stable-sorted by specificity then order.
QList<Css::Declaration> referenceCascade(const Css::StyleSheet &sheet, const QDomElement &e)
{
    QList<const Css::Rule *> hits;
    for (const Css::Rule &rule : sheet.rules) {
        if (referenceMatches(rule.selector, e))
            hits.append(&rule);
    }
    // A stable sort by specificity, then by order, puts lower specificity first and keeps sheet
    // order among equals, so later declarations win as they are applied.
    std::stable_sort(hits.begin(), hits.end(), [](const Css::Rule *a, const Css::Rule *b) {
        return a->selector.specificity != b->selector.specificity
            ? a->selector.specificity < b->selector.specificity
            : a->order < b->order;
    });
    // Inline declarations come from the style attribute through the same parser the cascade uses.
    const QList<Css::Declaration> inlined = Css::parseDeclarations(e.attribute("style"));
    QList<Css::Declaration> out;
    // There are two passes: first the normal declarations of the sorted rules and then the inline
    // ones, then the important ones in the same order, so an important inline declaration lands
    // last of all.
    for (bool important : {false, true}) {
        for (const Css::Rule *rule : hits) {
            for (const Css::Declaration &d : rule->declarations) {
                if (d.important == important)
                    out.append(d);
            }
        }
        for (const Css::Declaration &d : inlined) {
            if (d.important == important)
                out.append(d);
        }
    }
    return out;
}

// One cascade styles the elements in the order given, as a walk does: the
// first element whose declarations differ from the reference's, described;
// empty when none does.
QString firstDifference(const Css::StyleSheet &sheet, const QList<QDomElement> &elements)
{
    // One Cascade serves every element, so anything it keeps between calls is exercised; the
    // open's full allowance keeps it from running out on these sheets.
    const Css::SheetList sheets(sheet);
    Css::WorkAccount work(Css::kOpenAllowance);
    Css::Cascade cascade(sheets, work);
    for (const QDomElement &e : elements) {
        const QString got = describe(cascade.declarations(e));
        const QString expected = describe(referenceCascade(sheet, e));
        // The class attribute is cut to 40 characters, so the message stays readable when the list
        // holds millions of classes.
        if (got != expected)
            return QStringLiteral("<%1 class='%2'>: %3, not %4")
                .arg(e.tagName(), e.attribute("class").left(40), got, expected);
    }
    return {};
}

void collectElements(const QDomElement &e, QList<QDomElement> &out)
{
    // Preorder, so the list follows document order with every parent before its children.
    out.append(e);
    for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        collectElements(c, out);
}

// A random tree of up to `budget` elements over a small vocabulary, so that
// random selectors match often.
void growRandomTree(
    QDomDocument &doc, QDomElement parent, QRandomGenerator &rng, int &budget, int depth)
{
    // Prefixed and upper-case tags check that names are compared after the prefix is dropped and
    // the name lower-cased.
    static const QStringList kTags {"div", "p", "span", "h:p", "DIV"};
    // Class values hold double spaces, a tab and a capital, so splitting and case both matter.
    static const QStringList kClasses {"", "a", "b", "a b", "b  a", "A", "a\tb"};
    // Two empty entries leave about two elements in five without an id.
    static const QStringList kIds {"", "", "x", "y", "X"};
    // Elements below depth 7 get no children and the others zero to three; budget is shared by
    // reference across the whole recursion.
    const int children = depth > 7 ? 0 : int(rng.bounded(4));
    for (int i = 0; i < children && budget > 0; ++i, --budget) {
        QDomElement e = doc.createElement(kTags.at(rng.bounded(int(kTags.size()))));
        const QString cls = kClasses.at(rng.bounded(int(kClasses.size())));
        if (!cls.isEmpty())
            e.setAttribute("class", cls);
        const QString id = kIds.at(rng.bounded(int(kIds.size())));
        if (!id.isEmpty())
            e.setAttribute("id", id);
        // A quarter of the elements get an inline style whose value is the remaining budget, so
        // inline declarations differ between elements.
        if (rng.bounded(4) == 0)
            e.setAttribute("style", "s: " + QString::number(budget));
        parent.appendChild(e);
        growRandomTree(doc, e, rng, budget, depth + 1);
    }
}

QString randomSelectorText(QRandomGenerator &rng)
{
    // The compounds come from the same small vocabulary as the trees, plus *, so random selectors
    // often match.
    static const QStringList kCompounds {
        "div", "p", "span", "*", ".a", ".b", "#x", "p.a", "div.a.b", "*#y", "span#x.b", "DIV"};
    // One to four compounds, joined at random by child or descendant combinators.
    const int count = 1 + int(rng.bounded(4));
    QString text;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += rng.bounded(2) ? " > " : " ";
        text += kCompounds.at(rng.bounded(int(kCompounds.size())));
    }
    return text;
}

} // namespace

class TestCssCascade : public QObject
{
    Q_OBJECT

private slots:
    void matching_data();
    void matching();
    void classListsMatchAsSplit_data();
    void classListsMatchAsSplit();
    void cascadeOrder_data();
    void cascadeOrder();
    void appendedRulesCascadeLater();
    void sharedSheetsCascadeAsAppended_data();
    void sharedSheetsCascadeAsAppended();
    void handEditedSheetStillCascades();
    void nullElementAndEmptySelector();
    void emptySelectorKeepsTheIndexInStep_data();
    void emptySelectorKeepsTheIndexInStep();
    void deepBacktrackingStaysFast_data();
    void deepBacktrackingStaysFast();
    void matchesReferenceOnRandomTrees();
    void hostileSheetSpendsItsAllowance_data();
    void hostileSheetSpendsItsAllowance();
    void longRealValuesKeepTheirStyles();
    void shortcutsKeepEveryMatch_data();
    void shortcutsKeepEveryMatch();
    void siblingsShareOnlyTheirOwnStyle_data();
    void siblingsShareOnlyTheirOwnStyle();
    void ruleSetNumbersStandForTheRules();
};

void TestCssCascade::matching_data()
{
    QTest::addColumn<QString>("selector");
    QTest::addColumn<QString>("markup");
    QTest::addColumn<bool>("matches");

    const QString grandchild = "<html><body><div><section><p t=''/></section></div></body></html>";
    const QString child = "<html><body><div><p t=''/></div></body></html>";
    // The p's grandparent is the div, with section between them, so a descendant combinator
    // matches while > does not.
    QTest::addRow("descendant through two levels") << "div p" << grandchild << true;
    QTest::addRow("child needs the parent") << "div > p" << grandchild << false;
    QTest::addRow("child") << "div > p" << child << true;
    QTest::addRow("child then descendant") << "body > div p" << grandchild << true;
    QTest::addRow("child of the wrong parent") << "html > div p" << grandchild << false;
    // The nearest span's parent is another span, so > fails there; the match needs the outer span,
    // whose parent is the div.
    QTest::addRow("backtracks past a first fit")
        << "div > span p"
        << "<html><div><span><span><p t=''/></span></span></div></html>" << true;
    // A descendant combinator starts at the parent, so a lone p is not its own p ancestor.
    QTest::addRow("the element is not its own ancestor") << "p p" << child << false;
    // The root's parent is the document node, not an element, so the climb stops without finding
    // an html ancestor.
    QTest::addRow("document node ends the climb") << "html html"
                                                  << "<html t=''/>" << false;
    QTest::addRow("upper-case rule") << "P" << child << true;
    QTest::addRow("upper-case element") << "p"
                                        << "<P t=''/>" << true;
    QTest::addRow("prefixed element") << "p"
                                      << "<h:p xmlns:h='u' t=''/>" << true;
    QTest::addRow("namespaced rule") << "svg|rect"
                                     << "<svg><rect t=''/></svg>" << true;
    QTest::addRow("classes in any order") << ".a.b"
                                          << "<p class='b a' t=''/>" << true;
    QTest::addRow("classes with two spaces") << ".a.b"
                                             << "<p class='a  b' t=''/>" << true;
    QTest::addRow("one class missing") << ".a.b"
                                       << "<p class='a' t=''/>" << false;
    QTest::addRow("class case") << ".a"
                                << "<p class='A' t=''/>" << false;
    // &#9; is a tab, which does not split classes, so the element has the single class a\tb.
    QTest::addRow("classes split at spaces only") << ".a"
                                                  << "<p class='a&#9;b' t=''/>" << false;
    QTest::addRow("id") << "#x"
                        << "<p id='x' t=''/>" << true;
    QTest::addRow("id case") << "#x"
                             << "<p id='X' t=''/>" << false;
    QTest::addRow("universal") << "*"
                               << "<p t=''/>" << true;
    QTest::addRow("all tests at once") << "p#x.a"
                                       << "<p id='x' class='a' t=''/>" << true;
}

void TestCssCascade::matching()
{
    QFETCH(QString, selector);
    QFETCH(QString, markup);
    QFETCH(bool, matches);
    const std::optional<Css::Selector> parsed = Css::parseSelector(selector);
    QVERIFY(parsed);
    const QDomDocument document = parseMarkup(markup);
    const QDomElement element = target(document);
    QVERIFY(!element.isNull());
    // Each row is checked three ways: by the fast matcher, by the reference climb, and by a
    // one-rule sheet whose cascade yields hit:1 exactly when the selector matches.
    QCOMPARE(Css::matches(*parsed, element), matches);
    QCOMPARE(referenceMatches(*parsed, element), matches);
    const Css::StyleSheet sheet = Css::StyleSheet::parse(selector + " { hit: 1 }");
    QCOMPARE(describe(Css::cascade(sheet, element)), matches ? QString("hit:1") : QString());
}

// Class attributes as hostile books write them: each class of a selector is
// found in the list as the list split at its spaces would have it.
void TestCssCascade::classListsMatchAsSplit_data()
{
    QTest::addColumn<QString>("classes");

    QTest::addRow("one class") << "ab";
    QTest::addRow("repeats") << "a b a a b";
    QTest::addRow("runs of spaces at both ends and between") << "   a     ab  ";
    QTest::addRow("spaces only") << "    ";
    QTest::addRow("empty") << "";
    QTest::addRow("other white space joins classes") << "a\tb a\nc\rd";
    QTest::addRow("prefixes of each other") << "abc ab a abcd";
    QTest::addRow("case") << "A B b";
    QTest::addRow("beyond ASCII") << QString::fromUtf8("é \xF0\x9F\x98\x80 ж жж a");
    // Millions of one-letter classes, the same few over and over, and a
    // million all different: kept once each as they are found, or sorted.
    QString repeated;
    // Three million entries, every seventh a b followed by two spaces and the rest a, with zz at
    // the end.
    for (int i = 0; i < 3000000; ++i)
        repeated += i % 7 == 0 ? QStringLiteral("b  ") : QStringLiteral("a ");
    QTest::addRow("millions of repeats") << repeated + "zz";
    QString different;
    for (int i = 0; i < 1000000; ++i)
        different += QStringLiteral("c%1 ").arg(i);
    // A million classes c0 to c999999, then their first 1000 characters again as repeats; c1000000
    // is never present.
    QTest::addRow("a million different") << different + different.left(1000);
}

void TestCssCascade::classListsMatchAsSplit()
{
    QFETCH(QString, classes);
    // Rules are numbered by position, so a wrong match shows as a wrong r value; absent classes
    // such as .d and .c1000000, and combinators over the div, are in the list too.
    const QStringList selectors {".a", ".b", ".ab", ".abc", ".abcd", ".zz", ".z", ".A", ".B",
        ".a.b", "p.a.b.zz", ".c0", ".c999999", ".c1000000", ".c99999", ".d", ".a .b", ".zz p",
        ".c500000 > p", ".c7.c8 .c9", QString::fromUtf8(".\xD0\xB6"),
        QString::fromUtf8(".\xD0\xB6\xD0\xB6"), QString::fromUtf8(".\xC3\xA9")};
    // Set through the tree, not parsed: white space stays as written.
    QDomDocument document;
    QDomElement body = document.createElement("body");
    document.appendChild(body);
    QDomElement div = document.createElement("div");
    // The div and the p carry the same list, so descendant and child selectors over classes are
    // tested against an ancestor's list as well.
    div.setAttribute("class", classes);
    body.appendChild(div);
    QDomElement p = document.createElement("p");
    p.setAttribute("class", classes);
    div.appendChild(p);

    QString css;
    for (qsizetype i = 0; i < selectors.size(); ++i)
        css += QStringLiteral("%1 { r: %2 }\n").arg(selectors.at(i)).arg(i);
    const Css::StyleSheet sheet = Css::StyleSheet::parse(css);
    // Each selector must parse into exactly one rule, or the numbering would shift.
    QCOMPARE(sheet.rules.size(), selectors.size());
    // Styled in document order, the list of the div is read once and then
    // stands among the ancestors of the p.
    const QString difference = firstDifference(sheet, {body, div, p});
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestCssCascade::cascadeOrder_data()
{
    QTest::addColumn<QString>("css");
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("declarations");

    const QString note = "<p class='note' t=''/>";
    QTest::addRow("class after element")
        << "p { color: red } .note { color: blue }" << note << "color:red;color:blue";
    // .note comes first in the sheet, yet p has the lower specificity and so is placed first.
    QTest::addRow("specificity beats order")
        << ".note { color: blue } p { color: red }" << note << "color:red;color:blue";
    QTest::addRow("equal specificity in order")
        << "p { a: 1 } p { a: 2 } p { a: 3 }" << note << "a:1;a:2;a:3";
    // The group splits into a p rule and a .note rule; the two p rules keep sheet order, and the
    // more specific .note member comes after both.
    QTest::addRow("group members keep their order")
        << "p, .note { a: 1 } p { a: 2 }" << note << "a:1;a:2;a:1";
    // Important declarations go after every normal one, whatever their specificity, so the id
    // rule's blue precedes p's important red.
    QTest::addRow("important last") << "p { color: red !important } #x { color: blue }"
                                    << "<p id='x' t=''/>"
                                    << "color:blue;color:red!";
    QTest::addRow("inline after rules") << "#x { color: blue }"
                                        << "<p id='x' style='color: green' t=''/>"
                                        << "color:blue;color:green";
    QTest::addRow("important rule after inline") << "#x { color: blue !important }"
                                                 << "<p id='x' style='color: green' t=''/>"
                                                 << "color:green;color:blue!";
    // The order is normal rule, normal inline, important rule, important inline: b:2, c:4, a:1!
    // and a:3!.
    QTest::addRow("inline important last of all")
        << "#x { a: 1 !important; b: 2 }"
        << "<p id='x' style='a: 3 !important; c: 4' t=''/>"
        << "b:2;c:4;a:1!;a:3!";
    QTest::addRow("nothing applies") << "div { a: 1 }" << note << "";
    QTest::addRow("style attribute alone") << "div { a: 1 }"
                                           << "<p style='b: 1; a: 2' t=''/>"
                                           << "b:1;a:2";
    // A million identical declarations in the style attribute come out as one color:green.
    QTest::addRow("a style of millions of one copy, once")
        << "#x { color: blue }"
        << "<p id='x' style='" + QString("color: green; ").repeated(1000000) + "' t=''/>"
        << "color:blue;color:green";
    // Half a million pairs of declarations in the style attribute contribute nothing, and only the
    // id rule's blue remains.
    QTest::addRow("a style of more than a block holds, the rules alone") << "#x { color: blue }"
                                                                         << "<p id='x' style='"
            + QString("color: green; margin: 1em; ").repeated(500000) + "' t=''/>"
                                                                         << "color:blue";
    // * sorts first with the lowest specificity, then p; .c and .d tie and keep sheet order, the
    // repeated c counting once; #x comes last and span never matches.
    QTest::addRow("id, class and element buckets")
        << "#x { a: 1 } .c { a: 2 } p { a: 3 } * { a: 4 } .d { a: 5 } span { a: 6 }"
        << "<p id='x' class='d c c' t=''/>"
        << "a:4;a:3;a:2;a:5;a:1";
    // p.c has no id, so it comes before #x p; .c span needs a span and does not match.
    QTest::addRow("rightmost compound decides the bucket")
        << "#x p { a: 1 } p.c { a: 2 } .c span { a: 3 }"
        << "<div id='x'><p class='c' t=''/></div>"
        << "a:2;a:1";
}

void TestCssCascade::cascadeOrder()
{
    QFETCH(QString, css);
    QFETCH(QString, markup);
    QFETCH(QString, declarations);
    const Css::StyleSheet sheet = Css::StyleSheet::parse(css);
    const QDomDocument document = parseMarkup(markup);
    const QDomElement element = target(document);
    QCOMPARE(describe(Css::cascade(sheet, element)), declarations);
    // The reference, which tests every rule, must agree with the expected string too.
    QCOMPARE(describe(referenceCascade(sheet, element)), declarations);
}

void TestCssCascade::appendedRulesCascadeLater()
{
    Css::StyleSheet sheet = Css::StyleSheet::parse("p { a: 1 } .c { b: 1 }");
    // Rules appended from a second sheet order after the first sheet's: both p rules precede the
    // more specific .c rules, and each pair keeps sheet order.
    sheet.append(Css::StyleSheet::parse("p { a: 2 } .c { b: 2 }"));
    const QDomDocument document = parseMarkup("<p class='c' t=''/>");
    QCOMPARE(describe(Css::cascade(sheet, target(document))), QString("a:1;a:2;b:1;b:2"));
}

void TestCssCascade::sharedSheetsCascadeAsAppended_data()
{
    QTest::addColumn<QStringList>("css");
    QTest::addColumn<QString>("markup");

    // Each row holds several sheet texts, appended in turn both to one sheet and to a shared list.
    QTest::addRow("equal specificity in sheet order") << QStringList {"p { a: 1 } .c { b: 1 }",
        "p { a: 2 } .c { b: 2 }", "p { a: 3 }"} << "<div><p class='c' t=''/></div>";
    QTest::addRow("specificity across sheets")
        << QStringList {"div .c { a: 1 } p { a: 2 !important }", "p { a: 3 } .c { a: 4 }"}
        << "<div><p class='c' style='a: 5' t=''/></div>";
    QTest::addRow("a sheet in the list twice")
        << QStringList {"p { a: 1 }", "p { a: 2 }", "p { a: 1 }"} << "<p t=''/>";
    // The first sheet alone holds exactly kMaxRules rules, kMaxRules - 1 q rules and then p, so
    // the second sheet's rules are the ones past the bound.
    QTest::addRow("rules past the bound left out") << QStringList {
        QString("q { a: 0 }").repeated(Css::kMaxRules - 1) + "p { a: 1 }",
        "p { a: 2 } p { a: 3 }"} << "<p t=''/>";
}

// Sheets shared through a list cascade as the sheet appended from them
// would: the same declarations in the same order.
void TestCssCascade::sharedSheetsCascadeAsAppended()
{
    QFETCH(QStringList, css);
    QFETCH(QString, markup);
    Css::StyleSheet appended;
    Css::SheetList shared;
    for (const QString &text : css) {
        const Css::StyleSheet sheet = Css::StyleSheet::parse(text);
        appended.append(sheet);
        shared.append(sheet);
    }
    // The shared list and the appended sheet must count the same rules, the bound included.
    QCOMPARE(shared.ruleCount(), appended.rules.size());
    const QDomDocument document = parseMarkup(markup);
    const QDomElement element = target(document);
    Css::WorkAccount work(Css::kOpenAllowance);
    const QString expected = describe(Css::cascade(appended, element));
    // An empty expectation would let the comparison pass without testing anything, so every row
    // must produce some declaration.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(describe(Css::Cascade(shared, work).declarations(element)), expected);
}

// A sheet changed after parsing must not be served from a stale lookup.
void TestCssCascade::handEditedSheetStillCascades()
{
    Css::StyleSheet sheet = Css::StyleSheet::parse("p { a: 1 } div { b: 1 }");
    const QDomDocument document = parseMarkup("<p class='c' t=''/>");
    const QDomElement element = target(document);
    QCOMPARE(describe(Css::cascade(sheet, element)), QString("a:1"));

    // Rule 1 now selects .c, which the p has, so b:1 follows a:1 by specificity.
    sheet.rules[1].selector = *Css::parseSelector(u".c");
    QCOMPARE(describe(Css::cascade(sheet, element)), QString("a:1;b:1"));

    Css::Rule extra;
    extra.selector = *Css::parseSelector(u"p");
    extra.declarations = Css::parseDeclarations(u"c: 1");
    extra.order = 2;
    sheet.rules.append(extra);
    // The added p rule has order 2 but an element's specificity, so it sorts before the .c rule's
    // b:1.
    QCOMPARE(describe(Css::cascade(sheet, element)), QString("a:1;c:1;b:1"));

    // A sheet that was never parsed and holds only copied rules must cascade the same.
    Css::StyleSheet handMade;
    handMade.rules = sheet.rules;
    QCOMPARE(describe(Css::cascade(handMade, element)), QString("a:1;c:1;b:1"));
}

void TestCssCascade::nullElementAndEmptySelector()
{
    const Css::StyleSheet sheet = Css::StyleSheet::parse("* { a: 1 }");
    // A null element gets nothing, even from the universal rule.
    QVERIFY(Css::cascade(sheet, QDomElement()).isEmpty());
    QVERIFY(!Css::matches(*Css::parseSelector(u"*"), QDomElement()));

    const QDomDocument document = parseMarkup("<p t=''/>");
    QVERIFY(!Css::matches(Css::Selector(), target(document)));
    Css::StyleSheet withEmpty;
    // The Rule holds a selector, declarations and an order; with an empty selector it contributes
    // nothing.
    withEmpty.rules.append(Css::Rule {Css::Selector(), Css::parseDeclarations(u"a: 1"), 0});
    QVERIFY(Css::cascade(withEmpty, target(document)).isEmpty());
}

// The parser makes no rule without compounds, but a sheet built by hand may
// hold one, indexed with the others: the rules after it keep what the index
// holds for each of them (their ancestor keys above all), and so their
// matches.
void TestCssCascade::emptySelectorKeepsTheIndexInStep_data()
{
    QTest::addColumn<QList<int>>("emptyAt"); // positions of empty selectors, ascending

    QTest::addRow("first") << QList<int> {0};
    QTest::addRow("between rules") << QList<int> {2};
    QTest::addRow("last") << QList<int> {5};
    QTest::addRow("several") << QList<int> {0, 2, 4, 7};
}

void TestCssCascade::emptySelectorKeepsTheIndexInStep()
{
    QFETCH(QList<int>, emptyAt);
    // Each rule's left compounds need other ancestors: keys taken from the
    // wrong rule rule out a match.
    Css::StyleSheet sheet = Css::StyleSheet::parse(
        "article p { a: 1 } section p { b: 1 } div p { c: 1 } p { d: 1 } section > p { e: 1 }");
    QCOMPARE(sheet.rules.size(), 5);
    // Positions are ascending, so each insert lands at its final index: {0, 2, 4, 7} leaves empty
    // rules at exactly those places among nine.
    for (const int position : emptyAt)
        sheet.rules.insert(
            position, Css::Rule {Css::Selector(), Css::parseDeclarations(u"x: 1"), 0});
    // Orders are renumbered after the inserts so that they match positions again.
    for (qsizetype i = 0; i < sheet.rules.size(); ++i)
        sheet.rules[i].order = int(i);
    // The index is rebuilt by hand for the edited rules, and isFor confirms it belongs to them.
    sheet.ruleIndex = Css::buildRuleIndex(sheet.rules);
    QVERIFY(sheet.ruleIndex->isFor(sheet.rules));

    const QDomDocument document = parseMarkup(
        "<body><section><p t='1'/></section><div><p t='2'/></div><article><p t='3'/></article>"
        "<div><section><p t='4'/></section></div></body>");
    QList<QDomElement> elements;
    collectElements(document.documentElement(), elements);
    // Every element of the document, in document order, is checked against the reference.
    const QString difference = firstDifference(sheet, elements);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    // target finds the p marked 4, under div and section: p gives d:1, then section p, div p and
    // section > p, of equal specificity, in sheet order; article p does not match.
    QCOMPARE(describe(Css::cascade(sheet, target(document))), QString("d:1;b:1;c:1;e:1"));
}

// Many descendant combinators over a deep chain of equal elements: the plain
// climb tries every way to place the compounds; the matcher must not.
void TestCssCascade::deepBacktrackingStaysFast_data()
{
    QTest::addColumn<QString>("selector");
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("matches");

    // With x absent, a plain climb tries every way to place seven divs among fifty ancestors,
    // C(50, 7) = 99 884 400 placements, before failing.
    QTest::addRow("root compound missing") << "x div div div div div div div p" << 50 << false;
    QTest::addRow("all present") << "div div div div div div div p" << 50 << true;
    // 31 div compounds cannot fit among 20 div ancestors.
    QTest::addRow("more compounds than ancestors")
        << QString("div ").repeated(31) + "p" << 20 << false;
    QTest::addRow("many compounds, deep markup")
        << "x " + QString("div ").repeated(30) + "p" << 1000 << false;
    // The p's parent and the body's child must be divs, and the 20 descendant divs fit among the
    // 200 in between.
    QTest::addRow("children then descendants")
        << "body > " + QString("div ").repeated(20) + "> p" << 200 << true;
}

void TestCssCascade::deepBacktrackingStaysFast()
{
    QFETCH(QString, selector);
    QFETCH(int, depth);
    QFETCH(bool, matches);
    QDomDocument document;
    QDomElement parent = document.createElement("body");
    document.appendChild(parent);
    // A straight chain of body, depth divs and then p, so every div compound fits every div
    // ancestor.
    for (int i = 0; i < depth; ++i) {
        QDomElement div = document.createElement("div");
        parent.appendChild(div);
        parent = div;
    }
    QDomElement p = document.createElement("p");
    parent.appendChild(p);

    const Css::StyleSheet sheet = Css::StyleSheet::parse(selector + " { hit: 1 }");
    QCOMPARE(sheet.rules.size(), 1);
    // The reference climb is not run here; the fast matcher and the cascade alone must answer
    // quickly.
    QCOMPARE(Css::matches(sheet.rules.first().selector, p), matches);
    QCOMPARE(Css::cascade(sheet, p).size(), matches ? 1 : 0);
}

void TestCssCascade::matchesReferenceOnRandomTrees()
{
    // A fixed seed replays the same 60 trees and sheets on every run.
    QRandomGenerator rng(20240611);
    for (int round = 0; round < 60; ++round) {
        QDomDocument document;
        QDomElement root = document.createElement("body");
        document.appendChild(root);
        int budget = 60;
        growRandomTree(document, root, rng, budget, 0);
        QList<QDomElement> elements;
        collectElements(root, elements);

        QString css;
        // Twenty-five random rules, each numbered, about a fifth of them important.
        for (int r = 0; r < 25; ++r)
            css += QStringLiteral("%1 { r: %2%3 }\n")
                       .arg(randomSelectorText(rng))
                       .arg(r)
                       .arg(rng.bounded(5) == 0 ? " !important" : "");
        const Css::StyleSheet sheet = Css::StyleSheet::parse(css);
        // Every random selector text must parse, so that each one gets its own rule.
        QCOMPARE(sheet.rules.size(), 25);

        // One cascade styles a document in order, keeping the ancestors it
        // read; another is handed the elements in any order.
        const Css::SheetList sheets(sheet);
        Css::WorkAccount inOrderWork(Css::kOpenAllowance);
        Css::WorkAccount anyOrderWork(Css::kOpenAllowance);
        Css::Cascade inOrder(sheets, inOrderWork);
        Css::Cascade anyOrder(sheets, anyOrderWork);
        QList<QDomElement> shuffled = elements;
        // QRandomGenerator meets the standard random bit generator requirements, so std::shuffle
        // draws from the same seeded stream.
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        for (qsizetype i = 0; i < elements.size(); ++i) {
            const QDomElement &e = elements.at(i);
            const QString expected = describe(referenceCascade(sheet, e));
            QCOMPARE(describe(inOrder.declarations(e)), expected);
            QCOMPARE(describe(anyOrder.declarations(shuffled.at(i))),
                describe(referenceCascade(sheet, shuffled.at(i))));
            // Each rule's selector is also compared on its own, so a failure names the rule, the
            // sheet and the element.
            for (const Css::Rule &rule : sheet.rules) {
                if (Css::matches(rule.selector, e) != referenceMatches(rule.selector, e))
                    QFAIL(qPrintable(
                        QStringLiteral("round %1: selector of rule %2 in\n%3\n"
                                       "on <%4 class='%5' id='%6'>")
                            .arg(round)
                            .arg(rule.order)
                            .arg(css, e.tagName(), e.attribute("class"), e.attribute("id"))));
            }
            QCOMPARE(describe(Css::cascade(sheet, e)), expected);
        }
        // Sixty elements and 25 rules must never use up the open's allowance.
        QVERIFY(!inOrder.spent());
    }
}

// A document's elements, each with a "style" attribute, under `depth`
// nested divs: what one Cascade styles in document order from an account
// far smaller than an open's, so that the test stays quick.
void TestCssCascade::hostileSheetSpendsItsAllowance_data()
{
    QTest::addColumn<QString>("css");
    QTest::addColumn<int>("depth");
    QTest::addColumn<QString>("classes"); // of every paragraph
    QTest::addColumn<bool>("spent");

    const QString c = QStringLiteral("c");
    QTest::addRow("ordinary sheet")
        << "p{a:1} .c{b:2} div p{c:3} div > div > p{d:4}" << 3 << c << false;
    // kMaxRules identical p rules, so each of the 400 elements tests all of them.
    QTest::addRow("every element tests every rule")
        << QString("p{a:1}").repeated(Css::kMaxRules) << 3 << c << true;
    // A thousand rules of kMaxCompounds compounds each, over 400 nested divs.
    QTest::addRow("long selectors over deep markup")
        << QString("body " + QString("div ").repeated(Css::kMaxCompounds - 2) + "p{a:1}")
               .repeated(1000)
        << 400 << c << true;
    // One declaration whose value is a million tokens.
    QTest::addRow("one value of a million tokens")
        << "p { margin: " + QString("1em ").repeated(1000000) + "}" << 3 << c << true;
    QString classes = c;
    // 12 500 classes, k00000 to k12499 zero-padded to five digits, follow c.
    for (int k = 0; k < 12500; ++k)
        classes += QStringLiteral(" k%1").arg(k, 5, 10, QLatin1Char('0'));
    QTest::addRow("a class attribute of 87 500 characters")
        << "p{a:1} .c{b:2}" << 3 << classes << true;
}

void TestCssCascade::hostileSheetSpendsItsAllowance()
{
    QFETCH(QString, css);
    QFETCH(int, depth);
    QFETCH(QString, classes);
    QFETCH(bool, spent);

    constexpr int kElements = 400;
    // 2^21 = 2 097 152 units, far below an open's allowance, so the hostile rows spend it quickly.
    constexpr qint64 kLimit = qint64(1) << 21;
    QDomDocument document;
    QDomElement parent = document.createElement("body");
    document.appendChild(parent);
    for (int i = 0; i < depth; ++i)
        parent = parent.appendChild(document.createElement("div")).toElement();
    for (int i = 0; i < kElements; ++i) {
        QDomElement p = document.createElement("p");
        p.setAttribute("class", classes);
        // Each paragraph carries an inline s: 1, which is what remains once the account is spent.
        p.setAttribute("style", "s: 1");
        parent.appendChild(p);
    }

    const Css::StyleSheet sheet = Css::StyleSheet::parse(css);
    // Counted by an unbudgeted cascade of the first paragraph; more than one declaration means the
    // sheet's rules add to the inline one.
    const qsizetype whole = Css::cascade(sheet, parent.firstChildElement()).size();
    QVERIFY(whole > 1);
    // Every element has its sheet's rules whole, until none has them.
    const Css::SheetList sheets(sheet);
    Css::WorkAccount work(kLimit);
    Css::Cascade cascade(sheets, work);
    int styled = 0;
    for (QDomElement p = parent.firstChildElement(); !p.isNull(); p = p.nextSiblingElement()) {
        const QList<Css::Declaration> declarations = cascade.declarations(p);
        // A paragraph counts as styled only when it gets the full declarations while the account
        // still holds; any other result must be the inline declaration alone.
        if (declarations.size() == whole && !cascade.spent()) {
            ++styled;
            continue;
        }
        QCOMPARE(describe(declarations), QString("s:1"));
    }
    QCOMPARE(cascade.spent(), spent);
    // All 400 are styled exactly when the account was never spent.
    QCOMPARE(styled == kElements, !spent);
    // The work charged never passes the limit, and the account reports exhaustion exactly when the
    // cascade spent it.
    QVERIFY(work.styledWork() <= kLimit);
    QCOMPARE(work.exhausted(), spent);
}

// Values charged by their length are still the values of real books: long
// font lists and data URIs stay, and a chapter of them is far from what an
// open may spend.
void TestCssCascade::longRealValuesKeepTheirStyles()
{
    // Forty quoted family names, a data URI of 4000 characters and a font source of 300 000,
    // values that are charged by their length.
    const QString families = QStringList(40, "'Some Font Family'").join(", ");
    const QString dataUri = "url(data:image/png;base64," + QString(4000, 'A') + ")";
    const QString font = "data:font/woff2;base64," + QString(300000, 'B');
    const Css::StyleSheet sheet = Css::StyleSheet::parse("@font-face { font-family: F; src: url("
        + font + ") } p { font-family: " + families + "; background: #fff " + dataUri + " }");
    // The @font-face block becomes a font face with its source intact, not a rule.
    QCOMPARE(sheet.fontFaces.size(), 1);
    QCOMPARE(sheet.fontFaces.first().src, font);
    QCOMPARE(sheet.rules.size(), 1);

    constexpr int kParagraphs = 2000;
    QDomDocument document;
    QDomElement body = document.createElement("body");
    document.appendChild(body);
    for (int i = 0; i < kParagraphs; ++i)
        body.appendChild(document.createElement("p"));
    const Css::SheetList sheets(sheet);
    Css::WorkAccount work(Css::kOpenAllowance);
    Css::Cascade cascade(sheets, work);
    // Each of the 2000 paragraphs gets both declarations whole.
    for (QDomElement p = body.firstChildElement(); !p.isNull(); p = p.nextSiblingElement())
        QCOMPARE(describe(cascade.declarations(p)),
            "font-family:" + families + ";background:#fff " + dataUri);
    QVERIFY(!work.exhausted());
    // All of them together charge less than a quarter of the allowance.
    QVERIFY(work.styledWork() < Css::kOpenAllowance / 4);
}

// The rule lookup, the filter of the ancestors and the rules kept per chain
// of elements find what testing every rule on every element finds, with the
// elements styled in document order (as a walk does) and in reverse.
void TestCssCascade::shortcutsKeepEveryMatch_data()
{
    QTest::addColumn<QStringList>("selectors");
    QTest::addColumn<QString>("markup");

    // Descendant and child selectors over ancestors' classes and ids, plus p and *.
    const QStringList descendants {"div p", "div.x p", ".x .y p", "#top p", "body > div > p",
        "div > p", ".x > p", "*.x p", "section div p", "p", "*"};
    QTest::addRow("ancestors' classes and ids")
        << descendants
        << "<body><div class='x' id='top'><p/><div class='y'><p/></div></div>"
           "<div><p/><div class='y'><p/></div></div><p/></body>";
    QTest::addRow("a class on a sibling's subtree, not on an ancestor")
        << descendants
        << "<body><div><div class='x'><span/></div><p/></div>"
           "<div><section class='y'><p/></section><p/></div></body>";
    QTest::addRow("the same chain under different ancestors")
        << descendants
        << "<body><div class='x'><div class='y'><p/><p/></div></div>"
           "<div><div class='y'><p/><p/></div></div><div class='x y'><p/></div></body>";
    QTest::addRow("class order and repeats")
        << QStringList {".a.b", ".b .a", "p.a.a", ".a > .b", "div.b.a p"}
        << "<body><div class='a b'><p class='b a'/><p class='a  a'/></div>"
           "<div class='b a'><p class='a b'/><p class='b'/></div></body>";
    QTest::addRow("ids named by rules and ids not")
        << QStringList {"#a p", "#b > p", "p#c", "div#d p#e", "#a #c"}
        << "<body><div id='a'><p id='c'/><p id='z'/><p/></div><div id='b'><p id='c'/></div>"
           "<div id='d'><p id='e'/><p id='y'/></div><div id='q'><p id='c'/></div></body>";
    QTest::addRow("names with prefixes and in capitals")
        << QStringList {"div p", "DIV > P", "h|div p", "body * p"}
        << "<body><h:div xmlns:h='urn:h'><h:p/><P/></h:div><DIV><p/></DIV></body>";
    QTest::addRow("deep markup left and re-entered")
        << QStringList {"div div div p", ".x div > div p", "body > div p", "div.x > p"}
        << "<body><div class='x'><div><div><div><p/></div></div><p/></div><p/></div>"
           "<div><div><p/><div><div><p/></div></div></div></div><p/></body>";
    QTest::addRow("siblings with styles and without")
        << QStringList {"p", "div p", ".x p"}
        << "<body><div class='x'><p/><p style='s: 1'/><p/><p style='s: 2'/></div>"
           "<div><p/><p style='s: 1'/></div></body>";
}

void TestCssCascade::shortcutsKeepEveryMatch()
{
    QFETCH(QStringList, selectors);
    QFETCH(QString, markup);

    QString css;
    // Each rule's value is its position.
    for (qsizetype i = 0; i < selectors.size(); ++i)
        css += QStringLiteral("%1 { r: %2 }\n").arg(selectors.at(i)).arg(i);
    const Css::StyleSheet sheet = Css::StyleSheet::parse(css);
    QCOMPARE(sheet.rules.size(), selectors.size());
    const QDomDocument document = parseMarkup(markup);
    QList<QDomElement> elements;
    collectElements(document.documentElement(), elements);

    QString difference = firstDifference(sheet, elements);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    // Reversed, each element comes before its ancestors, so nothing kept from earlier elements can
    // stand in for a fresh climb.
    std::reverse(elements.begin(), elements.end());
    difference = firstDifference(sheet, elements);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// Siblings of the same name and attributes take one style; any difference
// the style could read keeps them apart. Each paragraph's text names the
// colour it must have ("plain" for none), then its alignment when that is
// not the default.
void TestCssCascade::siblingsShareOnlyTheirOwnStyle_data()
{
    QTest::addColumn<QString>("css");
    QTest::addColumn<QString>("markup");

    // Only the middle p has a style attribute: its neighbours must not take its blue, nor may it
    // take their red.
    QTest::addRow("a style attribute")
        << "p { color: red }"
        << "<div><p>red</p><p style='color: blue'>blue</p><p>red</p></div>";
    // align changes the block's alignment, so the centred p must not share a style with the plain
    // ones.
    QTest::addRow("an align attribute")
        << "p { color: red }"
        << "<div><p>red</p><p align='center'>red center</p><p>red</p></div>";
    QTest::addRow("ids a rule names")
        << "p { color: red } #x { color: blue }"
        << "<div><p id='a'>red</p><p id='x'>blue</p><p id='b'>red</p></div>";
    // The class order differs but .a.b matches both, while the p with class a alone must stay red.
    QTest::addRow("classes in another order")
        << "p { color: red } .a.b { color: blue }"
        << "<div><p class='a b'>blue</p><p class='b a'>blue</p><p class='a'>red</p></div>";
    QTest::addRow("descendants of a shared sibling")
        << "li { color: red } li em { color: green } .x em { color: blue }"
        << "<ul><li><p>red</p><p><em>green</em></p></li><li><p>red</p><p><em>green</em></p></li>"
           "<li class='x'><p><em>blue</em></p></li></ul>";
    QTest::addRow("an image between siblings")
        << "p { color: red } p em { color: green } img em { color: blue }"
        << "<div><p>red</p><img src='a.png'/><p>red <em>green</em></p></div>";
    QTest::addRow("attributes styling does not read")
        << "p { color: red } .c { color: blue }"
        << "<div><p title='1' lang='en'>red</p><p title='2'>red</p>"
           "<p title='2' class='c'>blue</p><p title='2' class='c' style='color: green'>green</p>"
           "</div>";
    QTest::addRow("siblings of a few kinds in turns")
        << "p { color: red } pre.s { color: blue } div p { color: green } .n em { color: gray }"
        << "<section><p>red</p><pre class='s'>blue</pre><p class='n'>red <em>gray</em></p>"
           "<pre class='s'>blue</pre><div><p>green</p></div><p>red</p><pre>plain</pre><p "
           "class='n'>red</p>"
           "<pre class='s'>blue</pre><p>red <em>red</em></p></section>";
    QTest::addRow("the same name under other parents")
        << "div p { color: red } .x p { color: blue }"
        << "<body><div class='x'><p>blue</p></div><div><p>red</p></div>"
           "<div class='x'><p>blue</p><p>blue</p></div></body>";
}

void TestCssCascade::siblingsShareOnlyTheirOwnStyle()
{
    QFETCH(QString, css);
    QFETCH(QString, markup);

    const Css::StyleSheet sheet = Css::StyleSheet::parse(css);
    const QDomDocument document = parseMarkup("<body>" + markup + "</body>");
    // The document becomes chunks through the block parser, styled by the sheet.
    const QList<ContentChunk> chunks = HtmlBlockParser::parseChunks(document.documentElement(),
        QStringLiteral("c"), 512, ParseParams(), &sheet, QString(), QString(), QString(), 1);
    int paragraphs = 0;
    for (const ContentChunk &chunk : chunks) {
        for (const BlockItem &block : chunk.blocks) {
            for (const InlineItem &run : block.inlines) {
                // A run's first word names the colour it should have, read through QColor; plain
                // names no colour, and QColor yields an invalid colour for it.
                const QStringList words = run.text.split(u' ', Qt::SkipEmptyParts);
                if (run.kind != InlineItem::Text || words.isEmpty())
                    continue;
                QCOMPARE(run.style.color, QColor(words.first()));
                // A second word center asks for centred alignment, and anything else for the
                // default Justify.
                const TextAlign align = words.size() > 1 && words.at(1) == u"center"
                    ? TextAlign::Center
                    : TextAlign::Justify;
                QCOMPARE(block.align, align);
                ++paragraphs;
            }
        }
    }
    // Every text was checked.
    int texts = 0;
    // Every non-blank text node is counted by walking the whole document, so a text the parser
    // dropped or checked twice changes the count.
    QList<QDomNode> pending {document.documentElement()};
    while (!pending.isEmpty()) {
        const QDomNode node = pending.takeLast();
        texts += node.isText() && !node.nodeValue().trimmed().isEmpty();
        for (QDomNode c = node.firstChild(); !c.isNull(); c = c.nextSibling())
            pending.append(c);
    }
    QCOMPARE(paragraphs, texts);
}

// The number the cascade gives the rules an element got: elements given one
// number got the same declarations from the sheet, whatever their place;
// elements that got none are told so.
void TestCssCascade::ruleSetNumbersStandForTheRules()
{
    const Css::StyleSheet sheet
        = Css::StyleSheet::parse("p { a: 1 } .x p { b: 2 } #i p { c: 3 } p.x { d: 4 }");
    // t marks three p elements: 1 and 3 are plain p children of div.x, and 2 is a plain p under a
    // div with no class.
    const QDomDocument document = parseMarkup(
        "<body><div class='x'><p t='1'/><p id='u'/></div><div><p t='2'/><p class='x'/></div>"
        "<div id='i'><p/></div><div class='x'><p t='3'/><p id='v'/></div></body>");
    QList<QDomElement> elements;
    collectElements(document.documentElement(), elements);
    const Css::SheetList sheets(sheet);

    Css::WorkAccount work(Css::kOpenAllowance);
    Css::Cascade cascade(sheets, work);
    QHash<int, QString> byNumber;
    QHash<QString, int> marked;
    for (const QDomElement &e : std::as_const(elements)) {
        int number = -1;
        // The overload taking attributes and a number pointer also reports which set of sheet
        // rules the element got.
        const QString declarations
            = describe(cascade.declarations(e, Css::attributesOf(e), &number));
        QVERIFY(number >= 0);
        // A number always stands for the same declarations.
        QCOMPARE(byNumber.value(number, declarations), declarations);
        byNumber.insert(number, declarations);
        if (e.hasAttribute(QStringLiteral("t")))
            marked.insert(e.attribute(QStringLiteral("t")), number);
    }
    // Alike in name, classes and ancestors, whatever lies between.
    QCOMPARE(marked.value("3"), marked.value("1"));
    // The p marked 2 lacks the .x ancestor, so it misses b:2 and its number must differ.
    QVERIFY(marked.value("2") != marked.value("1"));

    // An account that allows nothing gives no element the sheet's rules.
    Css::WorkAccount nothing(0);
    Css::Cascade starved(sheets, nothing);
    for (const QDomElement &e : std::as_const(elements)) {
        int number = -1;
        QCOMPARE(describe(starved.declarations(e, Css::attributesOf(e), &number)), QString());
        // Every element reports kNoSheetRules when the account allows no work.
        QCOMPARE(number, Css::Cascade::kNoSheetRules);
    }
}

QTEST_APPLESS_MAIN(TestCssCascade)
#include "tst_csscascade.moc"
