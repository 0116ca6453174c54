#include "IniText.h"

#include <QFile>
#include <QSettings>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <algorithm>

namespace IniText {

bool isSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && isSpace(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isSpace(text.back()))
        text.chop(1);
    return text;
}

namespace {

// UTF-8 as QSettings reads a value: through one decoder, so a sequence cut
// by a quote or an escape still makes its character, a byte order mark is
// skipped at the start and kept inside, and a sequence left unfinished at
// the end is dropped.
QString fromUtf8(QByteArrayView bytes)
{
    if (bytes.isEmpty() || (uchar(bytes.back()) < 0x80 && !bytes.startsWith("\xef\xbb\xbf")))
        return QString::fromUtf8(bytes);
    QStringDecoder decoder(QStringDecoder::Utf8);
    return decoder.decode(bytes);
}

bool isHexDigit(char16_t ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

void appendUtf8(char32_t ch, QByteArray &out)
{
    if (ch < 0x80) {
        out += char(ch);
    } else if (ch < 0x800) {
        out += char(0xC0 | (ch >> 6));
        out += char(0x80 | (ch & 0x3F));
    } else if (ch < 0x10000) {
        out += char(0xE0 | (ch >> 12));
        out += char(0x80 | ((ch >> 6) & 0x3F));
        out += char(0x80 | (ch & 0x3F));
    } else {
        out += char(0xF0 | (ch >> 18));
        out += char(0x80 | ((ch >> 12) & 0x3F));
        out += char(0x80 | ((ch >> 6) & 0x3F));
        out += char(0x80 | (ch & 0x3F));
    }
}

// The characters of a value not escaped, through one UTF-8 encoder, as in
// QSettings: a surrogate, high or low, waits there for the next of them,
// which makes a pair with a high one or else lets it out as U+FFFD; one
// still waiting at the end comes out not at all.
class Utf8Encoder
{
public:
    void append(char16_t ch, QByteArray &out)
    {
        if (m_waiting != 0) {
            const bool pair = QChar::isHighSurrogate(m_waiting) && QChar::isLowSurrogate(ch);
            appendUtf8(pair ? QChar::surrogateToUcs4(m_waiting, ch) : char32_t(0xFFFD), out);
            m_waiting = 0;
            if (pair)
                return;
        }
        if (QChar::isSurrogate(ch))
            m_waiting = ch;
        else
            appendUtf8(ch, out);
    }

private:
    char16_t m_waiting = 0;
};

void appendHexEscape(char16_t ch, QByteArray &out)
{
    out += "\\x";
    out += QByteArray::number(uint(ch), 16);
}

// The escape QSettings writes for `ch`, or none; `numeric` when a hex digit
// after it must be escaped too.
bool appendEscape(char16_t ch, QByteArray &out, bool &numeric)
{
    static constexpr char kEscapes[][2] = {{'\a', 'a'}, {'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'},
        {'\r', 'r'}, {'\t', 't'}, {'\v', 'v'}, {'"', '"'}, {'\\', '\\'}};
    numeric = false;
    for (const auto &escape : kEscapes) {
        if (ch == char16_t(escape[0])) {
            out += '\\';
            out += escape[1];
            return true;
        }
    }
    if (ch == 0) {
        out += "\\0";
        numeric = true;
    } else if (ch <= 0x1F) {
        appendHexEscape(ch, out);
        numeric = true;
    }
    return numeric;
}

// A string as QSettings writes it into a value: control characters and
// quotes escaped, a hex digit after a numeric escape escaped too, and quoted
// when a separator or an outer space would change how it reads back. Escapes
// go out at once, past the encoder.
void appendEscaped(QStringView text, QByteArray &out)
{
    // Most values (paths, times, numbers) are printable ASCII that needs no
    // escape and no quotes: copied as they are.
    const bool plain = std::all_of(
        text.begin(), text.end(), [](QChar c) { return isPlainCharacter(c.unicode()); });
    if (plain && (text.isEmpty() || (text.front() != u' ' && text.back() != u' '))) {
        const qsizetype start = out.size();
        out.resize(start + text.size());
        char *to = out.data() + start;
        for (const QChar c : text)
            *to++ = char(c.unicode());
        return;
    }
    const qsizetype start = out.size();
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    Utf8Encoder encoder;
    for (const QChar c : text) {
        const char16_t ch = c.unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        if (escapeNextIfDigit && isHexDigit(ch)) {
            appendHexEscape(ch, out);
            continue;
        }
        if (!appendEscape(ch, out, escapeNextIfDigit))
            encoder.append(ch, out);
    }
    if (needsQuotes
        || (out.size() > start && (out.at(start) == ' ' || out.at(out.size() - 1) == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

// A value's text the way QSettings reads it back: escapes undone, quotes
// removed, outer spaces dropped, and a comma outside quotes making a list.
class ValueReader
{
public:
    explicit ValueReader(QByteArrayView text) : m_text(text) { }

    // Whether it was a list.
    bool read(QString &string, QStringList &list);

private:
    void skipSpaces();
    // Spaces at the end of the string dropped, back to the last escape.
    void chopSpaces();
    // After a backslash.
    void readEscape();
    void readNumber(bool hex);
    void readComma(QStringList &list);
    // Text without escapes, quotes or commas, through the one decoder.
    void readRun();

    const QByteArrayView m_text;
    QStringDecoder m_decoder {QStringDecoder::Utf8};
    QString m_string;
    qsizetype m_pos = 0;
    qsizetype m_chopLimit = 0;
    bool m_isList = false;
    bool m_inQuotes = false;
    bool m_quoted = false;
};

bool ValueReader::read(QString &string, QStringList &list)
{
    skipSpaces();
    while (m_pos < m_text.size()) {
        const char ch = m_text.at(m_pos);
        if (ch == '\\') {
            readEscape();
        } else if (ch == '"') {
            ++m_pos;
            m_quoted = true;
            m_inQuotes = !m_inQuotes;
            if (!m_inQuotes)
                skipSpaces();
        } else if (ch == ',' && !m_inQuotes) {
            readComma(list);
        } else {
            readRun();
        }
    }
    if (!m_quoted)
        chopSpaces();
    if (m_isList)
        list.append(m_string);
    string = std::move(m_string);
    return m_isList;
}

void ValueReader::skipSpaces()
{
    while (m_pos < m_text.size() && (m_text.at(m_pos) == ' ' || m_text.at(m_pos) == '\t'))
        ++m_pos;
    m_chopLimit = m_string.size();
}

void ValueReader::chopSpaces()
{
    qsizetype end = m_string.size();
    while (end > m_chopLimit && (m_string.at(end - 1) == u' ' || m_string.at(end - 1) == u'\t'))
        --end;
    m_string.truncate(end);
}

void ValueReader::readEscape()
{
    static constexpr char kEscapes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},
        {'r', '\r'}, {'t', '\t'}, {'v', '\v'}, {'"', '"'}, {'?', '?'}, {'\'', '\''}, {'\\', '\\'}};
    m_chopLimit = m_string.size(); // spaces before an escape stay
    if (++m_pos >= m_text.size())
        return;
    const char code = m_text.at(m_pos++);
    for (const auto &escape : kEscapes) {
        if (code == escape[0]) {
            m_string += QChar(escape[1]);
            m_chopLimit = m_string.size(); // an escaped tab stays
            return;
        }
    }
    if (code == 'x' || (code >= '0' && code <= '7')) {
        if (code != 'x')
            --m_pos; // the first octal digit
        readNumber(code == 'x');
    } else if (code == '\n' || code == '\r') {
        // A line continued; "\r\n" and "\n\r" are one end of line.
        if (m_pos < m_text.size() && (m_text.at(m_pos) == '\n' || m_text.at(m_pos) == '\r')
            && m_text.at(m_pos) != code)
            ++m_pos;
    }
    // Any other escaped character is dropped.
    m_chopLimit = m_string.size();
}

void ValueReader::readNumber(bool hex)
{
    if (hex && (m_pos >= m_text.size() || !isHexDigit(m_text.at(m_pos))))
        return; // "\x" without a digit stands for nothing
    char16_t number = 0;
    while (m_pos < m_text.size()) {
        const char digit = m_text.at(m_pos);
        if (hex && isHexDigit(digit)) {
            const int n = digit <= '9' ? digit - '0' : (digit | 0x20) - 'a' + 10;
            number = char16_t((number << 4) + n);
        } else if (!hex && digit >= '0' && digit <= '7') {
            number = char16_t((number << 3) + (digit - '0'));
        } else {
            break;
        }
        ++m_pos;
    }
    m_string += QChar(number);
    m_chopLimit = m_string.size();
}

void ValueReader::readComma(QStringList &list)
{
    if (!m_quoted)
        chopSpaces();
    m_isList = true;
    list.append(m_string);
    m_string.clear();
    m_quoted = false;
    ++m_pos;
    skipSpaces();
}

void ValueReader::readRun()
{
    qsizetype end = m_pos + 1;
    while (end < m_text.size() && m_text.at(end) != '\\' && m_text.at(end) != '"'
        && m_text.at(end) != ',')
        ++end;
    m_string += m_decoder.decode(m_text.sliced(m_pos, end - m_pos));
    m_pos = end;
}

// Through QSettings itself, on a file of its own: for values of a type or
// form not written or read here.
QByteArray encodedBySettings(const QVariant &value)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("value.ini"));
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setValue(QStringLiteral("v"), value);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("@Invalid()");
    const QByteArray text = file.readAll();
    const qsizetype start = text.indexOf("\nv=");
    if (start < 0)
        return QByteArrayLiteral("@Invalid()");
    const qsizetype end = text.indexOf('\n', start + 3);
    return text.mid(start + 3, end < 0 ? -1 : end - start - 3);
}

QVariant decodedBySettings(QByteArrayView text)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("value.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QVariant();
    // Nothing after it: a quote left open runs to the end, as in the file.
    file.write("[General]\nv=" + text.toByteArray());
    file.close();
    return QSettings(path, QSettings::IniFormat).value(QStringLiteral("v"));
}

// Text as a value: a leading "@" doubled, as it would stand for a type.
void appendText(QStringView text, QByteArray &out)
{
    if (text.startsWith(u'@'))
        out += '@';
    appendEscaped(text, out);
}

// Of a type the file holds as its text form: read back, it is that text.
bool isPlain(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

} // namespace

bool writtenAsIs(QByteArrayView text)
{
    return !text.isEmpty() && text.front() != ' ' && text.back() != ' ' && text.front() != '@'
        && std::all_of(text.begin(), text.end(),
            [](char ch) { return isPlainCharacter(char16_t(uchar(ch))); });
}

QByteArray escapedKey(QStringView key)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(key.size());
    for (const QChar c : key) {
        const char16_t ch = c.unicode();
        if (ch == '/') {
            out += '\\';
        } else if (ch < 0x80 && isKeyCharacter(char(ch))) {
            out += char(ch);
        } else if (ch <= 0xFF) {
            out += '%';
            out += kHex[ch / 16];
            out += kHex[ch % 16];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += kHex[(ch >> shift) & 0xF];
        }
    }
    return out;
}

QString unescapedKey(QByteArrayView text)
{
    // Most keys are ASCII without an escape but the slash's.
    if (std::all_of(
            text.begin(), text.end(), [](char ch) { return uchar(ch) < 0x80 && ch != '%'; })) {
        QString key(text.size(), Qt::Uninitialized);
        QChar *out = key.data();
        for (const char ch : text)
            *out++ = QLatin1Char(ch == '\\' ? '/' : ch);
        return key;
    }
    // A byte order mark at the start is dropped, as QSettings drops it.
    const QString decoded = QString::fromUtf8(text);
    QString key;
    key.reserve(decoded.size());
    qsizetype i = 0;
    while (i < decoded.size()) {
        const QChar ch = decoded.at(i);
        if (ch == u'\\') {
            key += u'/';
            ++i;
            continue;
        }
        if (ch != u'%' || i == decoded.size() - 1) {
            key += ch;
            ++i;
            continue;
        }
        qsizetype first = i + 1;
        int digits = 2;
        if (decoded.at(first) == u'U') {
            ++first;
            digits = 4;
        }
        bool ok = false;
        const ushort code = first + digits <= decoded.size()
            ? QStringView(decoded).sliced(first, digits).toUShort(&ok, 16)
            : 0;
        if (!ok) {
            key += u'%';
            ++i;
            continue;
        }
        key += QChar(code);
        i = first + digits;
    }
    return key;
}

QByteArray encodedValue(const QVariant &value)
{
    QByteArray out;
    appendEncodedValue(value, out);
    return out;
}

void appendEncodedText(QStringView text, QByteArray &out)
{
    if (text.contains(QChar::Null)) {
        out += encodedBySettings(text.toString());
        return;
    }
    appendText(text, out);
}

void appendEncodedValue(const QVariant &value, QByteArray &out)
{
    if (isPlain(value)) {
        appendEncodedText(value.toString(), out);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        out += "@Invalid()";
        return;
    case QMetaType::QStringList: {
        const QStringList list = value.toStringList();
        if (list.isEmpty()) {
            out += "@Invalid()";
            return;
        }
        if (list.size() == 1) {
            appendEncodedValue(list.constFirst(), out);
            return;
        }
        QByteArray items;
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list.at(i).contains(QChar::Null)) {
                out += encodedBySettings(value);
                return;
            }
            if (i > 0)
                items += ", ";
            appendText(list.at(i), items);
        }
        out += items;
        return;
    }
    default:
        out += encodedBySettings(value);
    }
}

QVariant decodedValue(QByteArrayView text)
{
    // Most values need nothing undone. Outer spaces are dropped once the text
    // is decoded, where a byte order mark or an unfinished sequence at either
    // end may have gone.
    bool plain = text.isEmpty()
        || (!isSpace(text.front()) && !isSpace(text.back()) && uchar(text.back()) < 0x80
            && !text.startsWith("\xef\xbb\xbf"));
    if (plain && !text.isEmpty() && text.front() == '@')
        plain = false;
    for (qsizetype i = 0; plain && i < text.size(); ++i) {
        const char ch = text.at(i);
        plain = ch != '\\' && ch != '"' && ch != ',';
    }
    if (plain)
        return fromUtf8(text);

    QString string;
    QStringList list;
    if (ValueReader(text).read(string, list)) {
        for (QString &item : list) {
            if (!item.startsWith(u'@'))
                continue;
            if (!item.startsWith(QLatin1String("@@")))
                return decodedBySettings(text);
            item.remove(0, 1);
        }
        return list;
    }
    if (!string.startsWith(u'@'))
        return string;
    if (string.startsWith(QLatin1String("@@")))
        return string.sliced(1);
    if (string == QLatin1String("@Invalid()"))
        return QVariant();
    return string.endsWith(u')') ? decodedBySettings(text) : QVariant(string);
}

bool storedAlike(const QVariant &a, const QVariant &b)
{
    return a == b || (isPlain(a) && isPlain(b) && a.toString() == b.toString());
}

} // namespace IniText
