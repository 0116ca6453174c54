#pragma once

// The CSS subset books are styled with, parsed: style sheets of simple
// selectors (element names, classes, ids, descendant and child combinators),
// declaration lists with !important, and @font-face rules. Everything else
// CSS has is skipped silently; the parser never fails: what it cannot read it
// drops. Property values stay text here (CssValues.h reads them), and
// CssCascade.h matches the rules against elements.

#include "CssRules.h"
#include "StopFlag.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>

namespace Css {

// Bounds that only hostile sheets reach. Real sheets hold at most a few
// thousand rules in a few hundred kilobytes, with selectors of a handful of
// compounds and blocks of a few dozen declarations. What passes a bound is
// dropped like anything else the subset cannot read, and the book keeps the
// rest of its styles.
// A sheet longer than this (in UTF-8 bytes when read, characters when
// parsed) is skipped whole.
inline constexpr qsizetype kMaxSheetLength = qsizetype(4) * 1024 * 1024;
// Rules of one sheet, appended sheets included; the later ones are dropped.
inline constexpr int kMaxRules = 65536;
// Compounds in one selector, and classes and ids in one compound; a
// selector with more is not one of the subset.
inline constexpr int kMaxCompounds = 32;
inline constexpr int kMaxSimpleSelectors = 32;
// Declarations in one block, a rule's or a "style" attribute's, a copy
// right after its like not counted; a block with more gives none, and its
// rule is dropped. No book writes that many: a block of millions would cost
// its parse, and each element it styles, far more than its text.
inline constexpr int kMaxDeclarations = 256;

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

    // Empty when the text is longer than kMaxSheetLength. A set stop flag
    // ends the parse at the next rule, with what was parsed so far.
    static StyleSheet parse(const QString &text, const StopFlag &stop = {});

    // Adds other's rules after this sheet's (orders shifted by this sheet's
    // rule count) while there is room for them, then other's font faces.
    void append(const StyleSheet &other);
};

// The sheets one document is styled with, in cascade order (linked sheets
// in link order, then inline ones). The sheets are shared with the other
// documents of the book, never copied into each: the cascade orders their
// rules as one sheet appended from them in this order would, kMaxRules
// included.
class SheetList
{
public:
    SheetList() = default;
    explicit SheetList(const StyleSheet &sheet) { append(sheet); }

    // Shares the sheet; its rules past kMaxRules in all are left out.
    void append(const StyleSheet &sheet);

    const QList<StyleSheet> &sheets() const { return m_sheets; }
    // The rules the cascade takes from sheet i: the first ones, up to this.
    qsizetype rulesTaken(qsizetype i) const { return m_taken.at(i); }
    // The number the first rule of sheet i takes in the merged order.
    qsizetype firstOrder(qsizetype i) const { return m_first.at(i); }
    qsizetype ruleCount() const { return m_ruleCount; }
    // Every sheet's font faces, in order.
    QList<FontFace> fontFaces() const;

private:
    QList<StyleSheet> m_sheets;
    QList<qsizetype> m_taken;
    QList<qsizetype> m_first;
    qsizetype m_ruleCount = 0;
};

// Declarations of a declaration block or a "style" attribute, in order, a
// copy right after its like left out; none past kMaxDeclarations.
QList<Declaration> parseDeclarations(QStringView text);

// Empty when the text is not a selector of the subset.
std::optional<Selector> parseSelector(QStringView text);

} // namespace Css
