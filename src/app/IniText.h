#pragma once

// The text of keys and values in a settings file, escaped and read back the
// way QSettings writes and reads its INI format, so that either can read
// what the other wrote.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <QVariant>

namespace IniText {

// A character a key is written with as it is (a slash is written "\\").
inline bool isKeyCharacter(char ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')
        || ch == '_' || ch == '-' || ch == '.';
}
// A character a value is written with as it is, wherever it stands.
inline bool isPlainCharacter(char16_t ch)
{
    return ch >= 0x20 && ch < 0x7F && ch != '"' && ch != '\\' && ch != ';' && ch != ','
        && ch != '=';
}
// Whether the text whose UTF-8 bytes are `text` is written as these very
// bytes: printable ASCII that needs no escape, no quotes and no mark.
bool writtenAsIs(QByteArrayView text);

QByteArray escapedKey(QStringView key);
QString unescapedKey(QByteArrayView text);
// Values of types with no text form of their own (rectangles, colours, byte
// arrays...) go through a QSettings on a scratch file: slow, and never met
// in practice.
QByteArray encodedValue(const QVariant &value);
void appendEncodedValue(const QVariant &value, QByteArray &out);
// The same for a text, without a QVariant around it.
void appendEncodedText(QStringView text, QByteArray &out);
QVariant decodedValue(QByteArrayView text);
// Whether the file would hold the same text for both, one perhaps read back
// from the file (text) and the other as saved (of its own type).
bool storedAlike(const QVariant &a, const QVariant &b);

// White space as the INI reader skips it around keys, values and sections.
bool isSpace(char ch);
QByteArrayView trimmed(QByteArrayView text);

} // namespace IniText
