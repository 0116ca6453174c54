#pragma once

// The CSS subset books are styled with: style sheets of simple selectors
// (element names, classes, ids, descendant and child combinators),
// declaration lists with !important, and @font-face rules; value parsers for
// lengths, colours and border sides; selector matching on QDom elements and
// the cascade that orders an element's declarations. Everything else CSS has
// is skipped silently. Parsers never fail: what they cannot read they drop.

#include <QChar>
#include <QColor>
#include <QDomElement>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <optional>

namespace Css {

// The tests one compound selector makes on one element.
struct Compound
{
    QString element; // lower case; empty matches any element
    QString id; // case kept; empty means no test
    QStringList classes; // all required, case kept

    bool operator==(const Compound &) const = default;
};

struct Selector
{
    QList<Compound> compounds; // left to right, never empty once parsed
    QList<QChar> combinators; // ' ' (descendant) or '>' (child), one per gap
    int specificity = 0; // 100 per id, 10 per class, 1 per element name

    bool operator==(const Selector &) const = default;
};

struct Declaration
{
    QString property; // trimmed, lower case
    QString value; // trimmed, without the !important marker, case kept
    bool important = false;

    bool operator==(const Declaration &) const = default;
};

// One selector of a rule's selector group with the rule's declarations.
struct Rule
{
    Selector selector;
    QList<Declaration> declarations;
    int order = 0; // position in the sheet's rules; breaks specificity ties

    bool operator==(const Rule &) const = default;
};

struct FontFace
{
    QString family; // one pair of quotes removed
    QString src; // address inside the first url(...) of the src descriptors
    QString weight; // as written
    QString style; // as written

    bool operator==(const FontFace &) const = default;
};

// Rules bucketed by the id, class or element of their rightmost compound, so
// that the cascade only tests the rules that could match an element.
struct RuleIndex;

struct StyleSheet
{
    QList<Rule> rules; // source order
    QList<FontFace> fontFaces; // usable @font-face rules, source order

    // Built by parse and append; a sheet whose rules were changed by hand is
    // still cascaded correctly, only without the shortcut.
    std::shared_ptr<const RuleIndex> ruleIndex;

    static StyleSheet parse(const QString &text);

    // Adds other's rules after this sheet's (orders shifted by this sheet's
    // rule count), then other's font faces.
    void append(const StyleSheet &other);
};

// Declarations of a declaration block or a "style" attribute, in order.
QList<Declaration> parseDeclarations(QStringView text);

// Empty when the text is not a selector of the subset.
std::optional<Selector> parseSelector(QStringView text);

// Bases a length is resolved against, all in px.
struct LengthContext
{
    double em = 16.0; // em, ex, ch
    double rem = 16.0; // rem
    double percentBase = 600.0; // what 100% stands for
    double pxScale = 1.0; // px, unitless numbers and absolute units
};

struct BorderSide
{
    std::optional<double> width; // px; unset when the value gave none
    QColor color; // invalid when the value gave none
};

// The length in px, or nothing (keywords, calc, exponents, unknown units,
// numbers that are not finite).
std::optional<double> parseLength(QStringView value, const LengthContext &context);

// Invalid when the value names no colour. "#RGBA" and "#RRGGBBAA" carry the
// alpha last.
QColor parseColor(QStringView value);

BorderSide parseBorderSide(QStringView value, const LengthContext &context);

// The value cut at white space outside parentheses; empty items dropped.
QStringList splitValue(QStringView value);

// The value cut at commas, each item trimmed and unquoted; empty items dropped.
QStringList splitCommaList(QStringView value);

// Whether the selector matches the element within its ancestors.
bool matches(const Selector &selector, const QDomElement &element);

// The declarations that apply to the element, in the order to apply them:
// matching rules by specificity then order, the "style" attribute, then the
// !important ones of both in the same order.
QList<Declaration> cascade(const StyleSheet &sheet, const QDomElement &element);

} // namespace Css
