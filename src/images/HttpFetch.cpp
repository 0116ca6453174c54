#include "HttpFetch.h"

#include "StopFlag.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

// Bytes Qt may hold for us between two reads; the body is counted as we read.
constexpr qint64 kReadBufferBytes = 1024 * 1024;

const QByteArray kUserAgent = QByteArrayLiteral("Veloran/1.0");

// Loopback, link-local, private, unspecified, broadcast and multicast ranges.
// "::/96" holds the unspecified and loopback addresses and the old
// IPv4-compatible form; IPv4-mapped addresses are checked as IPv4.
const QList<QPair<QHostAddress, int>> &refusedSubnets()
{
    static const QList<QPair<QHostAddress, int>> kSubnets = [] {
        const char *const texts[] = {"0.0.0.0/8", "10.0.0.0/8", "127.0.0.0/8", "169.254.0.0/16",
            "172.16.0.0/12", "192.168.0.0/16", "224.0.0.0/4", "255.255.255.255/32", "::/96",
            "fe80::/10", "fec0::/10", "fc00::/7", "ff00::/8"};
        QList<QPair<QHostAddress, int>> subnets;
        for (const char *text : texts)
            subnets.append(QHostAddress::parseSubnet(QString::fromLatin1(text)));
        return subnets;
    }();
    return kSubnets;
}

// One warning per refused host for the whole run, however often a book asks.
void logRefusal(const QString &host)
{
    static QMutex mutex;
    static QSet<QString> logged;
    QMutexLocker locker(&mutex);
    if (logged.contains(host))
        return;
    logged.insert(host);
    locker.unlock();
    qWarning("Web image refused: %s is a local or private address", qPrintable(host));
}

bool isWebScheme(const QString &scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

// One GET in flight, living on the thread that waits for it. Other threads
// reach it only through abort(), which posts to that thread.
class HttpFetcher::Operation : public QObject
{
public:
    Operation(HttpFetcher &fetcher, const QUrl &url) : m_fetcher(fetcher), m_current(url) { }

    // From any thread: the wait ends at once.
    void abort()
    {
        m_aborted.requestStop();
        QMetaObject::invokeMethod(
            this, [this] { stop(Failure::Aborted); }, Qt::QueuedConnection);
    }

    Failure run(QByteArray *body)
    {
        const Options &options = m_fetcher.m_options;
        QNetworkAccessManager manager;
        QEventLoop loop;
        QTimer whole;
        whole.setSingleShot(true);
        connect(&whole, &QTimer::timeout, this, [this] { stop(Failure::TooSlow); });
        whole.start(options.totalTimeoutMs);

        // Redirects are followed here, one request at a time, so that each
        // target is checked before anything is sent to it.
        for (int redirects = 0;; ++redirects) {
            if (m_aborted.isSet())
                return Failure::Aborted;
            const std::unique_ptr<QNetworkReply> reply(manager.get(requestFor(m_current)));
            m_reply = reply.get();
            m_reply->setReadBufferSize(kReadBufferBytes);
            connect(m_reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            // TLS errors are never ignored.
            connect(m_reply, &QNetworkReply::sslErrors, this, [this] { stop(Failure::Http); });
            connect(
                m_reply, &QNetworkReply::metaDataChanged, this, &Operation::checkDeclaredLength);
            connect(m_reply, &QNetworkReply::readyRead, this, &Operation::take);
            m_body.clear();
            loop.exec();

            const Failure failure = finish();
            const QUrl target = redirectTarget();
            m_reply = nullptr;
            if (failure != Failure::None)
                return failure;
            if (target.isEmpty()) {
                *body = std::move(m_body);
                return Failure::None;
            }
            if (redirects == options.maxRedirects)
                return Failure::Http;
            const QUrl next = m_current.resolved(target);
            if (!isSaferOrEqualRedirect(m_current, next))
                return Failure::Refused;
            const Failure check = m_fetcher.checkHost(next);
            if (check != Failure::None)
                return check;
            m_current = next;
        }
    }

private:
    // Runs inside the loop of run(); the first reason given is the one kept.
    void stop(Failure failure)
    {
        if (m_failure == Failure::None)
            m_failure = failure;
        if (m_reply && m_reply->isRunning())
            m_reply->abort(); // finished() ends the loop
    }

    void take()
    {
        if (!m_reply)
            return;
        m_body += m_reply->readAll();
        if (m_body.size() > m_fetcher.m_options.maxBodyBytes)
            stop(Failure::TooLarge);
    }

    void checkDeclaredLength()
    {
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 300 && status < 400)
            return; // a redirect's own body is dropped
        bool known = false;
        const qint64 length
            = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && length > m_fetcher.m_options.maxBodyBytes)
            stop(Failure::TooLarge);
    }

    QUrl redirectTarget() const
    {
        return m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    }

    QNetworkRequest requestFor(const QUrl &url) const
    {
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::UserAgentHeader, kUserAgent);
        request.setAttribute(
            QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // Aborts after this long without data; the whole transfer may last longer.
        request.setTransferTimeout(m_fetcher.m_options.silenceTimeoutMs);
        return request;
    }

    // What the reply that has just ended came to.
    Failure finish()
    {
        if (m_failure != Failure::None)
            return m_failure;
        const QNetworkReply::NetworkError error = m_reply->error();
        if (error == QNetworkReply::OperationCanceledError)
            return Failure::TooSlow; // cancelled by nobody but the silence timeout
        if (error != QNetworkReply::NoError)
            return Failure::Http;
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool redirect = status >= 300 && status < 400;
        if (status < 200 || status >= 400 || (redirect && redirectTarget().isEmpty()))
            return Failure::Http;
        take();
        return m_failure;
    }

    HttpFetcher &m_fetcher;
    QUrl m_current;
    QNetworkReply *m_reply = nullptr;
    QByteArray m_body;
    Failure m_failure = Failure::None;
    StopSource m_aborted;
};

HttpFetcher::HttpFetcher() : HttpFetcher(Options()) { }

HttpFetcher::HttpFetcher(Options options) : m_options(std::move(options)) { }

HttpFetcher::~HttpFetcher()
{
    close();
    QMutexLocker locker(&m_mutex);
    while (!m_running.isEmpty())
        m_ended.wait(&m_mutex);
}

HttpFetcher &HttpFetcher::defaultInstance()
{
    // Never destroyed: pool jobs may still fetch while statics are torn down.
    static HttpFetcher *const s_fetcher = new HttpFetcher;
    return *s_fetcher;
}

QByteArray HttpFetcher::fetch(const QString &urlText, Failure *failure)
{
    const auto finish = [failure](Failure result, QByteArray body = QByteArray()) {
        if (failure)
            *failure = result;
        return body;
    };
    const QUrl url(urlText, QUrl::TolerantMode);
    if (urlText.isEmpty() || !url.isValid() || !isWebScheme(url.scheme()) || url.host().isEmpty())
        return finish(Failure::BadUrl);

    Operation operation(*this, url);
    {
        QMutexLocker locker(&m_mutex);
        if (m_closed)
            return finish(Failure::Aborted);
        m_running.insert(&operation);
    }
    QByteArray body;
    Failure result = checkHost(url);
    if (result == Failure::None)
        result = operation.run(&body);
    {
        QMutexLocker locker(&m_mutex);
        m_running.remove(&operation);
        if (m_running.isEmpty())
            m_ended.wakeAll();
    }
    return finish(result, result == Failure::None ? body : QByteArray());
}

void HttpFetcher::abortAll()
{
    QMutexLocker locker(&m_mutex);
    for (Operation *operation : std::as_const(m_running))
        operation->abort();
}

void HttpFetcher::close()
{
    QMutexLocker locker(&m_mutex);
    m_closed = true;
    for (Operation *operation : std::as_const(m_running))
        operation->abort();
}

HttpFetcher::Failure HttpFetcher::checkHost(const QUrl &url)
{
    const QString host = url.host();
    if (m_options.trustedHosts.contains(host))
        return Failure::None;
    QList<QHostAddress> addresses;
    QHostAddress literal;
    if (literal.setAddress(host)) {
        addresses.append(literal);
    } else {
        const QHostInfo info = QHostInfo::fromName(host);
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
            return Failure::Http;
        addresses = info.addresses();
    }
    // Any one refused address refuses the host: the connection may use it.
    for (const QHostAddress &address : std::as_const(addresses)) {
        if (!isPublicAddress(address)) {
            logRefusal(host);
            return Failure::Refused;
        }
    }
    return Failure::None;
}

bool HttpFetcher::isPublicAddress(const QHostAddress &address)
{
    if (address.isNull())
        return false;
    bool mapped = false;
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    const QHostAddress plain = mapped ? QHostAddress(ipv4) : address;
    for (const auto &subnet : refusedSubnets()) {
        if (plain.isInSubnet(subnet))
            return false;
    }
    return true;
}

bool HttpFetcher::isSaferOrEqualRedirect(const QUrl &from, const QUrl &to)
{
    if (!isWebScheme(to.scheme()))
        return false;
    return !(from.scheme() == QLatin1String("https") && to.scheme() == QLatin1String("http"));
}

QByteArray defaultHttpFetch(const QString &url)
{
    return HttpFetcher::defaultInstance().fetch(url);
}

QThreadPool *webFetchPool()
{
    struct Pool : QThreadPool
    {
        Pool() { setMaxThreadCount(kWebFetchThreads); }
    };
    // Destroyed at exit, after waiting for its threads; shutdown has let its
    // jobs end long before.
    static Pool s_pool;
    return &s_pool;
}
