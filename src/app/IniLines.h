#pragma once

// Where the lines of INI text begin and end, as QSettings finds them: a
// quoted string or an escaped end of line runs on, an unquoted ";" or end of
// line ends a line. Pure functions over bytes: safe on any thread.

#include <QByteArrayView>

#include <functional>

namespace IniLines {

struct Scan
{
    qsizetype end = 0; // the ";", end of line or end of text that ends the line
    qsizetype equals = -1; // the first "=" outside quotes
    // The text ended inside quotes, right after a backslash or after an
    // escaped line break: an end of line put after it would not end the line.
    bool open = false;
};

// The line that starts at `pos`.
Scan scan(QByteArrayView text, qsizetype pos);

// Calls `visit` for each "key=value\n" line of `lines`, as a section holds
// them (IniSection): the key as written (escaped) and the value's bytes;
// `last` for the last line.
void forEach(QByteArrayView lines,
    const std::function<void(QByteArrayView key, QByteArrayView value, bool last)> &visit);

} // namespace IniLines
