#include "IniDocument.h"

#include "IniText.h"

#include <QHash>

#include <algorithm>
#include <numeric>

using namespace IniText;

namespace {

const QString kGeneral = QStringLiteral("General");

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
