#pragma once

// The history's values as the settings file holds them, as text: the time
// a book was last opened and its reading progress. Times are read and
// written by Qt's ISO 8601 code; progress as QVariant reads a double, the
// plain decimal text the file holds by the standard library. Pure
// functions: safe on any thread.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

namespace HistoryValues {

// ISO 8601 date-time, or a date alone as local midnight; invalid otherwise
// (empty text included).
QDateTime parseDateTime(const QString &text);
// A time as an item holds it: a date-time, or its text.
QDateTime timeOf(const QVariant &value);
// ISO 8601 to the second, as the file keeps it ("Z" for UTC).
QString dateTimeText(const QDateTime &time);
// Appends dateTimeText(time) to `out` and returns true for a UTC time of the
// years 1 to 9999, the program's own; false, `out` unchanged, for any other.
// Made here: Qt's formatter took most of the write of a long history.
bool appendUtcText(QByteArray &out, const QDateTime &time);

// A progress as the file holds it (0 for none or for text that is no
// number), not yet clamped.
double progressOf(const QVariant &value);
// Clamped to [0, 1]; not a number is 0.
double clampedProgress(double progress);
// As QSettings writes a double: the shortest text that reads back the same.
QString progressText(double progress);
// Appends progressText(progress) to `out`, made here for the progress of a
// book (0 to 1): QVariant's conversion took a fifth of the write of a long
// history. Any other value by Qt.
void appendProgressText(QByteArray &out, double progress);

} // namespace HistoryValues
