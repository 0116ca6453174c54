#include "MarkupTrim.h"

#include "MarkupScan.h"
#include "XmlLimits.h"

#include <QLatin1StringView>
#include <QVarLengthArray>

#include <algorithm>
#include <string_view>

namespace MarkupTrim {
namespace {

bool isXmlSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Names outside ASCII are left to the parse.
bool isNameStart(QChar c)
{
    return isAsciiLetter(c) || c == u'_' || c == u':';
}

bool isNameChar(QChar c)
{
    return isNameStart(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
}

bool isXmlCharacter(uint code)
{
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF)
        || (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// Whether text[at], an "&", starts a reference the parse takes without a
// document type: a predefined entity or a character; at is moved to its ";".
bool isPlainReference(QStringView text, qsizetype &at)
{
    const qsizetype end = text.indexOf(u';', at + 1);
    if (end < 0 || end - at > 10)
        return false;
    const QStringView name = text.sliced(at + 1, end - at - 1);
    at = end;
    for (const char *entity : {"amp", "lt", "gt", "quot", "apos"}) {
        if (name == QLatin1StringView(entity))
            return true;
    }
    if (name.size() < 2 || name[0] != u'#')
        return false;
    const bool hex = name[1] == u'x';
    const QStringView digits = name.sliced(hex ? 2 : 1);
    bool ok = !digits.isEmpty();
    for (const QChar d : digits) {
        ok = ok
            && ((d >= u'0' && d <= u'9')
                || (hex && ((d >= u'a' && d <= u'f') || (d >= u'A' && d <= u'F'))));
    }
    return ok && isXmlCharacter(digits.toUInt(&ok, hex ? 16 : 10)) && ok;
}

// Whether every character of the text is one XML allows; in a value, "<"
// is refused and each "&" must start a plain reference.
bool isPlainText(QStringView text, bool value)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate() || !isXmlCharacter(c.unicode())) {
            return false;
        } else if (value && c == u'<') {
            return false;
        } else if (value && c == u'&' && !isPlainReference(text, i)) {
            return false;
        }
    }
    return true;
}

// Whether `name` is the lower-case ASCII `word` in any case, as Qt folds
// case. The open asks this of every attribute of a book, millions in a
// hostile one: ASCII is compared here, and only other letters (a long s
// folds to "s") go to Qt.
bool equalsIgnoringCase(QStringView name, std::string_view word)
{
    if (name.size() != qsizetype(word.size()))
        return false; // folding keeps the length
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c >= 0x80) {
            return name.compare(
                       QLatin1StringView(word.data(), qsizetype(word.size())), Qt::CaseInsensitive)
                == 0;
        }
        if ((c >= u'A' && c <= u'Z' ? char16_t(c | 0x20) : c) != char16_t(word[i]))
            return false;
    }
    return true;
}

struct Attribute
{
    qsizetype from = 0; // its name
    qsizetype to = 0; // past its closing quote
    QStringView name;
    bool read = false;
};

} // namespace

bool isRead(QStringView name)
{
    const qsizetype colon = name.indexOf(u':');
    const QStringView prefix = colon < 0 ? QStringView() : name.first(colon);
    if (name == u"xmlns" || prefix == u"xmlns" || prefix == u"xml")
        return true;
    const QStringView local = name.sliced(name.lastIndexOf(u':') + 1);
    static constexpr std::string_view kRead[] = {"id", "class", "style", "align", "src", "href",
        "width", "height", "rel", "type", "content-type", "lang", "name"};
    return std::ranges::any_of(
        kRead, [local](std::string_view read) { return equalsIgnoringCase(local, read); });
}

QString trimmedTag(QStringView tag)
{
    const QStringView element = MarkupScan::tagName(tag);
    if (element.isEmpty() || tag.startsWith(u"</"))
        return {};
    const qsizetype nameEnd = 1 + element.size();
    qsizetype at = nameEnd;
    QVarLengthArray<Attribute, 16> attributes;
    bool dropping = false;
    const auto skipSpace = [&] {
        while (at < tag.size() && isXmlSpace(tag[at]))
            ++at;
    };
    for (;;) {
        const qsizetype spaceFrom = at;
        skipSpace();
        const QStringView rest = tag.sliced(at);
        if (rest == u">" || rest == u"/>")
            break;
        // Past the limit the parse refuses the element whatever it holds.
        if (at == spaceFrom || !isNameStart(tag[at])
            || attributes.size() == XmlLimits::kMaxElementAttributes)
            return {};
        const qsizetype from = at;
        while (at < tag.size() && isNameChar(tag[at]))
            ++at;
        const QStringView name = tag.sliced(from, at - from);
        skipSpace();
        if (at == tag.size() || tag[at] != u'=')
            return {};
        ++at;
        skipSpace();
        if (at == tag.size() || (tag[at] != u'"' && tag[at] != u'\''))
            return {};
        const qsizetype close = tag.indexOf(tag[at], at + 1);
        if (close < 0)
            return {};
        const bool read = isRead(name);
        if (!read && !isPlainText(tag.sliced(at + 1, close - at - 1), true))
            return {};
        attributes.append({from, close + 1, name, read});
        dropping = dropping || !read;
        at = close + 1;
    }
    if (!dropping)
        return {};
    // A name written twice is an error the parse must still see.
    for (qsizetype i = 0; i < attributes.size(); ++i) {
        for (qsizetype j = i + 1; j < attributes.size(); ++j) {
            if (attributes[i].name == attributes[j].name)
                return {};
        }
    }
    QString out;
    out.reserve(tag.size());
    out.append(tag.first(nameEnd));
    for (const Attribute &attribute : attributes) {
        if (!attribute.read)
            continue;
        out.append(u' ');
        out.append(tag.sliced(attribute.from, attribute.to - attribute.from));
    }
    out.append(tag.sliced(attributes.last().to));
    return out;
}

bool isPlainComment(QStringView comment)
{
    if (!comment.startsWith(u"<!--") || !comment.endsWith(u"-->") || comment.size() < 7)
        return false;
    const QStringView text = comment.sliced(4, comment.size() - 7);
    return !text.contains(u"--") && !text.endsWith(u'-') && isPlainText(text, false);
}

} // namespace MarkupTrim
