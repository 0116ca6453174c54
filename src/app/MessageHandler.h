#pragma once

// The process-wide log: every message Qt routes through its logging becomes
// one line on standard output.

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// Installed with qInstallMessageHandler before the application object exists.
// Writes the line for the message and flushes it; a fatal message aborts
// after its line.
void myMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// The line myMessageHandler writes (without the line feed), stamped with
// `time` shown in UTC. Kept separate so the format can be checked without
// touching standard output.
QString formatLogLine(QtMsgType type, const QMessageLogContext &context, const QString &message,
    const QDateTime &time);
