#include "HistoryValues.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace HistoryValues {

QDateTime parseDateTime(const QString &text)
{
    if (text.isEmpty())
        return QDateTime();
    const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    if (time.isValid())
        return time;
    const QDate date = QDate::fromString(text, Qt::ISODate);
    return date.isValid() ? date.startOfDay() : QDateTime();
}

QDateTime timeOf(const QVariant &value)
{
    return value.typeId() == QMetaType::QDateTime ? value.toDateTime()
                                                  : parseDateTime(value.toString());
}

QString dateTimeText(const QDateTime &time)
{
    QByteArray text;
    if (appendUtcText(text, time))
        return QString::fromLatin1(text);
    return time.toString(Qt::ISODate);
}

bool appendUtcText(QByteArray &out, const QDateTime &time)
{
    if (!time.isValid() || time.timeSpec() != Qt::UTC)
        return false;
    int year = 0;
    int month = 0;
    int day = 0;
    time.date().getDate(&year, &month, &day);
    if (year < 1 || year > 9999)
        return false;
    const QTime clock = time.time();
    // "yyyy-MM-ddTHH:mm:ssZ"
    char text[20];
    const auto put = [&text](int at, int value, int digits) {
        for (int i = at + digits - 1; i >= at; --i, value /= 10)
            text[i] = char('0' + value % 10);
    };
    put(0, year, 4);
    text[4] = '-';
    put(5, month, 2);
    text[7] = '-';
    put(8, day, 2);
    text[10] = 'T';
    put(11, clock.hour(), 2);
    text[13] = ':';
    put(14, clock.minute(), 2);
    text[16] = ':';
    put(17, clock.second(), 2);
    text[19] = 'Z';
    out.append(text, sizeof text);
    return true;
}

double progressOf(const QVariant &value)
{
    // The plain decimal text the file holds is read by the standard
    // library: QVariant's conversion of text cost a third more than all the
    // rest of reading a long history, paired over 300 000 rows.
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        char digits[32];
        const qsizetype size = text.size();
        bool plain = size > 0 && size <= qsizetype(sizeof digits);
        for (qsizetype i = 0; plain && i < size; ++i) {
            const char16_t ch = text.at(i).unicode();
            plain = (ch >= '0' && ch <= '9') || ch == '.' || (ch == '-' && i == 0);
            digits[i] = char(ch);
        }
        double number = 0.0;
        // From the first digit to the last, or none: as exact as Qt's.
        if (plain && std::from_chars(digits, digits + size, number).ptr == digits + size)
            return number;
    }
    return value.toDouble();
}

double clampedProgress(double progress)
{
    return std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
}

QString progressText(double progress)
{
    return QString::number(progress, 'g', QLocale::FloatingPointShortest);
}

void appendProgressText(QByteArray &out, double progress)
{
    // Qt's shortest 'g' text is the shortest digits that read back the same,
    // in the shorter of the decimal and the exponent form (the decimal when
    // they tie, an exponent of two digits at least), as the standard
    // library's: checked against Qt in the tests for the values of a book.
    if ((progress > 0.0 && progress <= 1.0) || (progress == 0.0 && !std::signbit(progress))) {
        char text[32];
        const auto made = std::to_chars(text, text + sizeof text, progress);
        if (made.ec == std::errc()) {
            out.append(text, made.ptr - text);
            return;
        }
    }
    out += progressText(progress).toLatin1();
}

} // namespace HistoryValues
