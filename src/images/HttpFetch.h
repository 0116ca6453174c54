#pragma once

// The blocking HTTP(S) GET behind the web image provider. A fetch blocks its
// thread in a local event loop until the reply ends, so it belongs on the web
// fetch pool, never on the GUI or render thread, nor on the global pool,
// whose few threads layout passes and book loads need.
//
// Books are hostile: a fetch refuses hosts that are or resolve to loopback,
// link-local, private, unspecified or multicast addresses, checks every
// redirect target the same way (and refuses https to http), and gives up on a
// body over 32 MiB, on 5 s without data and on a transfer over 30 s.

#include <QByteArray>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

class QHostAddress;
class QThreadPool;
class QUrl;

class HttpFetcher
{
public:
    enum class Failure {
        None,
        BadUrl, // not a valid http or https URL
        Refused, // a local or private host, or a less safe redirect
        Http, // an error status, a network, DNS or TLS error, too many redirects
        TooLarge,
        TooSlow, // silent for too long, or the whole transfer took too long
        Aborted, // abortAll() or close()
    };

    struct Options
    {
        int silenceTimeoutMs = 5000;
        int totalTimeoutMs = 30000;
        qint64 maxBodyBytes = qint64(32) * 1024 * 1024;
        int maxRedirects = 10;
        // Host names let through without the address check, exactly as written
        // in the URL. For tests that run a server on this machine; empty in the
        // application.
        QStringList trustedHosts;
    };

    HttpFetcher();
    explicit HttpFetcher(Options options);
    // Aborts the fetches in flight and waits until they have returned.
    ~HttpFetcher();
    Q_DISABLE_COPY_MOVE(HttpFetcher)

    // The one the application uses (through defaultHttpFetch); never destroyed.
    static HttpFetcher &defaultInstance();

    // The body on success; empty on any failure, whose kind goes to *failure.
    QByteArray fetch(const QString &url, Failure *failure = nullptr);

    // Makes every fetch in flight return at once, empty.
    void abortAll();
    // abortAll(), and every later fetch fails at once. For shutdown.
    void close();

    // Whether an address may be asked for web images: not loopback,
    // link-local, private, unspecified, broadcast or multicast (IPv4 inside
    // IPv6 counts as IPv4).
    static bool isPublicAddress(const QHostAddress &address);
    // Whether a redirect may be followed, judged by the schemes alone.
    static bool isSaferOrEqualRedirect(const QUrl &from, const QUrl &to);

private:
    class Operation;

    // None when url's host may be asked for; resolves it when it is a name.
    Failure checkHost(const QUrl &url);

    const Options m_options;
    QMutex m_mutex;
    QWaitCondition m_ended;
    QSet<Operation *> m_running;
    bool m_closed = false;
};

// A GET through HttpFetcher::defaultInstance(): the body, or empty on failure.
QByteArray defaultHttpFetch(const QString &url);

// The threads for work that waits on the network: the image resolver's web
// fetches and the "web" provider's answers (at most kWebFetchThreads at once).
// Whoever waits for the global pool at shutdown waits for this one too.
inline constexpr int kWebFetchThreads = 4;
QThreadPool *webFetchPool();
