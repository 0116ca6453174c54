// Lengths, colours, border sides and value splitting.

#include "CssValues.h"

#include <QTest>

#include <cmath>

namespace {

// The context the length tables are read in: em 20, rem 16, 100% = 600.
Css::LengthContext context(double pxScale = 1.0)
{
    Css::LengthContext c;
    c.em = 20.0;
    c.rem = 16.0;
    c.percentBase = 600.0;
    // pxScale multiplies px, absolute units and unitless numbers, but not em, rem or percent, as
    // the scaled rows show.
    c.pxScale = pxScale;
    return c;
}

// "#rrggbb/alpha" or "invalid", comparable in a table.
QString describe(const QColor &color)
{
    if (!color.isValid())
        return QStringLiteral("invalid");
    // toRgb brings colours built from HSL or other specs into one form before name() and alpha()
    // are read.
    const QColor rgb = color.toRgb();
    // Alpha is printed on the 0 to 255 scale, so an alpha of 0.5 shows as 128.
    return rgb.name(QColor::HexRgb) + u'/' + QString::number(rgb.alpha());
}

} // namespace

class TestCssValues : public QObject
{
    Q_OBJECT

private slots:
    void parseLength_data();
    void parseLength();
    void parseColor_data();
    void parseColor();
    void parseBorderSide_data();
    void parseBorderSide();
    void splitValue_data();
    void splitValue();
    void splitCommaList_data();
    void splitCommaList();
};

void TestCssValues::parseLength_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<double>("pxScale");
    QTest::addColumn<double>("expected"); // NaN: no length

    const double none = qQNaN();
    QTest::addRow("unitless") << "12" << 1.0 << 12.0;
    // With this context, 1.5em is 1.5 × 20 = 30 and 2rem is 2 × 16 = 32. ex and ch are read as
    // half an em, so 2 × 10 = 20.
    QTest::addRow("em") << "1.5em" << 1.0 << 30.0;
    QTest::addRow("ex") << "2ex" << 1.0 << 20.0;
    QTest::addRow("ch") << "2ch" << 1.0 << 20.0;
    QTest::addRow("rem") << "2rem" << 1.0 << 32.0;
    QTest::addRow("percent") << "50%" << 1.0 << 300.0;
    // Absolute units go through 96px per inch: 12pt is 12 × 96 / 72 = 16, 1pc equals 12pt, and
    // 2.54cm or 25.4mm is one inch, 96.
    QTest::addRow("pt") << "12pt" << 1.0 << 16.0;
    QTest::addRow("pc") << "1pc" << 1.0 << 16.0;
    QTest::addRow("in") << "1in" << 1.0 << 96.0;
    QTest::addRow("cm") << "2.54cm" << 1.0 << 96.0;
    QTest::addRow("mm") << "25.4mm" << 1.0 << 96.0;
    QTest::addRow("negative") << "-2px" << 1.0 << -2.0;
    QTest::addRow("plus and leading dot") << "+.5em" << 1.0 << 10.0;
    QTest::addRow("trailing dot") << "5." << 1.0 << 5.0;
    QTest::addRow("upper case, spaces") << "  12PX \t" << 1.0 << 12.0;
    QTest::addRow("scaled px") << "3px" << 2.0 << 6.0;
    QTest::addRow("scaled in") << "1in" << 2.0 << 192.0;
    QTest::addRow("scaled unitless") << "4" << 2.0 << 8.0;
    QTest::addRow("em not scaled") << "1em" << 2.0 << 20.0;
    QTest::addRow("auto") << "auto" << 1.0 << none;
    // Exponents, unknown units, functions, a missing number and inner spaces all mean no length.
    QTest::addRow("exponent") << "1e3px" << 1.0 << none;
    QTest::addRow("unknown unit") << "1vw" << 1.0 << none;
    QTest::addRow("calc") << "calc(1px)" << 1.0 << none;
    QTest::addRow("empty") << "" << 1.0 << none;
    QTest::addRow("sign alone") << "-px" << 1.0 << none;
    QTest::addRow("dot alone") << ".px" << 1.0 << none;
    QTest::addRow("space inside") << "12 px" << 1.0 << none;
    QTest::addRow("two dots") << "1.2.3px" << 1.0 << none;
    QTest::addRow("inf") << "inf" << 1.0 << none;
    QTest::addRow("nan") << "nan" << 1.0 << none;
    // A number too large for a double is rejected, and so is one that overflows only once
    // multiplied by 96 for the unit.
    QTest::addRow("400 digits") << "1" + QString(400, u'0') + "px" << 1.0 << none;
    QTest::addRow("overflow through the unit") << "1" + QString(307, u'0') + "in" << 1.0 << none;
    // The number part may be up to 64 characters: "1.5" plus 61 zeros is accepted, one zero more
    // is not.
    QTest::addRow("number of 64 characters") << "1.5" + QString(61, u'0') + "em" << 1.0 << 30.0;
    QTest::addRow("number past 64 characters") << "1.5" + QString(62, u'0') + "em" << 1.0 << none;
    // The 64-character bound also rejects these 80000-digit numbers without converting them.
    QTest::addRow("80000 digits") << QString(80000, u'7') + "px" << 1.0 << none;
    QTest::addRow("80000 digits then junk") << QString(80000, u'7') + "!" << 1.0 << none;
    QTest::addRow("80000 fraction digits") << "0." + QString(80000, u'0') + "5px" << 1.0 << none;
}

void TestCssValues::parseLength()
{
    QFETCH(QString, value);
    QFETCH(double, pxScale);
    QFETCH(double, expected);
    const std::optional<double> length = Css::parseLength(value, context(pxScale));
    if (std::isnan(expected)) {
        // When a length comes back that should not, its value is printed.
        QVERIFY2(!length, qPrintable(QString::number(length.value_or(0))));
        return;
    }
    QVERIFY(length);
    // Values are compared within 1e-9, since unit conversions work in floating point.
    QVERIFY2(std::abs(*length - expected) < 1e-9, qPrintable(QString::number(*length)));
}

void TestCssValues::parseColor_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");

    QTest::addRow("short hex") << "#f00"
                               << "#ff0000/255";
    QTest::addRow("keyword") << "red"
                             << "#ff0000/255";
    QTest::addRow("keyword upper case") << " RED "
                                        << "#ff0000/255";
    QTest::addRow("long hex") << "#336699"
                              << "#336699/255";
    QTest::addRow("rgb commas") << "rgb(255, 0, 0)"
                                << "#ff0000/255";
    QTest::addRow("rgb percent") << "rgb(100%, 0%, 0%)"
                                 << "#ff0000/255";
    QTest::addRow("rgb spaces") << "rgb(255 0 0)"
                                << "#ff0000/255";
    // rgb() channels are clamped to 0 to 255, and percentages are taken of 255.
    QTest::addRow("rgb clamped") << "rgb(300, -5, 0)"
                                 << "#ff0000/255";
    // An alpha of 0.5 becomes 128 on the 0 to 255 scale, so 127.5 is rounded up.
    QTest::addRow("rgba") << "rgba(0, 0, 0, 0.5)"
                          << "#000000/128";
    QTest::addRow("slash alpha percent") << "rgb(0 0 0 / 50%)"
                                         << "#000000/128";
    QTest::addRow("rgba three parts opaque") << "rgba(0, 0, 0)"
                                             << "#000000/255";
    QTest::addRow("alpha clamped") << "rgba(0, 0, 0, 7)"
                                   << "#000000/255";
    // Fewer than three parts, a space before '(', an unclosed function or nested parentheses make
    // the colour invalid.
    QTest::addRow("two parts") << "rgb(0, 0)"
                               << "invalid";
    // A part that is not a number reads as 0 instead of failing the colour.
    QTest::addRow("non-number part reads 0") << "rgb(x, 255, 0)"
                                             << "#00ff00/255";
    QTest::addRow("space before parenthesis") << "rgb (0,0,0)"
                                              << "invalid";
    QTest::addRow("unclosed function") << "rgb(0,0,0"
                                       << "invalid";
    QTest::addRow("nested parenthesis") << "rgb((0),0,0)"
                                        << "invalid";
    QTest::addRow("hsl green") << "hsl(120, 100%, 50%)"
                               << "#00ff00/255";
    // Hue wraps around 360: -120 becomes 240 (blue) and 480 becomes 120 (green).
    QTest::addRow("hsl negative hue") << "hsl(-120, 100%, 50%)"
                                      << "#0000ff/255";
    QTest::addRow("hsl blue") << "hsl(240, 100%, 50%)"
                              << "#0000ff/255";
    QTest::addRow("hsl wraps") << "hsl(480, 100%, 50%)"
                               << "#00ff00/255";
    // "120deg" does not read as a number, so the hue is 0, red.
    QTest::addRow("hsl unit reads 0") << "hsl(120deg, 100%, 50%)"
                                      << "#ff0000/255";
    QTest::addRow("hsla alpha") << "hsla(0, 100%, 50%, 0)"
                                << "#ff0000/0";
    QTest::addRow("transparent") << "transparent"
                                 << "#000000/0";
    // currentColor and the global keywords give an invalid colour; this function does not resolve
    // them.
    QTest::addRow("currentColor") << "currentColor"
                                  << "invalid";
    QTest::addRow("inherit") << "inherit"
                             << "invalid";
    QTest::addRow("initial") << "initial"
                             << "invalid";
    QTest::addRow("unset") << "unset"
                           << "invalid";
    QTest::addRow("empty") << "  "
                           << "invalid";
    QTest::addRow("unknown word") << "reddish"
                                  << "invalid";
    QTest::addRow("five hex digits") << "#12345"
                                     << "invalid";
    QTest::addRow("bad hex") << "#ggg"
                             << "invalid";
    // Alpha comes last in CSS hex colours.
    QTest::addRow("rrggbbaa") << "#ff000080"
                              << "#ff0000/128";
    // In the four-digit form each digit is doubled: #0F08 becomes 00 ff 00 88, so alpha 0x88 is
    // 136.
    QTest::addRow("rgba short") << "#0F08"
                                << "#00ff00/136";
    QTest::addRow("bad rgba hex") << "#ff00008g"
                                  << "invalid";
    // What is not a finite number counts as 0.
    QTest::addRow("infinite component") << "rgb(1e999, 0, 0)"
                                        << "#000000/255";
    QTest::addRow("nan component") << "rgb(nan, 255, 0)"
                                   << "#00ff00/255";
    QTest::addRow("infinite hue") << "hsl(inf, 100%, 50%)"
                                  << "#ff0000/255";
    QTest::addRow("nan alpha") << "rgba(255, 0, 0, nan)"
                               << "#ff0000/0";
    // 400 nines overflow to infinity, which counts as 0, so the red channel is 0.
    QTest::addRow("huge percent") << "rgb(" + QString(400, u'9') + "%, 0, 0)"
                                  << "#000000/255";
}

void TestCssValues::parseColor()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QCOMPARE(describe(Css::parseColor(value)), expected);
}

void TestCssValues::parseBorderSide_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<double>("pxScale");
    QTest::addColumn<double>("width"); // NaN: unset
    QTest::addColumn<QString>("color");

    const double none = qQNaN();
    QTest::addRow("full") << "1px solid #333" << 1.0 << 1.0 << "#333333/255";
    // A style with no width means medium, 3px, scaled by pxScale: "dashed" at scale 2 gives 6.
    QTest::addRow("style alone") << "solid" << 1.0 << 3.0 << "invalid";
    QTest::addRow("style alone scaled") << "dashed" << 2.0 << 6.0 << "invalid";
    // none and hidden give width 0 whether or not solid comes before or after them; a later
    // explicit width still wins.
    QTest::addRow("none") << "none" << 1.0 << 0.0 << "invalid";
    QTest::addRow("solid none") << "solid none" << 1.0 << 0.0 << "invalid";
    QTest::addRow("none solid") << "none solid" << 1.0 << 0.0 << "invalid";
    QTest::addRow("hidden") << "hidden" << 1.0 << 0.0 << "invalid";
    QTest::addRow("later width wins") << "none 2px" << 1.0 << 2.0 << "invalid";
    // thin is 1px, medium 3px and thick 5px, so THICK at scale 2 gives 10.
    QTest::addRow("keyword widths") << "thin dotted red" << 1.0 << 1.0 << "#ff0000/255";
    QTest::addRow("medium") << "medium" << 1.0 << 3.0 << "invalid";
    QTest::addRow("thick scaled") << "THICK" << 2.0 << 10.0 << "invalid";
    // A colour alone leaves the width unset rather than defaulting it; when colours repeat, the
    // last one wins.
    QTest::addRow("colour alone") << "red" << 1.0 << none << "#ff0000/255";
    QTest::addRow("later colour wins") << "red blue" << 1.0 << none << "#0000ff/255";
    QTest::addRow("function colour") << "rgb(0, 0, 255) 2px" << 1.0 << 2.0 << "#0000ff/255";
    QTest::addRow("nothing usable") << "auto" << 1.0 << none << "invalid";
    QTest::addRow("empty") << "" << 1.0 << none << "invalid";
}

void TestCssValues::parseBorderSide()
{
    QFETCH(QString, value);
    QFETCH(double, pxScale);
    QFETCH(double, width);
    QFETCH(QString, color);
    const Css::BorderSide side = Css::parseBorderSide(value, context(pxScale));
    // The width must be present exactly when the table gives a number; NaN in the table means
    // unset.
    QCOMPARE(side.width.has_value(), !std::isnan(width));
    if (side.width)
        QCOMPARE(*side.width, width);
    QCOMPARE(describe(side.color), color);
}

void TestCssValues::splitValue_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("items");

    QTest::addRow("spaces") << "  1px  2px\t3px " << QStringList {"1px", "2px", "3px"};
    QTest::addRow("function kept whole")
        << "rgb(0, 0, 0) 1px" << QStringList {"rgb(0, 0, 0)", "1px"};
    // Items split on whitespace outside parentheses. A stray ')' does not open a group, an
    // unclosed '(' keeps the rest together, and quotes give no protection.
    QTest::addRow("stray close parenthesis") << "a) b (c d)" << QStringList {"a)", "b", "(c d)"};
    QTest::addRow("unclosed parenthesis") << "a (b c" << QStringList {"a", "(b c"};
    QTest::addRow("quotes not considered") << "'a b'" << QStringList {"'a", "b'"};
    QTest::addRow("empty") << "" << QStringList {};
}

void TestCssValues::splitValue()
{
    QFETCH(QString, value);
    QFETCH(QStringList, items);
    QCOMPARE(Css::splitValue(value), items);
}

void TestCssValues::splitCommaList_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("items");

    QTest::addRow("font list") << "Georgia, 'Times New Roman', serif"
                               << QStringList {"Georgia", "Times New Roman", "serif"};
    // Items are trimmed and lose a matching pair of quotes, but spaces inside the quotes stay.
    QTest::addRow("double quotes, inner spaces kept")
        << "\" My Font \" , x" << QStringList {" My Font ", "x"};
    // Mismatched or lone quotes are kept as written, items left empty after unquoting are dropped,
    // and commas split even inside quotes.
    QTest::addRow("mismatched quotes kept") << "'a\", b" << QStringList {"'a\"", "b"};
    QTest::addRow("lone quote kept") << "'" << QStringList {"'"};
    QTest::addRow("empty quotes dropped") << "'', a" << QStringList {"a"};
    QTest::addRow("only commas") << " , ,, " << QStringList {};
    QTest::addRow("comma inside quotes splits") << "'a,b'" << QStringList {"'a", "b'"};
}

void TestCssValues::splitCommaList()
{
    QFETCH(QString, value);
    QFETCH(QStringList, items);
    QCOMPARE(Css::splitCommaList(value), items);
}

QTEST_APPLESS_MAIN(TestCssValues)
#include "tst_cssvalues.moc"
