#include "IniParse.h"

#include "IniLines.h"
#include "IniText.h"

#include <algorithm>

using namespace IniText;

namespace IniParse {

namespace {

// White space before a line, which QSettings skips: a form feed or vertical
// tab there starts the line (and is trimmed from its key).
bool isLineSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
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

class Parser
{
public:
    explicit Parser(QByteArrayView text) : m_text(text) { }

    QMap<QString, IniSection> run();

private:
    // Past white space and comments to the start of the next line; false at
    // the end of the text.
    bool nextLine();
    void readSectionLine(QByteArrayView line);
    void readKeyLine(qsizetype start, const IniLines::Scan &scan);
    // Where a key read in the current section goes, and its key there.
    IniSection *target(QString &key, bool &inCurrent);

    const QByteArrayView m_text;
    qsizetype m_pos = 0;
    // A byte order mark, as an editor may put there, does not keep the first
    // line from being a section or a comment. As QSettings reads it, a key
    // on that line starts at the mark, which decoding drops: white space
    // after the mark stays in the key.
    qsizetype m_firstLine = -1;
    QMap<QString, IniSection> m_sections;
    QString m_prefix; // the current section as a path prefix: "" or "name/"
    // The section of the keys that stay in the section they are written in
    // (not a [General] key with a slash), while its name has no slash: a
    // long section costs no lookup per key.
    QString m_plainName;
    bool m_plain = true;
    IniSection *m_current = nullptr;
};

QMap<QString, IniSection> Parser::run()
{
    if (m_text.startsWith("\xef\xbb\xbf")) {
        m_pos = 3;
        m_firstLine = 3;
        while (m_firstLine < m_text.size()
            && (m_text.at(m_firstLine) == ' ' || m_text.at(m_firstLine) == '\t'))
            ++m_firstLine;
    }
    while (nextLine()) {
        const qsizetype start = m_pos;
        const IniLines::Scan scan = IniLines::scan(m_text, start);
        m_pos = scan.end;
        const QByteArrayView line = m_text.sliced(start, scan.end - start);
        if (line.front() == '[')
            readSectionLine(line);
        else if (scan.equals >= 0)
            readKeyLine(start, scan);
    }
    for (IniSection &section : m_sections)
        section.squeeze();
    return std::move(m_sections);
}

bool Parser::nextLine()
{
    const qsizetype size = m_text.size();
    while (m_pos < size) {
        while (m_pos < size && isLineSpace(m_text.at(m_pos)))
            ++m_pos;
        if (m_pos >= size || m_text.at(m_pos) != ';')
            break;
        // A line that starts with ";" is a comment.
        while (m_pos < size && m_text.at(m_pos) != '\n' && m_text.at(m_pos) != '\r')
            ++m_pos;
    }
    return m_pos < size;
}

void Parser::readSectionLine(QByteArrayView line)
{
    qsizetype close = line.indexOf(']');
    if (close < 0)
        close = line.size();
    const QByteArrayView name = trimmed(line.sliced(1, close - 1));
    const bool general = name.compare("general", Qt::CaseInsensitive) == 0;
    if (general)
        m_plainName.clear();
    else if (name.compare("%general", Qt::CaseInsensitive) == 0)
        m_plainName = QString::fromLatin1(name.sliced(1));
    else
        m_plainName = unescapedKey(name);
    m_prefix = general ? QString() : m_plainName + u'/';
    m_plain = general || (!m_plainName.isEmpty() && !m_plainName.contains(u'/'));
    m_current = nullptr;
}

IniSection *Parser::target(QString &key, bool &inCurrent)
{
    inCurrent
        = m_plain && (m_plainName.isEmpty() ? !key.isEmpty() && !key.contains(u'/') : hasName(key));
    if (inCurrent) {
        if (!m_current)
            m_current = &m_sections[m_plainName];
        return m_current;
    }
    const QString path = m_prefix + key;
    if (!hasName(path))
        return nullptr;
    const qsizetype slash = path.indexOf(u'/');
    key = slash < 0 ? path : path.sliced(slash + 1);
    return &m_sections[slash < 0 ? QString() : path.left(slash)];
}

void Parser::readKeyLine(qsizetype start, const IniLines::Scan &scan)
{
    const qsizetype keyStart = start == m_firstLine ? 0 : start;
    const QByteArrayView rawKey = trimmed(m_text.sliced(keyStart, scan.equals - keyStart));
    QString key = unescapedKey(rawKey);
    bool inCurrent = false;
    IniSection *section = target(key, inCurrent);
    if (!section)
        return;
    // The value's bytes as they are: white space at either end may be
    // inside quotes, or end what an unfinished sequence began.
    const QByteArrayView value = m_text.sliced(scan.equals + 1, scan.end - scan.equals - 1);
    if (scan.open) {
        // A quote or an escape left open at the end of the file would run on
        // into the line written after it: written anew from what it reads as.
        const QVariant read = decodedValue(value);
        section->appendOpen(IniEntry::made(key, read).line, read);
        return;
    }
    // Most keys are written as they are escaped: not escaped again.
    const bool asEscaped = inCurrent && std::all_of(rawKey.begin(), rawKey.end(), [](char ch) {
        return isKeyCharacter(ch) || ch == '\\';
    });
    QByteArray line;
    line.reserve(rawKey.size() + value.size() + 2);
    line += asEscaped ? rawKey : QByteArrayView(escapedKey(key));
    line += '=';
    line += value;
    line += '\n';
    section->appendRead(line, scan.end == m_text.size());
}

} // namespace

QMap<QString, IniSection> sections(QByteArrayView text)
{
    return Parser(text).run();
}

} // namespace IniParse
