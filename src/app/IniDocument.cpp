#include "IniDocument.h"

#include "IniText.h"

#include <QHash>

#include <algorithm>
#include <limits>
#include <numeric>

using namespace IniText;

namespace {

// White space before a line, which QSettings skips: a form feed or vertical
// tab there starts the line (and is trimmed from its key).
bool isLineSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

// How many distinct keys of array items share one string each.
constexpr qsizetype kSharedItemKeys = 16;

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
bool hasName(QStringView path)
{
    if (path.isEmpty() || path.front() == u'/' || path.back() == u'/')
        return false;
    for (qsizetype i = 1; i < path.size(); ++i) {
        if (path.at(i) == u'/' && path.at(i - 1) == u'/')
            return false;
    }
    return true;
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
    // The section of the keys that stay in the section they are written in
    // (not a [General] key with a slash), while its name has no slash: a
    // long section costs no lookup per key.
    QString plainName;
    bool plain = true;
    Section *current = nullptr;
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
            const bool general = name.compare("general", Qt::CaseInsensitive) == 0;
            if (general)
                plainName.clear();
            else if (name.compare("%general", Qt::CaseInsensitive) == 0)
                plainName = QString::fromLatin1(name.sliced(1));
            else
                plainName = unescapedKey(name);
            section = general ? QString() : plainName + u'/';
            plain = general || (!plainName.isEmpty() && !plainName.contains(u'/'));
            current = nullptr;
            continue;
        }
        if (equals < 0)
            continue;
        const qsizetype keyStart = start == firstLine ? 0 : start;
        const QByteArrayView rawKey = trimmed(text.sliced(keyStart, equals - keyStart));
        QString key = unescapedKey(rawKey);
        Section *target = nullptr;
        // Most keys are written as they are escaped: not escaped again.
        bool asEscaped = false;
        const bool inCurrent
            = plain && (plainName.isEmpty() ? !key.isEmpty() && !key.contains(u'/') : hasName(key));
        if (inCurrent) {
            if (!current)
                current = &m_sections[plainName];
            target = current;
            asEscaped = std::all_of(rawKey.begin(), rawKey.end(),
                [](char ch) { return isKeyCharacter(ch) || ch == '\\'; });
        } else {
            const QString path = section + key;
            if (!hasName(path))
                continue;
            QString sectionName;
            split(path, sectionName, key);
            target = &m_sections[sectionName];
        }
        // The value's bytes as they are: white space at either end may be
        // inside quotes, or end what an unfinished sequence began.
        const QByteArrayView value = line.sliced(equals - start + 1);
        Entry made;
        if (scan.open) {
            // A quote or an escape left open at the end of the file would run
            // on into the line written after it: written anew from what it
            // reads as.
            made = entry(key, decodedValue(value));
        } else {
            made.line.reserve(rawKey.size() + value.size() + 2);
            made.line += asEscaped ? rawKey : QByteArrayView(escapedKey(key));
            made.line += '=';
            made.line += value;
            made.line += '\n';
        }
        made.atCut = pos == size;
        // Sorted into entries only if a key is asked for: a long history is
        // read as an array and then written whole.
        target->lines.append({std::move(key), std::move(made)});
        target->entriesPending = true;
    }
}

QByteArray IniDocument::text()
{
    qsizetype size = 0;
    for (auto it = m_sections.begin(); it != m_sections.end(); ++it) {
        Section &section = it.value();
        if (section.dirty) {
            section.text.clear();
            if (!section.lines.isEmpty()) {
                section.text += sectionLine(it.key());
                for (const auto &[key, entry] : std::as_const(section.lines))
                    section.text += entry.line;
            } else if (!section.entries.isEmpty()) {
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
    return found != m_sections.cend() && found->entriesPending && found->lines.isEmpty()
        ? &found->array
        : nullptr;
}

const IniDocument::Section &IniDocument::ready(const Section &section)
{
    return ready(const_cast<Section &>(section));
}

IniDocument::Section &IniDocument::ready(Section &section)
{
    if (!section.entriesPending)
        return section;
    if (section.lines.isEmpty()) {
        IniDocument parsed;
        parsed.parse(section.text);
        if (!parsed.m_sections.isEmpty())
            section.lines = std::move(parsed.m_sections.first().lines);
        section.array.clear();
    }
    QMap<QString, Entry> &entries = section.entries;
    for (auto &[key, entry] : section.lines) {
        // A file written by QSettings or here holds its keys in order.
        if (entries.isEmpty() || entries.lastKey() < key)
            entries.insert(entries.cend(), key, entry);
        else
            entries.insert(key, entry);
    }
    section.lines.clear();
    section.entriesPending = false;
    return section;
}

void IniDocument::forEachKey(const QString &group,
    const std::function<void(const QString &path, const Entry &entry)> &visit) const
{
    if (group.isEmpty()) {
        for (auto section = m_sections.cbegin(); section != m_sections.cend(); ++section) {
            const QString prefix = section.key().isEmpty() ? QString() : section.key() + u'/';
            const QMap<QString, Entry> &entries = ready(*section).entries;
            for (auto it = entries.cbegin(); it != entries.cend(); ++it)
                visit(prefix + it.key(), *it);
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
        visit(it.key().sliced(prefix.size()), *it);
}

QList<QVariantMap> IniDocument::array(const QString &name, int *recorded) const
{
    if (const QList<QVariantMap> *written = arrayItems(name)) {
        // As written, without reading it back; empty items are not in the file.
        QList<QVariantMap> items;
        items.reserve(written->size());
        for (const QVariantMap &item : *written) {
            if (!item.isEmpty())
                items.append(item);
        }
        if (recorded)
            *recorded = int(written->size());
        return items;
    }
    // Only the items present are made: a damaged or edited file may claim
    // billions. An item missing on the way is skipped, not taken for the
    // end, so the items after it are not lost at the next save.
    int size = 0;
    bool sized = false; // a size recorded, and whole
    // The keys of one item mostly come together, in no order of numbers.
    QList<std::pair<int, QVariantMap>> numbered;
    QHash<int, qsizetype> numberedAt;
    // An item's keys are the same from item to item: each made once.
    QList<QString> itemKeys;
    const auto take = [&](QStringView path, const Entry &entry) {
        if (path == QLatin1String("size")) {
            size = entry.value().toInt(&sized);
            sized = sized && !entry.atCut;
            return;
        }
        const qsizetype slash = path.indexOf(u'/');
        if (slash <= 0 || path.indexOf(u'/', slash + 1) >= 0)
            return; // not a key of an item
        // As QSettings numbers items: from 1, in plain decimal.
        if (path.front() == u'0' || slash > 10)
            return;
        qint64 wide = 0;
        for (qsizetype i = 0; i < slash; ++i) {
            const char16_t digit = path.at(i).unicode();
            if (digit < u'0' || digit > u'9')
                return;
            wide = wide * 10 + (digit - u'0');
        }
        if (wide > std::numeric_limits<int>::max())
            return;
        const int number = int(wide);
        qsizetype at = numbered.size() - 1;
        if (numbered.isEmpty() || numbered.constLast().first != number) {
            at = numberedAt.value(number, numbered.size());
            if (at == numbered.size()) {
                numberedAt.insert(number, at);
                numbered.append({number, QVariantMap()});
            }
        }
        QVariantMap &item = numbered[at].second;
        const QStringView key = path.sliced(slash + 1);
        const auto known = std::find(itemKeys.cbegin(), itemKeys.cend(), key);
        if (known != itemKeys.cend()) {
            item.insert(*known, entry.value());
        } else if (itemKeys.size() < kSharedItemKeys) {
            itemKeys.append(key.toString());
            item.insert(itemKeys.constLast(), entry.value());
        } else {
            item.insert(key.toString(), entry.value());
        }
    };
    const auto section = m_sections.constFind(name);
    if (section != m_sections.cend() && !section->lines.isEmpty()) {
        // As read from the file: not sorted first.
        for (const auto &[key, entry] : section->lines)
            take(key, entry);
    } else {
        forEachKey(name, [&take](const QString &path, const Entry &entry) { take(path, entry); });
    }
    QList<qsizetype> order;
    order.reserve(numbered.size());
    int last = 0;
    for (qsizetype i = 0; i < numbered.size(); ++i) {
        if (!sized || numbered.at(i).first <= size) {
            order.append(i);
            last = std::max(last, numbered.at(i).first);
        }
    }
    if (last <= 2 * order.size()) {
        // Numbers without many gaps, the usual case: each in its place.
        QList<qsizetype> places(last + 1, -1);
        for (const qsizetype i : std::as_const(order))
            places[numbered.at(i).first] = i;
        order.clear();
        for (const qsizetype i : std::as_const(places)) {
            if (i >= 0)
                order.append(i);
        }
    } else {
        std::sort(order.begin(), order.end(), [&numbered](qsizetype a, qsizetype b) {
            return numbered.at(a).first < numbered.at(b).first;
        });
    }
    QList<QVariantMap> items;
    items.reserve(order.size());
    for (const qsizetype i : std::as_const(order))
        items.append(std::move(numbered[i].second));
    if (recorded)
        *recorded = sized ? size : int(items.size());
    return items;
}

QVariantMap IniDocument::group(const QString &group) const
{
    QVariantMap values;
    forEachKey(group,
        [&values](const QString &path, const Entry &entry) { values.insert(path, entry.value()); });
    return values;
}
