#include "IniDocument.h"

#include <QFile>
#include <QHash>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <numeric>

namespace {

const QString kGeneral = QStringLiteral("General");

bool isSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
}

bool isHexDigit(char16_t ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && isSpace(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isSpace(text.back()))
        text.chop(1);
    return text;
}

// A string as QSettings writes it into a value: control characters and
// quotes escaped, a hex digit after a numeric escape escaped too, and quoted
// when a separator or an outer space would change how it reads back.
void appendEscaped(QStringView text, QByteArray &out)
{
    const qsizetype start = out.size();
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    const auto appendHex = [&out](char16_t ch) {
        out += "\\x";
        out += QByteArray::number(uint(ch), 16);
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t ch = text.at(i).unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        if (escapeNextIfDigit && isHexDigit(ch)) {
            appendHex(ch);
            continue;
        }
        escapeNextIfDigit = false;
        switch (ch) {
        case '\0':
            out += "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += char(ch);
            break;
        default:
            if (ch <= 0x1F) {
                appendHex(ch);
                escapeNextIfDigit = true;
            } else if (ch < 0x80) {
                out += char(ch);
            } else {
                // A surrogate pair goes out as one character.
                const qsizetype length = QChar::isHighSurrogate(ch) && i + 1 < text.size() ? 2 : 1;
                out += text.sliced(i, length).toUtf8();
                i += length - 1;
            }
        }
    }
    if (needsQuotes
        || (out.size() > start && (out.at(start) == ' ' || out.at(out.size() - 1) == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

// A value's text the way QSettings reads it back: escapes undone, quotes
// removed, outer spaces dropped, and a comma outside quotes making a list.
// Returns whether it was a list.
bool unescapeValue(QByteArrayView text, QString &string, QStringList &list)
{
    static constexpr char kEscapes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},
        {'r', '\r'}, {'t', '\t'}, {'v', '\v'}, {'"', '"'}, {'?', '?'}, {'\'', '\''}, {'\\', '\\'}};
    bool isList = false;
    bool inQuotes = false;
    bool quoted = false;
    qsizetype i = 0;
    qsizetype chopLimit = 0;
    const auto skipSpaces = [&] {
        while (i < text.size() && (text.at(i) == ' ' || text.at(i) == '\t'))
            ++i;
        chopLimit = string.size();
    };
    const auto chopSpaces = [&] {
        qsizetype end = string.size();
        while (end > chopLimit && (string.at(end - 1) == u' ' || string.at(end - 1) == u'\t'))
            --end;
        string.truncate(end);
    };
    skipSpaces();
    while (i < text.size()) {
        const char ch = text.at(i);
        if (ch == '\\') {
            if (++i >= text.size())
                break;
            const char code = text.at(i++);
            bool known = false;
            for (const auto &escape : kEscapes) {
                if (code == escape[0]) {
                    string += QChar(escape[1]);
                    known = true;
                    break;
                }
            }
            if (known)
                continue;
            if (code == 'x' || (code >= '0' && code <= '7')) {
                const bool hex = code == 'x';
                char16_t number = hex ? 0 : char16_t(code - '0');
                if (hex && (i >= text.size() || !isHexDigit(text.at(i))))
                    continue; // "\x" without a digit stands for nothing
                while (i < text.size()) {
                    const char digit = text.at(i);
                    if (hex && isHexDigit(digit)) {
                        const int n = digit <= '9' ? digit - '0' : (digit | 0x20) - 'a' + 10;
                        number = char16_t((number << 4) + n);
                    } else if (!hex && digit >= '0' && digit <= '7') {
                        number = char16_t((number << 3) + (digit - '0'));
                    } else {
                        break;
                    }
                    ++i;
                }
                string += QChar(number);
            } else if (code == '\n' || code == '\r') {
                // A line continued; "\r\n" and "\n\r" are one end of line.
                if (i < text.size() && (text.at(i) == '\n' || text.at(i) == '\r')
                    && text.at(i) != code)
                    ++i;
            }
            // Any other escaped character is dropped.
            chopLimit = string.size();
        } else if (ch == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes)
                skipSpaces();
        } else if (ch == ',' && !inQuotes) {
            if (!quoted)
                chopSpaces();
            isList = true;
            list.append(string);
            string.clear();
            quoted = false;
            ++i;
            skipSpaces();
        } else {
            qsizetype end = i + 1;
            while (end < text.size() && text.at(end) != '\\' && text.at(end) != '"'
                && text.at(end) != ',')
                ++end;
            string += QString::fromUtf8(text.sliced(i, end - i));
            i = end;
        }
    }
    if (!quoted)
        chopSpaces();
    if (isList)
        list.append(string);
    return isList;
}

// Through QSettings itself, on a file of its own: for values of a type or
// form this class does not write or read itself.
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
    file.write("[General]\nv=" + text.toByteArray() + '\n');
    file.close();
    return QSettings(path, QSettings::IniFormat).value(QStringLiteral("v"));
}

} // namespace

QByteArray IniDocument::escapedKey(QStringView key)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(key.size());
    for (const QChar c : key) {
        const char16_t ch = c.unicode();
        if (ch == '/') {
            out += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')
            || ch == '_' || ch == '-' || ch == '.') {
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

QString IniDocument::unescapedKey(QByteArrayView text)
{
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

QByteArray IniDocument::encodedValue(const QVariant &value)
{
    QByteArray out;
    appendEncodedValue(value, out);
    return out;
}

void IniDocument::appendEncodedValue(const QVariant &value, QByteArray &out)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        out += "@Invalid()";
        return;
    case QMetaType::QString: {
        const QString text = value.toString();
        if (text.contains(QChar::Null)) {
            out += encodedBySettings(value);
            return;
        }
        if (text.startsWith(u'@'))
            out += '@';
        appendEscaped(text, out);
        return;
    }
    case QMetaType::Bool:
        out += value.toBool() ? "true" : "false";
        return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        appendEscaped(value.toString(), out);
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
        for (const QString &item : list) {
            if (item.contains(QChar::Null)) {
                out += encodedBySettings(value);
                return;
            }
            if (!items.isEmpty())
                items += ", ";
            if (item.startsWith(u'@'))
                items += '@';
            appendEscaped(item, items);
        }
        out += items;
        return;
    }
    default:
        out += encodedBySettings(value);
    }
}

QVariant IniDocument::decodedValue(QByteArrayView text)
{
    // Most values need nothing undone.
    bool plain = text.isEmpty() || (!isSpace(text.front()) && !isSpace(text.back()));
    if (plain && !text.isEmpty() && text.front() == '@')
        plain = false;
    for (qsizetype i = 0; plain && i < text.size(); ++i) {
        const char ch = text.at(i);
        plain = ch != '\\' && ch != '"' && ch != ',';
    }
    if (plain)
        return QString::fromUtf8(text);

    QString string;
    QStringList list;
    if (unescapeValue(text, string, list)) {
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

QVariant IniDocument::Entry::value() const
{
    if (hasSaved)
        return saved;
    const qsizetype equals = line.indexOf('=');
    return decodedValue(QByteArrayView(line).sliced(equals + 1).chopped(1));
}

IniDocument::Entry IniDocument::entry(const QString &key, const QVariant &value)
{
    Entry made;
    made.line = escapedKey(key);
    made.line += '=';
    made.line += encodedValue(value);
    made.line += '\n';
    made.saved = value;
    made.hasSaved = true;
    return made;
}

void IniDocument::split(const QString &path, QString &section, QString &key)
{
    const qsizetype slash = path.indexOf(u'/');
    if (slash < 0) {
        section.clear();
        key = path;
    } else {
        section = path.left(slash);
        key = path.sliced(slash + 1);
    }
}

void IniDocument::parse(QByteArrayView text)
{
    m_sections.clear();
    QString section; // as a path prefix: "" or "name/"
    // A byte order mark, as an editor may put there, is no key.
    qsizetype pos = text.startsWith("\xef\xbb\xbf") ? 3 : 0;
    const qsizetype size = text.size();
    while (pos < size) {
        // One line, as QSettings finds it: a quoted string or an escaped end
        // of line runs on, an unquoted ";" ends it, and a line that starts
        // with ";" is a comment.
        while (pos < size && isSpace(text.at(pos)))
            ++pos;
        if (pos >= size)
            break;
        if (text.at(pos) == ';') {
            while (pos < size && text.at(pos) != '\n' && text.at(pos) != '\r')
                ++pos;
            continue;
        }
        const qsizetype start = pos;
        qsizetype equals = -1;
        bool inQuotes = false;
        for (; pos < size; ++pos) {
            const char ch = text.at(pos);
            if (ch == '=') {
                if (!inQuotes && equals < 0)
                    equals = pos;
            } else if (ch == '\n' || ch == '\r' || ch == ';') {
                if (!inQuotes)
                    break;
            } else if (ch == '\\') {
                if (pos + 1 < size) {
                    ++pos;
                    const char next = text.at(pos);
                    if (pos + 1 < size
                        && ((next == '\n' && text.at(pos + 1) == '\r')
                            || (next == '\r' && text.at(pos + 1) == '\n')))
                        ++pos;
                }
            } else if (ch == '"') {
                inQuotes = !inQuotes;
            }
        }
        const QByteArrayView line = text.sliced(start, pos - start);
        if (line.front() == '[') {
            qsizetype close = line.indexOf(']');
            if (close < 0)
                close = line.size();
            const QByteArrayView name = trimmed(line.sliced(1, close - 1));
            if (name.compare("general", Qt::CaseInsensitive) == 0)
                section.clear();
            else if (name.compare("%general", Qt::CaseInsensitive) == 0)
                section = QString::fromLatin1(name.sliced(1)) + u'/';
            else
                section = unescapedKey(name) + u'/';
            continue;
        }
        if (equals < 0)
            continue;
        const QString key = unescapedKey(trimmed(line.first(equals - start)));
        if (key.isEmpty())
            continue;
        QString sectionName;
        QString inSection;
        split(section + key, sectionName, inSection);
        Entry &made = m_sections[sectionName].entries[inSection];
        made.line = escapedKey(inSection);
        made.line += '=';
        made.line += trimmed(line.sliced(equals - start + 1));
        made.line += '\n';
        made.saved = QVariant();
        made.hasSaved = false;
    }
}

QByteArray IniDocument::text()
{
    qsizetype size = 0;
    for (auto it = m_sections.begin(); it != m_sections.end(); ++it) {
        Section &section = it.value();
        if (section.dirty) {
            section.text.clear();
            if (!section.entries.isEmpty()) {
                section.text += '[';
                if (it.key().isEmpty())
                    section.text += "General";
                else if (it.key() == kGeneral)
                    section.text += "%General";
                else
                    section.text += escapedKey(it.key());
                section.text += "]\n";
                for (const Entry &entry : std::as_const(section.entries))
                    section.text += entry.line;
            }
            section.dirty = false;
        }
        size += section.text.size() + 1;
    }
    QByteArray text;
    text.reserve(size);
    for (const Section &section : std::as_const(m_sections)) {
        if (section.text.isEmpty())
            continue;
        if (!text.isEmpty())
            text += '\n';
        text += section.text;
    }
    return text;
}

QVariant IniDocument::value(const QString &path) const
{
    QString section;
    QString key;
    split(path, section, key);
    const auto found = m_sections.constFind(section);
    if (found == m_sections.cend())
        return QVariant();
    const QMap<QString, Entry> &entries = ready(*found).entries;
    const auto entry = entries.constFind(key);
    return entry == entries.cend() ? QVariant() : entry->value();
}

void IniDocument::setValue(const QString &path, const QVariant &value)
{
    QString section;
    QString key;
    split(path, section, key);
    Section &target = ready(m_sections[section]);
    target.entries.insert(key, entry(key, value));
    target.dirty = true;
}

void IniDocument::remove(const QString &path)
{
    if (path.isEmpty()) {
        m_sections.clear();
        return;
    }
    QString section;
    QString key;
    split(path, section, key);
    if (section.isEmpty()) {
        // A top-level name: its key in [General] and its whole section.
        const auto whole = m_sections.find(path);
        if (whole != m_sections.end()) {
            m_removed.append(std::move(*whole));
            m_sections.erase(whole);
        }
        const auto general = m_sections.find(QString());
        if (general != m_sections.end() && ready(*general).entries.remove(path)) {
            general->dirty = true;
            if (general->entries.isEmpty())
                m_sections.erase(general);
        }
        return;
    }
    const auto found = m_sections.find(section);
    if (found == m_sections.end())
        return;
    QMap<QString, Entry> &entries = ready(*found).entries;
    bool removed = entries.remove(key) > 0;
    const QString prefix = key + u'/';
    auto it = entries.lowerBound(prefix);
    while (it != entries.end() && it.key().startsWith(prefix)) {
        it = entries.erase(it);
        removed = true;
    }
    if (removed)
        found->dirty = true;
    if (entries.isEmpty())
        m_sections.erase(found);
}

void IniDocument::setArray(const QString &name, const QList<QVariantMap> &items)
{
    remove(name);
    const QString size = QStringLiteral("size");
    if (name.contains(u'/')) {
        for (qsizetype i = 0; i < items.size(); ++i) {
            const QString prefix = name + u'/' + QString::number(i + 1) + u'/';
            const QVariantMap &item = items.at(i);
            for (auto it = item.cbegin(); it != item.cend(); ++it)
                setValue(prefix + it.key(), it.value());
        }
        setValue(name + u'/' + size, int(items.size()));
        return;
    }
    // An array of its own section, the usual case: written as its text in
    // one pass, already in the order of the keys, as a long history is saved
    // often; its entries are made only if a key is asked for. Numbers sort as
    // text ("10/" before "2/"), an item's keys are in order already, and
    // "size" comes after every number.
    QList<QString> numbers;
    numbers.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i)
        numbers.append(QString::number(i + 1));
    QList<qsizetype> order(items.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
        [&numbers](qsizetype a, qsizetype b) { return numbers.at(a) < numbers.at(b); });
    Section &section = m_sections[name];
    QByteArray &text = section.text;
    text.reserve(items.size() * 160 + 64);
    text += '[';
    text += name == kGeneral ? QByteArray("%General") : escapedKey(name);
    text += "]\n";
    QHash<QString, QByteArray> escapedKeys;
    for (const qsizetype i : std::as_const(order)) {
        const QByteArray number = numbers.at(i).toLatin1();
        const QVariantMap &item = items.at(i);
        for (auto it = item.cbegin(); it != item.cend(); ++it) {
            auto escaped = escapedKeys.constFind(it.key());
            if (escaped == escapedKeys.cend())
                escaped = escapedKeys.insert(it.key(), escapedKey(it.key()));
            text += number;
            text += '\\';
            text += *escaped;
            text += '=';
            appendEncodedValue(it.value(), text);
            text += '\n';
        }
    }
    text += "size=";
    text += QByteArray::number(items.size());
    text += '\n';
    section.array = items;
    section.entriesPending = true;
    section.dirty = false;
}

const QList<QVariantMap> *IniDocument::arrayItems(const QString &name) const
{
    const auto found = m_sections.constFind(name);
    return found != m_sections.cend() && found->entriesPending ? &found->array : nullptr;
}

const IniDocument::Section &IniDocument::ready(const Section &section)
{
    return ready(const_cast<Section &>(section));
}

IniDocument::Section &IniDocument::ready(Section &section)
{
    if (section.entriesPending) {
        IniDocument parsed;
        parsed.parse(section.text);
        if (!parsed.m_sections.isEmpty())
            section.entries = parsed.m_sections.first().entries;
        section.array.clear();
        section.entriesPending = false;
    }
    return section;
}

void IniDocument::forEachKey(const QString &group,
    const std::function<void(const QString &path, const QVariant &value)> &visit) const
{
    if (group.isEmpty()) {
        for (auto section = m_sections.cbegin(); section != m_sections.cend(); ++section) {
            const QString prefix = section.key().isEmpty() ? QString() : section.key() + u'/';
            const QMap<QString, Entry> &entries = ready(*section).entries;
            for (auto it = entries.cbegin(); it != entries.cend(); ++it)
                visit(prefix + it.key(), it->value());
        }
        return;
    }
    QString section;
    QString key;
    split(group, section, key);
    if (section.isEmpty()) {
        section = group;
        key.clear();
    }
    const auto found = m_sections.constFind(section);
    if (found == m_sections.cend())
        return;
    const QString prefix = key.isEmpty() ? QString() : key + u'/';
    const QMap<QString, Entry> &entries = ready(*found).entries;
    for (auto it = entries.lowerBound(prefix); it != entries.cend() && it.key().startsWith(prefix);
         ++it)
        visit(it.key().sliced(prefix.size()), it->value());
}

QVariantMap IniDocument::group(const QString &group) const
{
    QVariantMap values;
    forEachKey(group,
        [&values](const QString &path, const QVariant &value) { values.insert(path, value); });
    return values;
}
