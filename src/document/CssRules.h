#pragma once

// The rules of a style sheet as the parser makes them: selectors of compound
// selectors joined by combinators, and the declarations they apply. Plain
// values, below both the parser (CssParser.h) and the index the cascade
// finds them through (CssRuleIndex.h).

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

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

} // namespace Css
