#pragma once

// A small HTTP/1.1 server for the web image tests, listening on 127.0.0.1 at
// a free port and running on a thread of its own, so that a test may block in
// a fetch on its own thread. Each connection gets one answer, picked by path:
//
//   /png/<w>x<h>[...]        200, a PNG of that size
//   /delay/<ms>/png/<w>x<h>  the same, after ms milliseconds
//   /held/<key>/png/<w>x<h>  the same, once the test has called release(key):
//                            a test sees what happens while the answer is due
//   /missing                 404 with an HTML body
//   /redirect?to=<url>       302 to the percent-encoded url
//   /chain/<n>               302 to /chain/<n-1>; /chain/0 is a 2 x 2 PNG
//   /silent                  never answers
//   /trickle/<n>/<ms>        a 1 x 1 PNG sent one byte every ms milliseconds
//                            (n is ignored; the body is the PNG's length)
//   /endless                 200 and a body that never ends
//   /huge-length             200 announcing 100 GiB, then silence
//   anything else            404
//
// Requests are counted by path (without the query).

#include "TestSupport.h"

#include <QHash>
#include <QMultiHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

class HttpTestServer
{
public:
    HttpTestServer()
    {
        m_context.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                m_server = new QTcpServer(&m_context);
                QObject::connect(
                    m_server, &QTcpServer::newConnection, &m_context, [this] { acceptAll(); });
                m_server->listen(QHostAddress::LocalHost, 0);
                m_port = m_server->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }

    ~HttpTestServer()
    {
        QMetaObject::invokeMethod(
            &m_context, [this] { qDeleteAll(m_context.children()); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    quint16 port() const { return m_port; }

    // "http://127.0.0.1:<port>" + path.
    QString url(const QString &path, const QString &host = QStringLiteral("127.0.0.1")) const
    {
        return QStringLiteral("http://%1:%2%3").arg(host).arg(m_port).arg(path);
    }

    int requests(const QString &path) const
    {
        QMutexLocker locker(&m_mutex);
        return m_requests.value(path);
    }

    // Answers the requests held under key, and every later one at once.
    void release(const QString &key)
    {
        QMetaObject::invokeMethod(
            &m_context,
            [this, key] {
                m_released.insert(key);
                const QList<Held> waiting = m_held.values(key);
                m_held.remove(key);
                for (const Held &held : waiting) {
                    if (held.socket)
                        sendPng(held.socket, held.size);
                }
            },
            Qt::BlockingQueuedConnection);
    }

    int totalRequests() const
    {
        QMutexLocker locker(&m_mutex);
        int total = 0;
        for (int count : m_requests)
            total += count;
        return total;
    }

private:
    void acceptAll()
    {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                if (buffer->contains("\r\n\r\n"))
                    return; // answered already
                buffer->append(socket->readAll());
                if (buffer->contains("\r\n\r\n"))
                    answer(socket, *buffer);
            });
        }
    }

    void answer(QTcpSocket *socket, const QByteArray &request)
    {
        const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
        const QUrl target(QString::fromLatin1(words.value(1)));
        const QString path = target.path();
        {
            QMutexLocker locker(&m_mutex);
            ++m_requests[path];
        }
        const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        const QString first = parts.value(0);

        if (first == QLatin1String("png")) {
            sendPng(socket, parts.value(1));
        } else if (first == QLatin1String("delay")) {
            const QString size = parts.value(3);
            QPointer<QTcpSocket> guarded(socket);
            QTimer::singleShot(parts.value(1).toInt(), socket, [this, guarded, size] {
                if (guarded)
                    sendPng(guarded, size);
            });
        } else if (first == QLatin1String("held")) {
            const QString key = parts.value(1);
            if (m_released.contains(key))
                sendPng(socket, parts.value(3));
            else
                m_held.insert(key, Held {socket, parts.value(3)});
        } else if (first == QLatin1String("missing")) {
            send(socket, "404 Not Found", "text/html", "<html><body>missing</body></html>");
        } else if (first == QLatin1String("redirect")) {
            const QString to
                = QUrlQuery(target).queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded);
            redirect(socket, to.toUtf8());
        } else if (first == QLatin1String("chain")) {
            const int n = parts.value(1).toInt();
            if (n > 0)
                redirect(socket, "/chain/" + QByteArray::number(n - 1));
            else
                sendPng(socket, QStringLiteral("2x2"));
        } else if (first == QLatin1String("silent")) {
            // Keep the connection open and say nothing.
        } else if (first == QLatin1String("trickle")) {
            trickle(socket, parts.value(2).toInt());
        } else if (first == QLatin1String("endless")) {
            endless(socket);
        } else if (first == QLatin1String("huge-length")) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n"
                          "Content-Length: 107374182400\r\n\r\n\x89PNG");
        } else {
            send(socket, "404 Not Found", "text/plain", "no such path");
        }
    }

    static void send(QTcpSocket *socket, const QByteArray &status, const QByteArray &type,
        const QByteArray &body)
    {
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    static void redirect(QTcpSocket *socket, const QByteArray &location)
    {
        socket->write("HTTP/1.1 302 Found\r\nLocation: " + location
            + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
    }

    static void sendPng(QTcpSocket *socket, const QString &size)
    {
        const QStringList wh = size.split(QLatin1Char('x'));
        send(socket, "200 OK", "image/png",
            TestSupport::pngBytes(QSize(wh.value(0).toInt(), wh.value(1).toInt())));
    }

    static void trickle(QTcpSocket *socket, int intervalMs)
    {
        const QByteArray body = TestSupport::pngBytes(QSize(1, 1));
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n");
        auto *timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, body, sent] {
            socket->write(body.mid(*sent, 1));
            if (++*sent == body.size()) {
                timer->stop();
                socket->disconnectFromHost();
            }
        });
        timer->start(intervalMs);
    }

    static void endless(QTcpSocket *socket)
    {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n");
        const QByteArray block(256 * 1024, 'x');
        const auto more = [socket, block] {
            if (socket->state() == QAbstractSocket::ConnectedState
                && socket->bytesToWrite() < block.size())
                socket->write(block);
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
    }

    struct Held
    {
        QPointer<QTcpSocket> socket;
        QString size;
    };

    QThread m_thread;
    QObject m_context;
    // Touched on the server's thread only.
    QMultiHash<QString, Held> m_held;
    QSet<QString> m_released;
    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
    mutable QMutex m_mutex;
    QHash<QString, int> m_requests;
};
