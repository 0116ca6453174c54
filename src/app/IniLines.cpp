/*
 * Finds where each INI line ends as QSettings does, and walks the "key=value\n" lines a section
 * keeps, handing out each key and value.
 */
#include "IniLines.h"

namespace IniLines {

namespace {

bool isLineBreak(char ch)
{
    return ch == '\n' || ch == '\r';
}

} // namespace

Scan scan(QByteArrayView text, qsizetype pos)
{
    Scan found;
    const qsizetype size = text.size();
    bool inQuotes = false;
    for (; pos < size; ++pos) {
        const char ch = text.at(pos);
        if (ch == '=') {
            // Only the first "=" outside quotes splits the key from the value; later ones belong
            // to the value.
            if (!inQuotes && found.equals < 0)
                found.equals = pos;
        } else if (isLineBreak(ch) || ch == ';') {
            if (!inQuotes)
                break;
        } else if (ch == '\\') {
            // A backslash as the last byte leaves the line open; any other escaped byte is
            // skipped, so an escaped quote, ";" or "=" counts for nothing.
            if (pos + 1 >= size) {
                found.open = true;
                continue;
            }
            const char next = text.at(++pos);
            // An escaped line break does not end the line; the scan runs on into the next.
            if (!isLineBreak(next))
                continue;
            if (pos + 1 >= size)
                found.open = true; // a line break put after it would pair with this one
            else if (isLineBreak(text.at(pos + 1)) && text.at(pos + 1) != next)
                ++pos; // "\r\n" and "\n\r" are one end of line
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        }
    }
    found.end = pos;
    found.open = found.open || inQuotes;
    return found;
}

void forEach(QByteArrayView lines,
    const std::function<void(QByteArrayView key, QByteArrayView value, bool last)> &visit)
{
    qsizetype pos = 0;
    while (pos < lines.size()) {
        const Scan line = scan(lines, pos);
        // Lines with no "=" are passed over without a visit.
        const qsizetype next = line.end + 1; // past the "\n" every line ends with
        if (line.equals >= 0) {
            visit(lines.sliced(pos, line.equals - pos),
                lines.sliced(line.equals + 1, line.end - line.equals - 1), next >= lines.size());
        }
        pos = next;
    }
}

} // namespace IniLines
