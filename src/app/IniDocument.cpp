#include "IniDocument.h"

#include "IniText.h"

#include <QHash>

#include <algorithm>
#include <numeric>

using namespace IniText;

namespace {

// White space before a line, which QSettings skips: a form feed or vertical
// tab there starts the line (and is trimmed from its key).
bool isLineSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

// A line as QSettings finds it: a quoted string or an escaped end of line
// runs on, an unquoted ";" or end of line ends it.
struct LineScan
{
    qsizetype end = 0;
    qsizetype equals = -1; // the first "=" outside quotes
    // The text ended inside quotes, right after a backslash or after an
    // escaped line break: an end of line put after it would not end the line.
    bool open = false;
};

LineScan scanLine(QByteArrayView text, qsizetype pos)
{
    LineScan scan;
    const qsizetype size = text.size();
    bool inQuotes = false;
    for (; pos < size; ++pos) {
        const char ch = text.at(pos);
        if (ch == '=') {
            if (!inQuotes && scan.equals < 0)
                scan.equals = pos;
        } else if (ch == '\n' || ch == '\r' || ch == ';') {
            if (!inQuotes)
                break;
        } else if (ch == '\\') {
            if (pos + 1 >= size) {
                scan.open = true;
                continue;
            }
            ++pos;
            const char next = text.at(pos);
            if (next != '\n' && next != '\r')
                continue;
            if (pos + 1 >= size)
                scan.open = true; // a line break put after it would pair with this one
            else if ((next == '\n' && text.at(pos + 1) == '\r')
                || (next == '\r' && text.at(pos + 1) == '\n'))
                ++pos;
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        }
    }
    scan.end = pos;
    scan.open = scan.open || inQuotes;
    return scan;
}

// Whether every part of a key's path has a name. QSettings lists the others
// (from a line without a key name, a section without a name...), but no key
// reaches their value; and written back, a last slash would escape the "=".
bool hasName(const QString &path)
{
    return !path.isEmpty() && !path.startsWith(u'/') && !path.endsWith(u'/')
        && !path.contains(QLatin1String("//"));
}

// "[General]" holds the keys of no section, so a section of that name in
// any case is written "[%" and its name "]", which reads back as that name.
// (QSettings itself writes "[%General]" for all of them.)
QByteArray sectionLine(const QString &section)
{
    if (section.isEmpty())
        return QByteArrayLiteral("[General]\n");
    if (section.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0)
        return "[%" + section.toLatin1() + "]\n";
    return '[' + escapedKey(section) + "]\n";
}

} // namespace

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
    // A byte order mark, as an editor may put there, does not keep the first
    // line from being a section or a comment. As QSettings reads it, a key
    // on that line starts at the mark, which decoding drops: white space
    // after the mark stays in the key.
    const qsizetype size = text.size();
    qsizetype pos = 0;
    qsizetype firstLine = -1;
    if (text.startsWith("\xef\xbb\xbf")) {
        pos = 3;
        firstLine = 3;
        while (firstLine < size && (text.at(firstLine) == ' ' || text.at(firstLine) == '\t'))
            ++firstLine;
    }
    while (pos < size) {
        // A line that starts with ";" is a comment.
        while (pos < size && isLineSpace(text.at(pos)))
            ++pos;
        if (pos >= size)
            break;
        if (text.at(pos) == ';') {
            while (pos < size && text.at(pos) != '\n' && text.at(pos) != '\r')
                ++pos;
            continue;
        }
        const qsizetype start = pos;
        const LineScan scan = scanLine(text, start);
        const qsizetype equals = scan.equals;
        pos = scan.end;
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
        const qsizetype keyStart = start == firstLine ? 0 : start;
        const QString path
            = section + unescapedKey(trimmed(text.sliced(keyStart, equals - keyStart)));
        if (!hasName(path))
            continue;
        QString sectionName;
        QString inSection;
        split(path, sectionName, inSection);
        Entry &made = m_sections[sectionName].entries[inSection];
        // The value's bytes as they are: white space at either end may be
        // inside quotes, or end what an unfinished sequence began.
        const QByteArrayView value = line.sliced(equals - start + 1);
        if (scan.open) {
            // A quote or an escape left open at the end of the file would run
            // on into the line written after it: written anew from what it
            // reads as.
            made = entry(inSection, decodedValue(value));
            continue;
        }
        made.line = escapedKey(inSection);
        made.line += '=';
        made.line += value;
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
                section.text += sectionLine(it.key());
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
    removeUnder(path);
    QString section;
    QString key;
    split(path, section, key);
    const auto found = m_sections.find(section);
    if (found == m_sections.end() || ready(*found).entries.remove(key) == 0)
        return;
    found->dirty = true;
    if (found->entries.isEmpty())
        m_sections.erase(found);
}

void IniDocument::removeUnder(const QString &path)
{
    QString section;
    QString key;
    split(path, section, key);
    if (section.isEmpty()) {
        // A top-level name: its whole section.
        const auto whole = m_sections.find(path);
        if (whole != m_sections.end()) {
            m_removed.append(std::move(*whole));
            m_sections.erase(whole);
        }
        return;
    }
    const auto found = m_sections.find(section);
    if (found == m_sections.end())
        return;
    QMap<QString, Entry> &entries = ready(*found).entries;
    const QString prefix = key + u'/';
    auto it = entries.lowerBound(prefix);
    while (it != entries.end() && it.key().startsWith(prefix)) {
        it = entries.erase(it);
        found->dirty = true;
    }
    if (entries.isEmpty())
        m_sections.erase(found);
}

void IniDocument::setArray(const QString &name, const QList<QVariantMap> &items)
{
    // A key of the array's name is no part of it.
    removeUnder(name);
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
    text += sectionLine(name);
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

QList<QVariantMap> IniDocument::array(const QString &name, int *recorded) const
{
    if (const QList<QVariantMap> *written = arrayItems(name)) {
        // As written, without reading it back; empty items are not in the file.
        QList<QVariantMap> items;
        items.reserve(std::min<qsizetype>(written->size(), kMaxArrayItems));
        for (qsizetype i = 0; i < written->size() && i < kMaxArrayItems; ++i) {
            if (!written->at(i).isEmpty())
                items.append(written->at(i));
        }
        if (recorded)
            *recorded = int(written->size());
        return items;
    }
    // The recorded size is not trusted: a damaged or edited file may claim
    // billions of items. An item missing on the way is skipped, not taken
    // for the end, so the items after it are not lost at the next save.
    const int size = value(name + QStringLiteral("/size")).toInt();
    const int bound = std::min(size, kMaxArrayItems);
    QMap<int, QVariantMap> numbered;
    forEachKey(name, [&](const QString &path, const QVariant &value) {
        const qsizetype slash = path.indexOf(u'/');
        if (slash <= 0 || path.indexOf(u'/', slash + 1) >= 0)
            return; // not a key of an item
        const QStringView group = QStringView(path).first(slash);
        // As QSettings numbers items: from 1, in plain decimal.
        const bool plain = group.front() != u'0'
            && std::all_of(group.begin(), group.end(), [](QChar ch) { return ch.isDigit(); });
        bool isNumber = false;
        const int number = plain ? group.toInt(&isNumber) : 0;
        if (isNumber && number >= 1 && number <= bound)
            numbered[number].insert(path.sliced(slash + 1), value);
    });
    QList<QVariantMap> items;
    items.reserve(numbered.size());
    for (const QVariantMap &item : std::as_const(numbered))
        items.append(item);
    if (recorded)
        *recorded = size;
    return items;
}

QVariantMap IniDocument::group(const QString &group) const
{
    QVariantMap values;
    forEachKey(group,
        [&values](const QString &path, const QVariant &value) { values.insert(path, value); });
    return values;
}
