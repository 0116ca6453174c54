/*
 * Tests HtmlEntities::toXmlSafe, which rewrites text so that each ampersand either stays as a
 * reference XML accepts or becomes "&amp;". A data table pairs inputs with expected outputs: table
 * names become decimal references, the five XML names pass, and unknown or malformed references
 * are escaped. A second test checks that text without an ampersand comes back sharing the input's
 * buffer. A seeded random test checks that output built from scattered fragments always parses
 * inside a root element.
 */
#include "HtmlEntities.h"

#include <QDomDocument>
#include <QRandomGenerator>
#include <QTest>

class TestHtmlEntities : public QObject
{
    Q_OBJECT

private slots:
    void toXmlSafe_data();
    void toXmlSafe();
    void textWithoutAmpersandIsNotCopied();
    void resultAlwaysParses();
};

// QTest runs toXmlSafe once per row added here, and the row name appears in any failure report.
void TestHtmlEntities::toXmlSafe_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    QTest::addRow("nbsp") << "a&nbsp;b"
                          << "a&#160;b";
    QTest::addRow("mdash") << "&mdash;"
                           << "&#8212;";
    QTest::addRow("first latin-1") << "&iexcl;"
                                   << "&#161;";
    QTest::addRow("last latin-1") << "&yuml;"
                                  << "&#255;";
    // Lookup is case-sensitive: "&Yuml;" gives 376 while "&yuml;" gives 255, and Omega and omega
    // give 937 and 969.
    QTest::addRow("case matters in the table") << "&Yuml;&Omega;&omega;"
                                               << "&#376;&#937;&#969;";
    QTest::addRow("euro and hellip") << "&euro;&hellip;"
                                     << "&#8364;&#8230;";
    QTest::addRow("xml five pass") << "&amp;&lt;&gt;&quot;&apos;"
                                   << "&amp;&lt;&gt;&quot;&apos;";
    // Only the exact lower-case XML names pass, so "&AMP;" is treated as unknown and only its
    // ampersand is escaped.
    QTest::addRow("upper-case AMP escaped") << "&AMP;"
                                            << "&amp;AMP;";
    QTest::addRow("html name not in table") << "&hearts;"
                                            << "&amp;hearts;";
    QTest::addRow("greek capital not in table") << "&Alpha;&Pi;"
                                                << "&amp;Alpha;&amp;Pi;";
    QTest::addRow("bare ampersand") << "AT & T"
                                    << "AT &amp; T";
    // The name scan hits the end of the string without a semicolon, so the ampersand is escaped.
    QTest::addRow("name runs to the end") << "AT&T"
                                          << "AT&amp;T";
    QTest::addRow("ampersand last") << "x&"
                                    << "x&amp;";
    QTest::addRow("name without semicolon") << "&nbsp x"
                                            << "&amp;nbsp x";
    QTest::addRow("empty name") << "&;"
                                << "&amp;;";
    // Both rows come out escaped; together they pin behaviour on each side of the 32-letter length
    // the row names refer to.
    QTest::addRow("32 letters looked up") << "&" + QString(32, 'a') + ";"
                                          << "&amp;" + QString(32, 'a') + ";";
    QTest::addRow("33 letters not a name") << "&" + QString(33, 'a') + ";"
                                           << "&amp;" + QString(33, 'a') + ";";
    QTest::addRow("non-ascii name escaped") << "&caf\u00e9;"
                                            << "&amp;caf\u00e9;";
    // Each ampersand is judged separately, so bare ones around a valid name are escaped while the
    // name is still converted.
    QTest::addRow("several in a row") << "&&nbsp;&"
                                      << "&amp;&#160;&amp;";
    QTest::addRow("no ampersand") << "plain <b>text</b>"
                                  << "plain <b>text</b>";
    QTest::addRow("empty") << ""
                           << "";

    // "&#" passes only as a well-formed reference to a character XML allows.
    QTest::addRow("decimal") << "&#160;"
                             << "&#160;";
    QTest::addRow("hex") << "&#x2014;&#xABcd;"
                         << "&#x2014;&#xABcd;";
    // Leading zeros are accepted and kept as written; 00065 still denotes 65.
    QTest::addRow("leading zeros") << "&#00065;"
                                   << "&#00065;";
    QTest::addRow("astral") << "&#x1F600;"
                            << "&#x1F600;";
    QTest::addRow("tab allowed") << "&#9;"
                                 << "&#9;";
    QTest::addRow("stray hash") << "&# x"
                                << "&amp;# x";
    QTest::addRow("no digits") << "&#;&#x;"
                               << "&amp;#;&amp;#x;";
    QTest::addRow("unterminated") << "&#123 and more"
                                  << "&amp;#123 and more";
    QTest::addRow("at the end") << "&#12"
                                << "&amp;#12";
    // Only a lower-case x introduces a hex reference.
    QTest::addRow("upper-case X") << "&#X41;"
                                  << "&amp;#X41;";
    QTest::addRow("letters in decimal") << "&#12a;"
                                        << "&amp;#12a;";
    // These rows name code points outside XML 1.0's Char range (#x9, #xA, #xD, #x20-#xD7FF,
    // #xE000-#xFFFD, #x10000-#x10FFFF), so even a well-formed reference is escaped.
    QTest::addRow("nul not allowed") << "&#0;"
                                     << "&amp;#0;";
    QTest::addRow("control not allowed") << "&#x1F;"
                                         << "&amp;#x1F;";
    QTest::addRow("surrogate not allowed") << "&#xD800;"
                                           << "&amp;#xD800;";
    QTest::addRow("fffe not allowed") << "&#xFFFE;"
                                      << "&amp;#xFFFE;";
    QTest::addRow("past unicode") << "&#x110000;"
                                  << "&amp;#x110000;";
    // A value too large for any integer type must be rejected rather than wrap into an allowed
    // code point.
    QTest::addRow("huge decimal") << "&#99999999999999999999999;"
                                  << "&amp;#99999999999999999999999;";
    // After the stray "&#" is rejected, scanning resumes at the next character, so the following
    // "&#65;" is kept.
    QTest::addRow("stray hash then a good one") << "&#&#65;"
                                                << "&amp;#&#65;";
}

void TestHtmlEntities::toXmlSafe()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(HtmlEntities::toXmlSafe(input), expected);
}

void TestHtmlEntities::textWithoutAmpersandIsNotCopied()
{
    const QString text = QStringLiteral("a long chapter with no references at all");
    // Equal data pointers show the result shares the input's buffer, so input with no ampersand is
    // returned without a new copy.
    QCOMPARE(HtmlEntities::toXmlSafe(text).constData(), text.constData());
}

// Text without markup, however its ampersands are scattered, must come out as
// something an XML parser accepts, so one bad reference never costs a chapter.
void TestHtmlEntities::resultAlwaysParses()
{
    const QStringList pieces = {"&", "#", "x", "X", ";", "0", "9", "1F", "D800", "65", "amp",
        "nbsp", "AMP", "hearts", "a", " ", "\u00e9", "mdash"};
    // The fixed seed makes all 2000 rounds repeat exactly; a failure message carries the input and
    // output needed to reproduce it.
    QRandomGenerator rng(77);
    for (int round = 0; round < 2000; ++round) {
        QString text;
        // Between 1 and 23 pieces, since the upper bound is exclusive.
        const int count = rng.bounded(1, 24);
        for (int i = 0; i < count; ++i)
            text += pieces[rng.bounded(int(pieces.size()))];
        const QString safe = HtmlEntities::toXmlSafe(text);
        QDomDocument doc;
        QString error;
        // The wrapper gives the parser the single root element it needs; no piece contains a "<",
        // so only a bad reference can make parsing fail.
        QVERIFY2(doc.setContent(QStringLiteral("<r>") + safe + QStringLiteral("</r>"), &error),
            qPrintable(text + QStringLiteral(" -> ") + safe + QStringLiteral(": ") + error));
    }
}

// The tests need no application object or event loop, so the appless main is enough.
QTEST_APPLESS_MAIN(TestHtmlEntities)
#include "tst_htmlentities.moc"
