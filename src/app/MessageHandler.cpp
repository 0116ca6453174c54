#include "MessageHandler.h"

#include <QFileInfo>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

QString levelText(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("DEBUG");
    case QtWarningMsg:
        return QStringLiteral("WARNING");
    case QtCriticalMsg:
        return QStringLiteral("CRITICAL");
    case QtFatalMsg:
        return QStringLiteral("FATAL");
    case QtInfoMsg:
        return QStringLiteral("INFO");
    }
    return QString();
}

// A category other than "default" names the source; otherwise the file and
// line do, when known. An empty category counts as a category, so it gives
// the short form even when a file is known.
QString sourceText(const QMessageLogContext &context)
{
    if (context.category && std::strcmp(context.category, "default") != 0)
        return QString::fromUtf8(context.category);
    if (context.file && *context.file) {
        return QStringLiteral("%1:%2")
            .arg(QFileInfo(QString::fromUtf8(context.file)).fileName())
            .arg(context.line);
    }
    return QString();
}

} // namespace

QString formatLogLine(QtMsgType type, const QMessageLogContext &context, const QString &message,
    const QDateTime &time)
{
    const QString stamp = time.toUTC().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    const QString level = levelText(type);
    const QString source = sourceText(context);
    // Multi-argument arg() fills every placeholder in one pass, so a "%1" inside
    // a file name or category is never taken for a placeholder.
    if (source.isEmpty())
        return QStringLiteral("%1 [%2] %3").arg(stamp, level, message);
    return QStringLiteral("%1 [%2] [%3] %4").arg(stamp, level, source, message);
}

void myMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QTextStream out(stdout);
        out.setEncoding(QStringConverter::Utf8);
        out << formatLogLine(type, context, message, QDateTime::currentDateTimeUtc()) << Qt::endl;
    }
    if (type == QtFatalMsg)
        std::abort();
}
