#include "HttpFetch.h"
#include "HttpTestServer.h"
#include "RefusalLog.h"

#include <QFuture>
#include <QHostAddress>
#include <QImage>
#include <QTest>
#include <QtConcurrent>

using Failure = HttpFetcher::Failure;

namespace {

// Lets the test server through; the timeouts of answers that must arrive are
// hang guards, long enough for a busy machine.
HttpFetcher::Options localOptions(int silenceMs = 30000, int totalMs = 60000)
{
    HttpFetcher::Options options;
    options.silenceTimeoutMs = silenceMs;
    options.totalTimeoutMs = totalMs;
    // The entry is a name as well as an address: the redirect tests swap it for "localhost" to
    // show the two are told apart.
    options.trustedHosts = {QStringLiteral("127.0.0.1")};
    return options;
}

QString encoded(const QString &url)
{
    // Encodes ':', '/', '?' and '=' as well, so a whole URL travels as one query value of
    // /redirect?to=.
    return QString::fromLatin1(QUrl::toPercentEncoding(url));
}

} // namespace

class TestHttpFetch : public QObject
{
    Q_OBJECT

private slots:
    void badUrlsNeverReachTheNetwork_data();
    void badUrlsNeverReachTheNetwork();
    void publicAddress_data();
    void publicAddress();
    void redirectSchemes_data();
    void redirectSchemes();

    void answers_data();
    void answers();
    void localHostsRefusedByDefault_data();
    void localHostsRefusedByDefault();
    void redirectIntoLocalNetworkRefused_data();
    void redirectIntoLocalNetworkRefused();
    void refusalLoggedOncePerHost();
    void abortAndClose();

private:
    // One server for the whole run: its counters keep growing from test to test.
    HttpTestServer m_server;
};

void TestHttpFetch::badUrlsNeverReachTheNetwork_data()
{
    QTest::addColumn<QString>("url");
    QTest::addRow("empty") << QString();
    QTest::addRow("ftp") << QStringLiteral("ftp://127.0.0.1/a.png");
    QTest::addRow("file") << QStringLiteral("file:///etc/passwd");
    // The host holds a space and the port is past 65535, so the URL does not parse.
    QTest::addRow("unparsable") << QStringLiteral("http://exa mple.com:99999/x");
    QTest::addRow("no host") << QStringLiteral("http:///a.png");
    QTest::addRow("upper-case scheme is not http") << QStringLiteral("HTTPX://127.0.0.1/a.png");
}

void TestHttpFetch::badUrlsNeverReachTheNetwork()
{
    QFETCH(QString, url);
    HttpFetcher fetcher(localOptions());
    Failure failure = Failure::None;
    // The fetch returns an empty array and overwrites the preset None with BadUrl.
    QCOMPARE(fetcher.fetch(url, &failure), QByteArray());
    QCOMPARE(failure, Failure::BadUrl);
}

void TestHttpFetch::publicAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("isPublic");

    const QList<QPair<const char *, bool>> rows = {
        {"93.184.216.34", true},
        {"8.8.8.8", true},
        {"172.32.0.1", true}, // just past 172.16.0.0/12
        {"2606:2800:220:1:248:1893:25c8:1946", true},
        {"127.0.0.1", false},
        {"127.255.255.254", false},
        {"10.0.0.1", false},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"192.168.1.1", false},
        {"169.254.169.254", false},
        {"0.0.0.0", false},
        {"224.0.0.251", false},
        {"255.255.255.255", false},
        {"::", false},
        {"::1", false},
        {"fe80::1", false},
        {"fc00::1", false},
        {"fd12:3456::1", false},
        {"ff02::1", false},
        {"::ffff:127.0.0.1", false},
        {"::ffff:192.168.0.1", false},
        {"::ffff:8.8.8.8", true},
        {"::127.0.0.1", false},
    };
    // Each row is named after its address text.
    for (const auto &[address, isPublic] : rows)
        QTest::addRow("%s", address) << QString::fromLatin1(address) << isPublic;
}

void TestHttpFetch::publicAddress()
{
    QFETCH(QString, address);
    QFETCH(bool, isPublic);
    const QHostAddress parsed(address);
    // A typo in the table would make the address null and the comparison meaningless.
    QVERIFY(!parsed.isNull());
    QCOMPARE(HttpFetcher::isPublicAddress(parsed), isPublic);
}

void TestHttpFetch::redirectSchemes_data()
{
    QTest::addColumn<QUrl>("from");
    QTest::addColumn<QUrl>("to");
    QTest::addColumn<bool>("allowed");

    const QUrl http(QStringLiteral("http://a.example/x.png"));
    const QUrl https(QStringLiteral("https://a.example/x.png"));
    // Only a redirect that keeps the scheme or goes from http to https is allowed; https to http
    // and any other scheme are not.
    QTest::addRow("http to https") << http << QUrl(QStringLiteral("https://b.example/")) << true;
    QTest::addRow("http to http") << http << QUrl(QStringLiteral("http://b.example/")) << true;
    QTest::addRow("https to https") << https << QUrl(QStringLiteral("https://b.example/")) << true;
    QTest::addRow("https to http") << https << QUrl(QStringLiteral("http://b.example/")) << false;
    QTest::addRow("http to file") << http << QUrl(QStringLiteral("file:///etc/passwd")) << false;
    QTest::addRow("http to ftp") << http << QUrl(QStringLiteral("ftp://b.example/x")) << false;
}

void TestHttpFetch::redirectSchemes()
{
    QFETCH(QUrl, from);
    QFETCH(QUrl, to);
    QFETCH(bool, allowed);
    QCOMPARE(HttpFetcher::isSaferOrEqualRedirect(from, to), allowed);
}

void TestHttpFetch::answers_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("silenceMs");
    QTest::addColumn<int>("totalMs");
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QSize>("imageSize");

    const QSize none;
    // The path picks the server's answer; each image row names the size it decodes to.
    QTest::addRow("image") << "/png/3x2" << 30000 << 60000 << Failure::None << QSize(3, 2);
    QTest::addRow("404 with a body") << "/missing" << 30000 << 60000 << Failure::Http << none;
    QTest::addRow("redirect chain") << "/chain/3" << 30000 << 60000 << Failure::None << QSize(2, 2);
    // Three redirects are followed and twelve are not, so the limit lies from 3 up to 11.
    QTest::addRow("too many redirects") << "/chain/12" << 30000 << 60000 << Failure::Http << none;
    // A 300 ms silence bound ends the fetch long before the 10 s total bound.
    QTest::addRow("silent server") << "/silent" << 300 << 10000 << Failure::TooSlow << none;
    // About 70 bytes, one every 40 ms: the transfer outlasts the silence
    // bound, while no gap comes near it even on a busy machine.
    QTest::addRow("trickle is not silence")
        << "/trickle/0/40" << 2000 << 30000 << Failure::None << QSize(1, 1);
    // 15 ms gaps are far under the 5 s silence bound, yet about 70 of them outlast the 300 ms
    // total.
    QTest::addRow("whole transfer too long")
        << "/trickle/0/15" << 5000 << 300 << Failure::TooSlow << none;
    // The body never ends, so the size bound must stop it well before the 120 s total bound.
    QTest::addRow("endless body") << "/endless" << 30000 << 120000 << Failure::TooLarge << none;
    QTest::addRow("huge declared length")
        << "/huge-length" << 5000 << 20000 << Failure::TooLarge << none;
}

void TestHttpFetch::answers()
{
    QFETCH(QString, path);
    QFETCH(int, silenceMs);
    QFETCH(int, totalMs);
    QFETCH(Failure, failure);
    QFETCH(QSize, imageSize);

    HttpFetcher fetcher(localOptions(silenceMs, totalMs));
    // Aborted is expected by no row, so a fetch that left the value alone fails the comparison.
    Failure result = Failure::Aborted;
    const QByteArray body = fetcher.fetch(m_server.url(path), &result);
    QCOMPARE(result, failure);
    // A valid size means success and a decodable body; every other row must give an empty body.
    if (imageSize.isValid())
        QCOMPARE(QImage::fromData(body).size(), imageSize);
    else
        QCOMPARE(body, QByteArray());
}

void TestHttpFetch::localHostsRefusedByDefault_data()
{
    QTest::addColumn<QString>("host");
    // Every spelling here stands for a loopback or unspecified address, so each must be resolved
    // before it is checked.
    QTest::addRow("loopback address") << QStringLiteral("127.0.0.1");
    QTest::addRow("loopback name") << QStringLiteral("localhost");
    QTest::addRow("IPv6 loopback") << QStringLiteral("[::1]");
    QTest::addRow("IPv4 inside IPv6") << QStringLiteral("[::ffff:127.0.0.1]");
    QTest::addRow("unspecified") << QStringLiteral("0.0.0.0");
    QTest::addRow("decimal loopback") << QStringLiteral("2130706433");
}

void TestHttpFetch::localHostsRefusedByDefault()
{
    QFETCH(QString, host);
    const int before = m_server.totalRequests();
    // Default options list no trusted hosts, so even the test server is refused.
    HttpFetcher fetcher;
    Failure failure = Failure::None;
    const RefusalLog log;
    QCOMPARE(fetcher.fetch(m_server.url(QStringLiteral("/png/2x2"), host), &failure), QByteArray());
    QCOMPARE(failure, Failure::Refused);
    // An unchanged count shows the refusal came before any connection.
    QCOMPARE(m_server.totalRequests(), before);
}

void TestHttpFetch::redirectIntoLocalNetworkRefused_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<Failure>("failure");

    // With only "localhost" trusted, the server's own address is refused when a redirect names it.
    QTest::addRow("into 127.0.0.1") << m_server.url(QStringLiteral("/png/2x2")) << Failure::Refused;
    QTest::addRow("into IPv6 loopback")
        << m_server.url(QStringLiteral("/png/2x2"), QStringLiteral("[::1]")) << Failure::Refused;
    QTest::addRow("into a private network")
        << QStringLiteral("http://10.1.2.3/png/2x2") << Failure::Refused;
    QTest::addRow("into the metadata address")
        << QStringLiteral("http://169.254.169.254/latest/meta-data") << Failure::Refused;
    // A redirect to a file counts as a refusal, not as a bad URL.
    QTest::addRow("into a file") << QStringLiteral("file:///etc/passwd") << Failure::Refused;
    // The trusted name itself stays allowed, which shows the check lets a
    // redirect through when it may.
    QTest::addRow("to the trusted host")
        << m_server.url(QStringLiteral("/png/2x2"), QStringLiteral("localhost")) << Failure::None;
}

void TestHttpFetch::redirectIntoLocalNetworkRefused()
{
    QFETCH(QString, target);
    QFETCH(Failure, failure);

    HttpFetcher::Options options = localOptions();
    options.trustedHosts = {QStringLiteral("localhost")};
    HttpFetcher fetcher(options);
    const int redirects = m_server.requests(QStringLiteral("/redirect"));
    const int images = m_server.requests(QStringLiteral("/png/2x2"));
    const RefusalLog log;

    Failure result = Failure::Aborted;
    // The server answers /redirect with a redirect to the target, whose URL is carried
    // percent-encoded.
    const QByteArray body
        = fetcher.fetch(m_server.url(QStringLiteral("/redirect?to=") + encoded(target),
                            QStringLiteral("localhost")),
            &result);
    QCOMPARE(result, failure);
    // The first hop is always made, once; the refusal comes after it.
    QCOMPARE(m_server.requests(QStringLiteral("/redirect")), redirects + 1);
    // The bool adds one only for the row that should succeed, so a refused redirect never reached
    // the image route.
    QCOMPARE(m_server.requests(QStringLiteral("/png/2x2")), images + (failure == Failure::None));
    QCOMPARE(body.isEmpty(), failure != Failure::None);
}

void TestHttpFetch::refusalLoggedOncePerHost()
{
    // Three refusals per host follow, and the count for each host must stay at one.
    const RefusalLog log;
    HttpFetcher fetcher;
    for (const QString &host : {QStringLiteral("10.99.98.97"), QStringLiteral("192.168.98.97")}) {
        for (int i = 0; i < 3; ++i) {
            Failure failure = Failure::None;
            fetcher.fetch(QStringLiteral("http://%1/a%2.png").arg(host).arg(i), &failure);
            QCOMPARE(failure, Failure::Refused);
        }
        QCOMPARE(RefusalLog::count(host), 1);
    }
}

void TestHttpFetch::abortAndClose()
{
    // Both bounds are a minute, so the silent fetches can only end by abortAll.
    HttpFetcher fetcher(localOptions(60000, 60000));
    const QString silent = m_server.url(QStringLiteral("/silent"));
    const int before = m_server.requests(QStringLiteral("/silent"));
    QList<QFuture<Failure>> fetches;
    for (int i = 0; i < 3; ++i) {
        // Fetches wait on the network: they run where the program runs them,
        // not on the global pool, which may have fewer threads than three.
        fetches.append(QtConcurrent::run(webFetchPool(), [&fetcher, silent] {
            Failure failure = Failure::None;
            fetcher.fetch(silent, &failure);
            return failure;
        }));
    }
    // Waits until the server has seen all three requests, so abortAll meets fetches that are
    // running rather than ones not yet begun.
    QTRY_COMPARE_WITH_TIMEOUT(
        m_server.requests(QStringLiteral("/silent")), before + 3, TestSupport::kPatienceMs);

    fetcher.abortAll();
    for (QFuture<Failure> &fetch : fetches) {
        QTRY_VERIFY_WITH_TIMEOUT(fetch.isFinished(), TestSupport::kPatienceMs);
        QCOMPARE(fetch.result(), Failure::Aborted);
    }

    // Aborting ends what runs; later fetches still work until close().
    Failure failure = Failure::Aborted;
    // After abortAll the fetcher still fetches.
    QVERIFY(!fetcher.fetch(m_server.url(QStringLiteral("/png/1x1")), &failure).isEmpty());
    QCOMPARE(failure, Failure::None);

    // close is final: the next fetch fails as Aborted and never reaches the server.
    fetcher.close();
    const int total = m_server.totalRequests();
    QCOMPARE(fetcher.fetch(m_server.url(QStringLiteral("/png/1x1")), &failure), QByteArray());
    QCOMPARE(failure, Failure::Aborted);
    QCOMPARE(m_server.totalRequests(), total);
}

// No GUI application is needed: QImage::fromData decodes without one, and the QTRY macros run the
// event loop.
QTEST_GUILESS_MAIN(TestHttpFetch)
#include "tst_httpfetch.moc"
