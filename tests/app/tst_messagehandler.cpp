/*
 * Tests formatLogLine and myMessageHandler, which turn a Qt log message into one text line.
 * formatLogLine is given the time explicitly, so the lineForm rows compare exact strings: a UTC
 * stamp with milliseconds, the level in brackets, an optional source tag, then the message. The
 * source tag is a non-empty category other than exactly "default"; a null or "default" category
 * falls back to the file's base name and line when the file name is non-empty, and an empty
 * category gives no tag. The handler test redirects standard output to a file and checks that each
 * message yields one line with a stamp near the current time.
 */
#include "MessageHandler.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>
#include <QTimeZone>

#include <cstdio>
#include <unistd.h>

namespace {

// Null when the byte array is null, so that a row can mean "none".
const char *cString(const QByteArray &bytes)
{
    return bytes.isNull() ? nullptr : bytes.constData();
}

// Runs `log` with standard output redirected to a temporary file and returns
// what was written there.
template <typename Log> QByteArray captureStdout(Log log)
{
    QTemporaryFile capture;
    if (!capture.open())
        return QByteArray();
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(capture.handle(), STDOUT_FILENO);
    log();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    QFile written(capture.fileName());
    if (!written.open(QIODevice::ReadOnly))
        return QByteArray();
    return written.readAll();
}

// A fixed UTC instant keeps the expected strings constant; 42 ms prints as ".042", showing the
// zero padding.
const QDateTime kStamp(QDate(2026, 3, 1), QTime(14, 5, 9, 42), Qt::UTC);

} // namespace

class tst_MessageHandler : public QObject
{
    Q_OBJECT

private slots:
    void lineForm_data();
    void lineForm();
    void timeIsUtcWithMilliseconds_data();
    void timeIsUtcWithMilliseconds();
    void handlerWritesOneFlushedLinePerMessage();
};

void tst_MessageHandler::lineForm_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("category");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expected");

    // A null array, which cString turns into a null pointer: no category or no file.
    const QByteArray none;
    const QByteArray def("default");
    const QString t = QStringLiteral("2026-03-01 14:05:09.042");

    // The system's own lines: category "default", no file.
    QTest::addRow("info") << int(QtInfoMsg) << def << none << 0 << "Rendering API: Direct3D 11"
                          << t + " [INFO] Rendering API: Direct3D 11";
    QTest::addRow("debug") << int(QtDebugMsg) << def << none << 0 << "d" << t + " [DEBUG] d";
    QTest::addRow("warning") << int(QtWarningMsg) << def << none << 0 << "w" << t + " [WARNING] w";
    QTest::addRow("critical") << int(QtCriticalMsg) << def << none << 0 << "c"
                              << t + " [CRITICAL] c";
    QTest::addRow("fatal") << int(QtFatalMsg) << def << none << 0 << "f" << t + " [FATAL] f";
    // 42 is not a QtMsgType value, so the level brackets are empty.
    QTest::addRow("unknown type has empty level") << 42 << def << none << 0 << "x" << t + " [] x";

    // Source choice.
    QTest::addRow("category wins over file")
        << int(QtWarningMsg) << QByteArray("qt.qpa.fonts") << QByteArray("/src/a.cpp") << 7 << "m"
        << t + " [WARNING] [qt.qpa.fonts] m";
    // Only the part after the last forward slash is kept, also for a drive-letter path.
    QTest::addRow("default category, windows file")
        << int(QtDebugMsg) << def << QByteArray("C:/src/app/x.cpp") << 12 << "m"
        << t + " [DEBUG] [x.cpp:12] m";
    QTest::addRow("no category, unix file")
        << int(QtInfoMsg) << none << QByteArray("/home/u/src/Book.cpp") << 300 << "m"
        << t + " [INFO] [Book.cpp:300] m";
    // An empty but non-null category suppresses the tag even though a file is given, unlike the
    // null category in the row above.
    QTest::addRow("empty category takes short form")
        << int(QtInfoMsg) << QByteArray("") << QByteArray("/src/a.cpp") << 7 << "m"
        << t + " [INFO] m";
    // Only the exact bytes "default" fall back to the file, so "Default" is shown as a category.
    QTest::addRow("category compared case-sensitively")
        << int(QtInfoMsg) << QByteArray("Default") << none << 0 << "m" << t + " [INFO] [Default] m";
    QTest::addRow("no category, no file")
        << int(QtWarningMsg) << none << none << 0 << "m" << t + " [WARNING] m";
    QTest::addRow("empty file name is no source")
        << int(QtWarningMsg) << def << QByteArray("") << 5 << "m" << t + " [WARNING] m";

    // Text that looks like placeholders stays as it is; UTF-8 decodes.
    QTest::addRow("percent signs kept") << int(QtWarningMsg) << QByteArray("cat%1") << none << 0
                                        << "100% %2 done" << t + " [WARNING] [cat%1] 100% %2 done";
    // The category bytes are decoded as UTF-8, matching the same bytes decoded in the expected
    // text.
    QTest::addRow("utf-8 category and message")
        << int(QtInfoMsg) << QByteArray("b\xc3\xbc\x63her") << none << 0
        << QString::fromUtf8("\xe2\x80\x94 Gr\xc3\xbc\xc3\x9f")
        << t + QString::fromUtf8(" [INFO] [b\xc3\xbc\x63her] \xe2\x80\x94 Gr\xc3\xbc\xc3\x9f");
}

void tst_MessageHandler::lineForm()
{
    QFETCH(int, type);
    QFETCH(QByteArray, category);
    QFETCH(QByteArray, file);
    QFETCH(int, line);
    QFETCH(QString, message);
    QFETCH(QString, expected);

    const QMessageLogContext context(cString(file), line, nullptr, cString(category));
    QCOMPARE(formatLogLine(QtMsgType(type), context, message, kStamp), expected);
}

// The stamp is converted to UTC before formatting: 01:30:00.500 at UTC+5 is 20:30:00.500 on the
// previous day, and 09:00 at UTC-7 is 16:00; 6 ms prints as ".006".
void tst_MessageHandler::timeIsUtcWithMilliseconds_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("expectedStamp");

    QTest::addRow("utc, single-digit milliseconds")
        << QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), Qt::UTC) << "2026-01-02 03:04:05.006";
    QTest::addRow("east of utc, previous day in utc") << QDateTime(QDate(2026, 1, 1),
        QTime(1, 30, 0, 500), QTimeZone(5 * 3600)) << "2025-12-31 20:30:00.500";
    QTest::addRow("west of utc, afternoon in utc") << QDateTime(QDate(2026, 7, 4),
        QTime(9, 0, 0, 0), QTimeZone(-7 * 3600)) << "2026-07-04 16:00:00.000";
}

void tst_MessageHandler::timeIsUtcWithMilliseconds()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, expectedStamp);

    // "default" with no file gives no source tag, so the line is the stamp followed by " [INFO]
    // m".
    const QMessageLogContext context(nullptr, 0, nullptr, "default");
    QCOMPARE(formatLogLine(QtInfoMsg, context, QStringLiteral("m"), time),
        expectedStamp + QStringLiteral(" [INFO] m"));
}

void tst_MessageHandler::handlerWritesOneFlushedLinePerMessage()
{
    // The handler stamps with the real clock, so each stamp is checked against a window from one
    // second before to one second after the capture.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1000);
    const QByteArray written = captureStdout([] {
        const QMessageLogContext fileContext("/src/app/x.cpp", 12, nullptr, "default");
        myMessageHandler(QtWarningMsg, fileContext, QString::fromUtf8("first \xc3\xbc"));
        const QMessageLogContext categoryContext(nullptr, 0, nullptr, "qml");
        myMessageHandler(QtCriticalMsg, categoryContext, QStringLiteral("second"));
    });
    const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1000);

    // Output that ends with a line feed leaves an empty last element, so three elements mean
    // exactly two complete lines.
    const QStringList lines = QString::fromUtf8(written).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 3); // two lines, each ended by a line feed
    QCOMPARE(lines.at(2), QString());

    // The first alternative requires the non-ASCII message character to survive the round trip
    // through the output decoded as UTF-8.
    const QRegularExpression form(QStringLiteral(
        R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) (\[WARNING\] \[x\.cpp:12\] first ü|\[CRITICAL\] \[qml\] second)$)"));
    for (int i = 0; i < 2; ++i) {
        const QRegularExpressionMatch match = form.match(lines.at(i));
        QVERIFY2(match.hasMatch(), qPrintable(lines.at(i)));
        // fromString gives local time; setTimeZone keeps the same wall-clock fields and marks them
        // as UTC instead of converting, so the stamp compares correctly with the UTC window.
        QDateTime stamp = QDateTime::fromString(match.captured(1), "yyyy-MM-dd hh:mm:ss.zzz");
        stamp.setTimeZone(QTimeZone::utc());
        QVERIFY2(stamp >= before && stamp <= after, qPrintable(lines.at(i)));
    }
    // The pattern accepts either form on either line, so these checks fix the order of the two
    // messages.
    QVERIFY(lines.at(0).contains(QStringLiteral("[WARNING]")));
    QVERIFY(lines.at(1).contains(QStringLiteral("[CRITICAL]")));
}

QTEST_APPLESS_MAIN(tst_MessageHandler)
#include "tst_messagehandler.moc"
