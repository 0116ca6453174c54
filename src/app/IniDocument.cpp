/*
 * Holds a settings file as a map of sections named by the first part of each path, and passes each
 * read or write to the section the path falls in. Top-level arrays are stored as whole section
 * lines made by IniArray::lines, and read back by scanning those lines directly. Nested arrays are
 * set key by key instead. A section removed whole waits in m_removed until dropRemoved, so a large
 * one is freed after the write rather than during it.
 */
#include "IniDocument.h"

#include "IniLines.h"
#include "IniParse.h"
#include "IniText.h"

#include <QHash>

// "history/3/filePath" gives section "history" and key "3/filePath"; "geometry", with no slash,
// gives section "" ([General]) and key "geometry".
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
    m_sections = IniParse::sections(text);
}

QByteArray IniDocument::text()
{
    QByteArray text;
    for (const QByteArray &piece : pieces())
        text += piece;
    return text;
}

QList<QByteArray> IniDocument::pieces()
{
    QList<QByteArray> pieces;
    // Map order puts [General] ("") first; empty sections leave no trace, and a lone "\n" piece
    // separates each written section from the one before it.
    for (auto it = m_sections.begin(); it != m_sections.end(); ++it) {
        if (it->isEmpty())
            continue;
        if (!pieces.isEmpty())
            pieces.append(QByteArrayLiteral("\n"));
        it->appendPieces(it.key(), pieces);
    }
    return pieces;
}

QVariant IniDocument::value(const QString &path)
{
    QString section;
    QString key;
    split(path, section, key);
    const auto found = m_sections.find(section);
    return found == m_sections.end() ? QVariant() : found->value(key);
}

void IniDocument::setValue(const QString &path, const QVariant &value)
{
    QString section;
    QString key;
    split(path, section, key);
    m_sections[section].setValue(key, value);
}

void IniDocument::remove(const QString &path)
{
    // An empty path removes every section at once.
    if (path.isEmpty()) {
        m_sections.clear();
        return;
    }
    // Keys under the path go first, then the key itself; its section is erased once nothing is
    // left in it.
    removeUnder(path);
    QString section;
    QString key;
    split(path, section, key);
    const auto found = m_sections.find(section);
    if (found != m_sections.end() && found->remove(key) && found->isEmpty())
        m_sections.erase(found);
}

void IniDocument::removeUnder(const QString &path)
{
    QString section;
    QString key;
    split(path, section, key);
    // An empty section means the path had no slash, so it also names a whole section of its own.
    if (section.isEmpty()) {
        // A top-level name: its whole section.
        const auto whole = m_sections.find(path);
        if (whole != m_sections.end()) {
            m_removed.append(std::move(*whole));
            m_sections.erase(whole);
        }
        return;
    }
    // A deeper path only touches keys inside its own section.
    const auto found = m_sections.find(section);
    if (found != m_sections.end() && found->removeUnder(key) && found->isEmpty())
        m_sections.erase(found);
}

void IniDocument::setArray(const QString &name, const QList<QVariantMap> &items)
{
    if (!name.contains(u'/')) {
        // An item's keys are the same from item to item: each escaped once,
        // before the items are written on several threads.
        QHash<QString, QByteArray> escapedKeys;
        for (const QVariantMap &keys : items) {
            for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
                if (!escapedKeys.contains(it.key()))
                    escapedKeys.insert(it.key(), IniText::escapedKey(it.key()));
            }
        }
        // 160 is the room guessed per item. The writer may run on several threads and only reads
        // `items` and `escapedKeys`, both complete before this call; `item` counts from 0 while
        // `number` is the 1-based text.
        setArrayLines(name,
            IniArray::lines(items.size(), 160,
                [&items, &escapedKeys](qsizetype item, QByteArrayView number, QByteArray &out) {
                    const QVariantMap &keys = items.at(item);
                    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
                        IniArray::appendLine(out, number, escapedKeys.value(it.key()), it.value());
                }));
        return;
    }
    // A key of the array's name is no part of it.
    removeUnder(name);
    // "a/b" with two items sets "a/b/1/<key>", "a/b/2/<key>" and "a/b/size" = 2.
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString prefix = name + u'/' + QString::number(i + 1) + u'/';
        const QVariantMap &item = items.at(i);
        for (auto it = item.cbegin(); it != item.cend(); ++it)
            setValue(prefix + it.key(), it.value());
    }
    setValue(name + QStringLiteral("/size"), int(items.size()));
}

void IniDocument::setArrayLines(const QString &name, QByteArray lines)
{
    // A key of the array's name is no part of it.
    removeUnder(name);
    m_sections[name].setLines(std::move(lines));
}

const QByteArray *IniDocument::sectionLines(const QString &name) const
{
    const auto found = m_sections.constFind(name);
    return found == m_sections.cend() ? nullptr : found->lines();
}

IniArrayItems IniDocument::arrayItems(const QString &name)
{
    IniArrayReader reader;
    const auto section = m_sections.find(name);
    if (section != m_sections.end() && section->lines()) {
        // As read or set: not sorted first.
        const bool cut = section->endsAtCut();
        // The last line of a section whose quote or escape was left open takes the value it was
        // read as, not a fresh decoding of its bytes.
        const QVariant *open = section->openValue();
        IniLines::forEach(*section->lines(),
            [&reader, cut, open](QByteArrayView key, QByteArrayView value, bool last) {
                // `cut && last` lets the reader refuse a size read from a line that may have been
                // cut short.
                reader.add(IniText::unescapedKey(key),
                    last && open ? *open : IniText::decodedValue(value), cut && last);
            });
    } else {
        forEachKey(name, [&reader](const QString &path, const IniEntry &entry) {
            reader.add(path, entry.value(), false);
        });
    }
    return reader.items();
}

QList<QVariantMap> IniDocument::array(const QString &name, int *recorded)
{
    const IniArrayItems items = arrayItems(name);
    if (recorded)
        *recorded = items.recorded;
    return items.maps();
}

void IniDocument::forEachKey(const QString &group,
    const std::function<void(const QString &path, const IniEntry &entry)> &visit)
{
    // An empty group visits every key of every section, each prefixed with its section's name;
    // [General] keys have no prefix.
    if (group.isEmpty()) {
        for (auto section = m_sections.begin(); section != m_sections.end(); ++section) {
            const QString prefix = section.key().isEmpty() ? QString() : section.key() + u'/';
            const QMap<QString, IniEntry> &entries = section->entries();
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
    const auto found = m_sections.find(section);
    if (found == m_sections.end())
        return;
    const QString prefix = key.isEmpty() ? QString() : key + u'/';
    const QMap<QString, IniEntry> &entries = found->entries();
    // Entries are sorted, so the keys that start with the prefix lie together from lowerBound. For
    // group "history/3", the section is "history" and the prefix "3/", so "3/filePath" is visited
    // as "filePath".
    for (auto it = entries.lowerBound(prefix); it != entries.cend() && it.key().startsWith(prefix);
         ++it)
        visit(it.key().sliced(prefix.size()), *it);
}

QVariantMap IniDocument::group(const QString &group)
{
    QVariantMap values;
    forEachKey(group, [&values](const QString &path, const IniEntry &entry) {
        values.insert(path, entry.value());
    });
    return values;
}
