/*
 * Rewrites HTML text for an XML parser in one left-to-right pass over each "&". toXmlSafe copies
 * the text between ampersands unchanged. It keeps numeric references that numericReferenceLength
 * accepts and the five XML names as they are. Names found in the table that entityTable builds on
 * first use become decimal references, and every other "&" is escaped as "&amp;".
 */
#include "HtmlEntities.h"

#include <QHash>

#include <array>
#include <iterator>

namespace HtmlEntities {

namespace {

// The HTML 4 Latin-1 set: the name at index i stands for U+00A0 + i.
// clang-format off
constexpr std::array kLatin1 = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",
    "uml",    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",
    "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",  "para",   "middot",
    "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest",
    "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
    "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",
    "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",
    "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",
    "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
    "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};
// clang-format on
static_assert(kLatin1.size() == 96);

// Pairs a name with its code point for the entries outside the contiguous Latin-1 run.
struct NamedCodePoint
{
    const char *name;
    int codePoint;
};

// The HTML 4 special set (less the XML five) and the common part of the
// symbol set.
// clang-format off
constexpr NamedCodePoint kOthers[] = {
    {"OElig", 338},    {"oelig", 339},    {"Scaron", 352},   {"scaron", 353},   {"Yuml", 376},
    {"circ", 710},     {"tilde", 732},    {"ensp", 8194},    {"emsp", 8195},    {"thinsp", 8201},
    {"zwnj", 8204},    {"zwj", 8205},     {"lrm", 8206},     {"rlm", 8207},     {"ndash", 8211},
    {"mdash", 8212},   {"lsquo", 8216},   {"rsquo", 8217},   {"sbquo", 8218},   {"ldquo", 8220},
    {"rdquo", 8221},   {"bdquo", 8222},   {"dagger", 8224},  {"Dagger", 8225},  {"permil", 8240},
    {"lsaquo", 8249},  {"rsaquo", 8250},  {"euro", 8364},

    {"fnof", 402},     {"bull", 8226},    {"hellip", 8230},  {"prime", 8242},   {"Prime", 8243},
    {"oline", 8254},   {"trade", 8482},   {"larr", 8592},    {"uarr", 8593},    {"rarr", 8594},
    {"darr", 8595},    {"harr", 8596},    {"minus", 8722},   {"infin", 8734},   {"asymp", 8776},
    {"ne", 8800},      {"le", 8804},      {"ge", 8805},      {"alpha", 945},    {"beta", 946},
    {"gamma", 947},    {"delta", 948},    {"epsilon", 949},  {"theta", 952},    {"lambda", 955},
    {"mu", 956},       {"pi", 960},       {"sigma", 963},    {"tau", 964},      {"phi", 966},
    {"omega", 969},    {"Omega", 937},
};
// clang-format on
static_assert(std::size(kOthers) == 60);

// The scan in toXmlSafe stops one character past this, so "&" followed by 33 or more name
// characters is escaped without reading the rest of the run.
constexpr qsizetype kMaxNameLength = 32;

// Each Latin-1 name maps to 160 plus its index, so "nbsp" is 160 and "yuml", at index 95, is 255.
const QHash<QString, int> &entityTable()
{
    static const QHash<QString, int> kTable = [] {
        QHash<QString, int> table;
        table.reserve(int(kLatin1.size() + std::size(kOthers)));
        for (std::size_t i = 0; i < kLatin1.size(); ++i)
            table.insert(QString::fromLatin1(kLatin1[i]), 160 + int(i));
        for (const NamedCodePoint &entry : kOthers)
            table.insert(QString::fromLatin1(entry.name), entry.codePoint);
        return table;
    }();
    return kTable;
}

// XML itself defines these five, so they are copied verbatim; the table holds none of them.
bool isXmlName(const QString &name)
{
    return name == QLatin1String("amp") || name == QLatin1String("lt")
        || name == QLatin1String("gt") || name == QLatin1String("quot")
        || name == QLatin1String("apos");
}

// Below 128 only ASCII letters and digits count, so "-" or "_" ends a name; above that, any
// Unicode letter or digit does.
bool isNameChar(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 128)
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
    return c.isLetterOrNumber();
}

// The XML 1.0 Char production: a reference to NUL, a surrogate, U+FFFE, U+FFFF or anything past
// U+10FFFF is refused.
bool isXmlChar(qint64 cp)
{
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF)
        || (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Returns -1 for a non-digit. Only a lowercase "x" selects hex, so "&#X41;" reads no digits and is
// escaped.
int digitValue(QChar c, bool hex)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (hex && u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (hex && u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Length of the well-formed character reference at `amp` ("&#" digits ";" or
// "&#x" hex digits ";") naming a character XML allows, or 0. A stray "&#"
// would otherwise make the whole document fail to parse.
qsizetype numericReferenceLength(const QString &text, qsizetype amp)
{
    qsizetype pos = amp + 2;
    const bool hex = pos < text.size() && text.at(pos) == QLatin1Char('x');
    if (hex)
        ++pos;
    const qsizetype digitsStart = pos;
    qint64 value = 0;
    for (; pos < text.size(); ++pos) {
        const int digit = digitValue(text.at(pos), hex);
        if (digit < 0)
            break;
        // Past the Unicode range already: keep scanning, stay out of range.
        if (value <= 0x10FFFF)
            value = value * (hex ? 16 : 10) + digit;
    }
    // At least one digit and a ";" right after it are needed: "&#;" and a trailing "&#65" both
    // give 0.
    if (pos == digitsStart || pos >= text.size() || text.at(pos) != QLatin1Char(';'))
        return 0;
    // The length runs from "&" through ";", so "&#x41;" gives 6.
    return isXmlChar(value) ? pos + 1 - amp : 0;
}

} // namespace

QString toXmlSafe(const QString &text)
{
    // Text without "&" is returned without copying.
    if (text.isEmpty() || !text.contains(QLatin1Char('&')))
        return text;

    const QLatin1String escapedAmp("&amp;");
    QString out;
    // Each escaped "&" grows by four characters; the extra room covers a few of them before the
    // string reallocates.
    out.reserve(text.size() + 16);
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        // Copy the plain text up to the next "&" in one piece.
        qsizetype amp = text.indexOf(QLatin1Char('&'), i);
        if (amp < 0)
            amp = n;
        out += QStringView(text).sliced(i, amp - i);
        i = amp;
        if (i == n)
            break;
        // A lone "&" as the last character cannot start a reference.
        if (i + 1 == n) {
            out += escapedAmp;
            break;
        }
        if (text.at(i + 1) == QLatin1Char('#')) {
            const qsizetype length = numericReferenceLength(text, i);
            if (length > 0) {
                out += QStringView(text).mid(i, length);
                i += length;
            } else {
                out += escapedAmp;
                ++i;
            }
            continue;
        }
        qsizetype end = i + 1;
        while (end < n && end - (i + 1) < kMaxNameLength + 1 && isNameChar(text.at(end)))
            ++end;
        const qsizetype nameLength = end - (i + 1);
        // A name that runs to the end of the text has no ";". Only the "&" is escaped here, and
        // the name is copied as plain text on the next pass.
        if (end == n) {
            out += escapedAmp;
            ++i;
            continue;
        }
        // For example, in "AT&T rates" the name "T" is followed by a space. The "&" becomes
        // "&amp;", and "T rates" is copied on the next pass.
        if (nameLength == 0 || nameLength > kMaxNameLength || text.at(end) != QLatin1Char(';')) {
            out += escapedAmp;
            ++i;
            continue;
        }
        const QString name = text.mid(i + 1, nameLength);
        if (isXmlName(name)) {
            // Copies "&", the name and ";", which is nameLength + 2 characters.
            out += QStringView(text).mid(i, nameLength + 2);
        } else {
            const auto found = entityTable().constFind(name);
            if (found != entityTable().constEnd()) {
                // For example, "&mdash;" becomes "&#8212;".
                out += QLatin1String("&#") + QString::number(found.value()) + QLatin1Char(';');
            } else {
                // Unknown names, including case variants such as "&Nbsp;", become literal text
                // like "&amp;Nbsp;".
                out += escapedAmp;
                out += name;
                out += QLatin1Char(';');
            }
        }
        i = end + 1;
    }
    return out;
}

} // namespace HtmlEntities
