/*
 * Holds one settings section either as the text of its lines, exactly as read or set, or, once a
 * key is asked for or changed, as a map of entries sorted by unescaped key. makeEntries turns
 * lines into entries, and nothing turns entries back into lines except setLines replacing
 * everything. Each entry keeps its written line and decodes its value only when asked, unless it
 * holds the value it was saved with. appendPieces writes the header and then either the lines or a
 * cached join of the entries' lines, which changed() marks stale.
 */
#include "IniSection.h"

#include "IniLines.h"
#include "IniText.h"

using namespace IniText;

namespace {

// "[General]" holds the keys of no section, so a section of that name in
// any case is written "[%" and its name "]", which reads back as that name.
// (QSettings itself writes "[%General]" for all of them.)
QByteArray sectionLine(const QString &section)
{
    // The empty name stands for the keys of no section.
    if (section.isEmpty())
        return QByteArrayLiteral("[General]\n");
    if (section.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0)
        return "[%" + section.toLatin1() + "]\n";
    return '[' + escapedKey(section) + "]\n";
}

} // namespace

// A saved value wins; otherwise the text after the first '=' is decoded, with the trailing line
// break chopped, so "a=1\n" reads as "1".
QVariant IniEntry::value() const
{
    if (hasSaved)
        return saved;
    const qsizetype equals = line.indexOf('=');
    return decodedValue(QByteArrayView(line).sliced(equals + 1).chopped(1));
}

IniEntry IniEntry::made(const QString &key, const QVariant &value)
{
    IniEntry entry;
    entry.line = escapedKey(key);
    entry.line += '=';
    entry.line += encodedValue(value);
    entry.line += '\n';
    entry.saved = value;
    entry.hasSaved = true;
    return entry;
}

void IniSection::appendRead(const QByteArray &line, bool atCut)
{
    m_lines += line;
    // Only the last line appended can be the cut one, so each append overwrites the flag and
    // clears the open mark.
    m_endsAtCut = atCut;
    m_endsOpen = false;
}

void IniSection::appendOpen(const QByteArray &line, const QVariant &value)
{
    // appendRead clears m_endsOpen, so the open mark must be set after it.
    appendRead(line, true);
    m_endsOpen = true;
    m_openValue = value;
}

void IniSection::setLines(QByteArray lines)
{
    m_lines = std::move(lines);
    m_linesCurrent = true;
    m_endsAtCut = false;
    m_endsOpen = false;
    m_openValue.clear();
    m_entries.clear();
    m_entriesTextCurrent = false;
}

bool IniSection::isEmpty() const
{
    return m_linesCurrent ? m_lines.isEmpty() : m_entries.isEmpty();
}

const QMap<QString, IniEntry> &IniSection::entries()
{
    makeEntries();
    return m_entries;
}

void IniSection::makeEntries()
{
    if (!m_linesCurrent)
        return;
    // `last` marks the final line; if appendOpen left it open, its entry keeps the value the
    // file's line reads as rather than what the rewritten text reads as.
    IniLines::forEach(m_lines, [this](QByteArrayView key, QByteArrayView value, bool last) {
        IniEntry entry;
        if (last && m_endsOpen) {
            entry.saved = m_openValue;
            entry.hasSaved = true;
        }
        entry.line.reserve(key.size() + value.size() + 2);
        entry.line += key;
        entry.line += '=';
        entry.line += value;
        entry.line += '\n';
        // A file written by QSettings or here holds its keys in order; a
        // later line of a key wins.
        const QString name = unescapedKey(key);
        // Keys arriving in order take the cheap insert at the end; an equal or smaller key goes
        // through a plain insert, which replaces an earlier line of the same key.
        if (m_entries.isEmpty() || m_entries.lastKey() < name)
            m_entries.insert(m_entries.cend(), name, std::move(entry));
        else
            m_entries.insert(name, std::move(entry));
    });
    // Written in order from now on, as QSettings writes them.
    m_linesCurrent = false;
    m_lines.clear();
    m_endsAtCut = false;
    m_endsOpen = false;
    m_openValue.clear();
    m_entriesTextCurrent = false;
}

QVariant IniSection::value(const QString &key)
{
    makeEntries();
    const auto found = m_entries.constFind(key);
    return found == m_entries.cend() ? QVariant() : found->value();
}

void IniSection::changed()
{
    makeEntries();
    m_entriesTextCurrent = false;
}

void IniSection::setValue(const QString &key, const QVariant &value)
{
    // changed() first, so lines not yet sorted become entries before the new one lands.
    changed();
    m_entries.insert(key, IniEntry::made(key, value));
}

bool IniSection::remove(const QString &key)
{
    makeEntries();
    // A missing key leaves the cached text valid.
    if (!m_entries.contains(key))
        return false;
    changed();
    m_entries.remove(key);
    return true;
}

bool IniSection::removeUnder(const QString &key)
{
    makeEntries();
    const QString prefix = key + u'/';
    // For key "a" the prefix is "a/"; keys below it sort together from the first key not less than
    // "a/".
    auto it = m_entries.lowerBound(prefix);
    if (it == m_entries.end() || !it.key().startsWith(prefix))
        return false;
    changed();
    it = m_entries.lowerBound(prefix);
    while (it != m_entries.end() && it.key().startsWith(prefix))
        it = m_entries.erase(it);
    return true;
}

void IniSection::appendPieces(const QString &name, QList<QByteArray> &out)
{
    if (isEmpty())
        return;
    out.append(sectionLine(name));
    if (m_linesCurrent) {
        out.append(m_lines);
        return;
    }
    // The joined text is rebuilt only after a key changed.
    if (!m_entriesTextCurrent) {
        m_entriesText.clear();
        for (const IniEntry &entry : std::as_const(m_entries))
            m_entriesText += entry.line;
        m_entriesTextCurrent = true;
    }
    out.append(m_entriesText);
}
