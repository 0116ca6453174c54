/*
 * Turns style-sheet text into a StyleSheet of rules, font faces and a rule index. parse removes
 * comments, then walks the text a statement at a time: it finds each "{" and its matching "}",
 * skips at-rules ended by ";", and sends each block to addStyleRule or readFontFace. addStyleRule
 * parses the declarations once with parseDeclarations (built on readDeclarations and
 * importantMarker). It then reads each comma-separated selector with parseSelector, which builds
 * compounds with parseCompound. ForwardFinder keeps the repeated "next {" and "next ;" searches
 * linear. StyleSheet::append and SheetList::append merge sheets under the shared kMaxRules bound.
 */
#include "CssParser.h"

#include "CssRuleIndex.h"
#include "CssText.h"

#include <algorithm>

// Book style sheets are untrusted text, so every scan here is a hand-written
// single pass: no backtracking pattern, and no search that restarts from
// every position of a long run without the thing it looks for.

namespace Css {
namespace {

using namespace Css::Text;

// Finds the next position at or after a moving start where one of a few
// characters occurs. Starts only move forward, so remembering the last answer
// keeps a whole walk linear even when the characters are rare.
class ForwardFinder
{
public:
    ForwardFinder(QStringView text, QStringView chars) : m_text(text), m_chars(chars) { }

    // Answers from the last scan when it still holds for this start, and scans afresh otherwise; a
    // fresh scan records its start and answer.
    qsizetype next(qsizetype from)
    {
        // The last scan found nothing from m_from onward, so nothing lies at or after any later
        // start either.
        if (m_found == -1 && m_from >= 0 && m_from <= from)
            return -1;
        // The earliest hit at or after m_from lies at or after from, so it is also the earliest
        // hit from there.
        if (m_found >= from && m_from <= from)
            return m_found;
        m_from = from;
        m_found = -1;
        for (qsizetype i = from; i < m_text.size(); ++i) {
            if (m_chars.contains(m_text[i])) {
                m_found = i;
                break;
            }
        }
        return m_found;
    }

private:
    QStringView m_text;
    QStringView m_chars;
    // Start and answer of the last scan that ran; m_from stays -1 until the first scan, and
    // m_found is -1 when that scan found nothing.
    qsizetype m_from = -1;
    qsizetype m_found = -1;
};

QString removeComments(const QString &text)
{
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype open = text.indexOf(u"/*", pos);
        if (open < 0) {
            out += QStringView(text).mid(pos);
            break;
        }
        out += QStringView(text).mid(pos, open - pos);
        const qsizetype close = text.indexOf(u"*/", open + 2);
        if (close < 0)
            break;
        pos = close + 2;
    }
    return out;
}

// The "}" that closes the block opened at `open`, or -1. Quoted strings are
// skipped; there are no escapes.
qsizetype closingBrace(QStringView text, qsizetype open)
{
    // Called with open at a "{", so its first character makes depth 1; nested blocks are counted,
    // so an @media block ends at its own "}". An unclosed quote also gives -1.
    int depth = 0;
    for (qsizetype i = open; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'"' || c == u'\'') {
            const qsizetype end = text.indexOf(c, i + 1);
            if (end < 0)
                return -1;
            i = end;
        } else if (c == u'{') {
            ++depth;
        } else if (c == u'}') {
            if (--depth == 0)
                return i;
        }
    }
    return -1;
}

// Scans the url(...) forms of a value the way the pattern
// url\(\s*(['"]?)([^'")]+)\1\s*\) would find its first match, in one pass.
QString firstUrl(QStringView value)
{
    // The stop scan's starts only grow: each url( found lies after the last one, and each try asks
    // from a point past it, so one finder serves every try.
    ForwardFinder stops(value, u"'\")");
    qsizetype from = 0;
    while (true) {
        const qsizetype at = value.indexOf(u"url(", from);
        if (at < 0)
            return {};
        from = at + 1;
        const qsizetype start = at + 4;
        qsizetype p = start;
        while (p < value.size() && isAsciiSpace(value[p]))
            ++p;
        // Only spaces follow, so no ")" can close this url( or any later one.
        if (p >= value.size())
            return {};
        const QChar first = value[p];
        if (first == u'"' || first == u'\'') {
            const qsizetype end = stops.next(p + 1);
            // An empty quoted address, no stop at all, or a stop other than the same quote fails
            // this url(; reading it unquoted cannot succeed either, because the quote would stop
            // the address at once.
            if (end <= p + 1 || value[end] != first)
                continue;
            qsizetype q = end + 1;
            while (q < value.size() && isAsciiSpace(value[q]))
                ++q;
            // Example: url( "a.ttf" ) gives a.ttf, while url("a.ttf"x) fails and the search moves
            // on to the next url(.
            if (q < value.size() && value[q] == u')')
                return value.mid(p + 1, end - p - 1).trimmed().toString();
            continue;
        }
        // Unquoted: the address runs to the first quote or ")"; only a ")"
        // closes it, and the spaces before it may form the address.
        const qsizetype end = stops.next(start);
        // Example: url( a b ) gives "a b" after trimming, while url(a"b) fails because the quote
        // is the first stop.
        if (end > start && value[end] == u')')
            return value.mid(start, end - start).trimmed().toString();
    }
}

// Where a trailing "!important" (any case, spaces allowed) starts, or -1.
qsizetype importantMarker(QStringView value)
{
    static constexpr QStringView kWord = u"important";
    // Example: in "red ! IMPORTANT  " the end stops at 15 and the word starts at 6; bang walks
    // back over the space to the "!" at 4, and the caller keeps "red".
    qsizetype end = value.size();
    while (end > 0 && isAsciiSpace(value[end - 1]))
        --end;
    if (end < kWord.size())
        return -1;
    const qsizetype wordStart = end - kWord.size();
    if (value.mid(wordStart, kWord.size()).compare(kWord, Qt::CaseInsensitive) != 0)
        return -1;
    qsizetype bang = wordStart;
    while (bang > 0 && isAsciiSpace(value[bang - 1]))
        --bang;
    if (bang == 0 || value[bang - 1] != u'!')
        return -1;
    return bang - 1;
}

FontFace readFontFace(QStringView body)
{
    FontFace face;
    // Later font-family, font-weight and font-style declarations replace earlier ones. src is
    // taken from the first src whose value yields a url(...) address, because an empty result
    // leaves the next src a chance.
    for (const Declaration &d : parseDeclarations(body)) {
        if (d.property == u"font-family")
            face.family = unquote(d.value);
        else if (d.property == u"src" && face.src.isEmpty())
            face.src = firstUrl(d.value);
        else if (d.property == u"font-weight")
            face.weight = d.value;
        else if (d.property == u"font-style")
            face.style = d.value;
    }
    return face;
}

// Calls add with each declaration of a block or attribute, in order, until
// it returns false.
template <typename Add> void readDeclarations(QStringView text, Add add)
{
    // Returns true to go on. A piece with no colon, with a colon first, or with nothing left after
    // its !important marker is skipped without ending the walk.
    auto addPiece = [&add](QStringView piece) {
        piece = piece.trimmed();
        const qsizetype colon = piece.indexOf(u':');
        if (colon <= 0)
            return true;
        Declaration d;
        d.property = piece.left(colon).trimmed().toString().toLower();
        QStringView value = piece.mid(colon + 1).trimmed();
        const qsizetype marker = importantMarker(value);
        if (marker >= 0) {
            d.important = true;
            value = value.left(marker).trimmed();
        }
        d.value = value.toString();
        if (d.property.isEmpty() || d.value.isEmpty())
            return true;
        return add(std::move(d));
    };

    qsizetype start = 0;
    int depth = 0;
    // Quoted strings are skipped whole, so a ";" inside them does not split, and a ";" inside
    // parentheses, as in url(a;b), is ignored; a stray ")" cannot push depth below zero.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'"' || c == u'\'') {
            const qsizetype end = text.indexOf(c, i + 1);
            // An unclosed quote ends the scan; the text after the last ";" then becomes the final
            // piece, quote included.
            if (end < 0)
                break;
            i = end;
        } else if (c == u'(') {
            ++depth;
        } else if (c == u')') {
            depth = std::max(0, depth - 1);
        } else if (c == u';' && depth == 0) {
            // When add returns false the walk ends here, and the piece after this ";" is never
            // read.
            if (!addPiece(text.mid(start, i - start)))
                return;
            start = i + 1;
        }
    }
    // The piece after the last ";", or the whole text when there is none; its result is ignored
    // because nothing follows it.
    addPiece(text.mid(start));
}

void addStyleRule(StyleSheet &sheet, QStringView selectorText, QStringView body)
{
    // A full sheet takes nothing more. The block is parsed once below, and each selector of the
    // group gets a copy of the same list.
    if (sheet.rules.size() >= kMaxRules)
        return;
    const QList<Declaration> declarations = parseDeclarations(body);
    // A block with no readable declarations, or one cleared for passing kMaxDeclarations, adds no
    // rule for any of its selectors.
    if (declarations.isEmpty())
        return;
    // The group is read a selector at a time: a group of a million selectors
    // stops where the sheet is full.
    qsizetype start = 0;
    // start passes size only after the last piece. So "p," reads an empty last piece that
    // parseSelector rejects, and an empty group reads one empty piece and stops.
    while (start <= selectorText.size() && sheet.rules.size() < kMaxRules) {
        qsizetype end = selectorText.indexOf(u',', start);
        if (end < 0)
            end = selectorText.size();
        std::optional<Selector> selector = parseSelector(selectorText.mid(start, end - start));
        start = end + 1;
        if (!selector)
            continue;
        Rule rule;
        rule.selector = std::move(*selector);
        rule.declarations = declarations;
        // Selectors split from one group get consecutive orders, each equal to the rule's position
        // in sheet.rules.
        rule.order = int(sheet.rules.size());
        sheet.rules.append(std::move(rule));
    }
}

bool isNameChar(QChar c)
{
    // "*" for the universal selector and "|" for a namespace prefix join the characters of an
    // element name.
    return isAsciiLetter(c) || isAsciiDigit(c) || c == u'*' || c == u'-' || c == u'_' || c == u'|'
        || isHighLetterOrNumber(c);
}

bool isIdentChar(QChar c)
{
    return isAsciiLetter(c) || isAsciiDigit(c) || c == u'-' || c == u'_' || isHighLetterOrNumber(c);
}

std::optional<Compound> parseCompound(QStringView part)
{
    Compound compound;
    qsizetype pos = 0;
    while (pos < part.size() && isNameChar(part[pos]))
        ++pos;
    // Example: "SVG|Rect.a" gives the name "rect"; "*" and "*|*" leave element empty, which
    // matches any element.
    QString name = part.left(pos).toString().toLower();
    const qsizetype bar = name.indexOf(u'|');
    if (bar >= 0)
        name = name.mid(bar + 1);
    if (name != u"*")
        compound.element = name;

    int tests = 0;
    // After the name only #id and .class tests may follow, and any other character rejects the
    // compound. Example: "p.note#x" gives element p, class note and id x; a second #id replaces
    // the first.
    while (pos < part.size()) {
        const QChar marker = part[pos];
        if (marker != u'#' && marker != u'.')
            return std::nullopt;
        const qsizetype start = ++pos;
        while (pos < part.size() && isIdentChar(part[pos]))
            ++pos;
        if (pos == start)
            return std::nullopt;
        // More than kMaxSimpleSelectors ids and classes together make the compound fall outside
        // the subset.
        if (++tests > kMaxSimpleSelectors)
            return std::nullopt;
        const QString ident = part.mid(start, pos - start).toString();
        if (marker == u'#')
            compound.id = ident;
        else
            compound.classes.append(ident);
    }
    return compound;
}

int specificityOf(const Compound &c)
{
    // The id adds 100 at most once, because a compound keeps only one id. Example: "div.a.b"
    // scores 10 * 2 + 1 = 21.
    return (c.id.isEmpty() ? 0 : 100) + 10 * int(c.classes.size()) + (c.element.isEmpty() ? 0 : 1);
}

} // namespace

StyleSheet StyleSheet::parse(const QString &source, const StopFlag &stop)
{
    StyleSheet sheet;
    // The bound is checked on the source before comments are removed; a sheet this long is
    // returned with no rules and no rule index built.
    if (source.size() > kMaxSheetLength)
        return sheet;
    const QString cleaned = removeComments(source);
    const QStringView text(cleaned);
    // Both finders are asked only from pos, which only grows, so each one scans the text once over
    // the whole parse.
    ForwardFinder braces(text, u"{");
    ForwardFinder semicolons(text, u";");

    qsizetype pos = 0;
    while (true) {
        // isSpace here is Unicode white space, unlike the ASCII-only class used inside selectors
        // and values.
        while (pos < text.size() && text[pos].isSpace())
            ++pos;
        if (pos >= text.size())
            break;
        // Checked once per statement, so a stop keeps every rule parsed so far and still builds
        // their index.
        if (stop.isSet())
            break;

        const qsizetype open = braces.next(pos);
        const bool atRule = text[pos] == u'@';
        if (atRule) {
            // A ";" before any "{" ends a statement such as @import.
            const qsizetype semicolon = semicolons.next(pos);
            // Example: "@import "a.css"; p {}" skips past the ";", while "@media print { p {} }"
            // has its "{" first and goes on to read a block.
            if (semicolon >= 0 && (open < 0 || semicolon < open)) {
                pos = semicolon + 1;
                continue;
            }
        }
        // A statement with no "{" after it, or a block that is never closed, ends the parse; rules
        // read before it are kept.
        if (open < 0)
            break;
        const qsizetype close = closingBrace(text, open);
        if (close < 0)
            break;
        const QStringView prelude = text.mid(pos, open - pos);
        const QStringView body = text.mid(open + 1, close - open - 1);
        // Other at-rules, such as @media and @page, are skipped whole, nested blocks included.
        if (!atRule) {
            addStyleRule(sheet, prelude, body);
        } else if (prelude.mid(1).trimmed().toString().toLower() == u"font-face") {
            FontFace face = readFontFace(body);
            // A face with no family or no src address is dropped.
            if (!face.family.isEmpty() && !face.src.isEmpty())
                sheet.fontFaces.append(std::move(face));
        }
        pos = close + 1;
    }
    sheet.ruleIndex = buildRuleIndex(sheet.rules);
    return sheet;
}

void StyleSheet::append(const StyleSheet &other)
{
    // Orders of other's rules rise by this sheet's count, so orders that matched positions in both
    // sheets still match positions in the merged list.
    const int shift = int(rules.size());
    // Room never goes below zero, so a sheet already at kMaxRules takes none of other's rules.
    const qsizetype room = std::max<qsizetype>(0, kMaxRules - rules.size());
    const qsizetype taken = std::min(room, other.rules.size());
    rules.reserve(rules.size() + taken);
    for (Rule rule : other.rules.first(taken)) {
        rule.order += shift;
        rules.append(std::move(rule));
    }
    // Font faces are not bounded by kMaxRules: all of other's faces are added even when none of
    // its rules fit.
    fontFaces.append(other.fontFaces);
    // The index is rebuilt over the whole list, because the list it shared has changed.
    ruleIndex = buildRuleIndex(rules);
}

void SheetList::append(const StyleSheet &sheet)
{
    // m_ruleCount never passes kMaxRules, so taken is never negative. Example: with 60000 counted,
    // a sheet of 10000 contributes its first 5536 rules from order 60000; any later sheet
    // contributes 0 but is still listed, so its font faces still count.
    const qsizetype taken = std::min<qsizetype>(sheet.rules.size(), kMaxRules - m_ruleCount);
    m_sheets.append(sheet);
    m_taken.append(taken);
    m_first.append(m_ruleCount);
    m_ruleCount += taken;
}

QList<FontFace> SheetList::fontFaces() const
{
    QList<FontFace> faces;
    for (const StyleSheet &sheet : m_sheets)
        faces.append(sheet.fontFaces);
    return faces;
}

QList<Declaration> parseDeclarations(QStringView text)
{
    QList<Declaration> declarations;
    bool tooMany = false;
    readDeclarations(text, [&](Declaration &&d) {
        // Applied again at once, a declaration changes nothing, but for a
        // font size, which each copy scales again.
        if (!declarations.isEmpty() && declarations.constLast() == d && d.property != u"font-size")
            return true;
        // Becomes true only when one more declaration arrives with kMaxDeclarations already kept.
        // That stops the walk and clears the block, while exactly kMaxDeclarations are kept. A
        // skipped adjacent copy never reaches this test.
        tooMany = declarations.size() == kMaxDeclarations;
        if (!tooMany)
            declarations.append(std::move(d));
        return !tooMany;
    });
    if (tooMany)
        declarations.clear();
    return declarations;
}

std::optional<Selector> parseSelector(QStringView text)
{
    const QString trimmed = text.trimmed().toString();
    if (trimmed.isEmpty())
        return std::nullopt;
    // Pseudo-classes, attribute tests and sibling combinators are outside the subset; any of them
    // rejects the whole selector, wherever it appears.
    for (QChar c : trimmed) {
        if (c == u':' || c == u'[' || c == u'+' || c == u'~')
            return std::nullopt;
    }

    Selector selector;
    // The combinator joining the next compound to the previous one. White space between compounds
    // gives a descendant and a ">" replaces it; it resets after each compound.
    QChar pending = u' ';
    qsizetype pos = 0;
    const qsizetype size = trimmed.size();
    while (pos < size) {
        if (isAsciiSpace(trimmed[pos])) {
            ++pos;
            continue;
        }
        if (trimmed[pos] == u'>') {
            // A leading ">" has no compound on its left.
            if (selector.compounds.isEmpty())
                return std::nullopt;
            pending = u'>';
            ++pos;
            continue;
        }
        // A compound beyond kMaxCompounds rejects the selector before it is parsed.
        if (selector.compounds.size() == kMaxCompounds)
            return std::nullopt;
        const qsizetype start = pos;
        // A compound ends at a space or a ">", so "div>p" splits into div, ">" and p.
        while (pos < size && !isAsciiSpace(trimmed[pos]) && trimmed[pos] != u'>')
            ++pos;
        std::optional<Compound> compound
            = parseCompound(QStringView(trimmed).mid(start, pos - start));
        if (!compound)
            return std::nullopt;
        if (!selector.compounds.isEmpty())
            selector.combinators.append(pending);
        selector.specificity += specificityOf(*compound);
        selector.compounds.append(std::move(*compound));
        pending = u' ';
    }
    // A trailing ">" has no right side. Example: "ul > li a" gives compounds ul, li and a,
    // combinators ">" and " ", and specificity 3.
    if (selector.compounds.isEmpty() || pending == u'>')
        return std::nullopt;
    return selector;
}

} // namespace Css
