#pragma once

// Collects the web fetch's refusal warnings while alive, from any thread,
// instead of printing them; other messages go on to the previous handler.

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

class RefusalLog
{
public:
    RefusalLog()
    {
        QMutexLocker locker(&mutex());
        lines().clear();
        previous() = qInstallMessageHandler(&RefusalLog::handle);
    }

    ~RefusalLog() { qInstallMessageHandler(previous()); }

    Q_DISABLE_COPY_MOVE(RefusalLog)

    // The refusals that name host.
    static int count(const QString &host)
    {
        QMutexLocker locker(&mutex());
        return int(lines().filter(host).size());
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtWarningMsg && message.startsWith(QLatin1String("Web image refused"))) {
            QMutexLocker locker(&mutex());
            lines().append(message);
            return;
        }
        previous()(type, context, message);
    }

    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler h = nullptr;
        return h;
    }
};
