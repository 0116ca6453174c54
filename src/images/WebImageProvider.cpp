/*
 * Resolves a URL to an image through a Cache that the provider, its request jobs and direct
 * callers share under one mutex. fetch checks memory and the recent-failure table, waits while
 * another thread loads the same URL, then loads from disk or network with the lock released and
 * records the outcome for the waiters. cached and cachedSize read memory and then disk, never the
 * network. Jobs bracket their work with beginJob and endJob, and close, which the destructor
 * calls, refuses new jobs and waits for the running ones.
 */
#include "WebImageProvider.h"

#include "DiskWebImageStorage.h"
#include "EntryImageProvider.h"
#include "HttpFetch.h"
#include "ImageDecode.h"
#include "ImageHeader.h"
#include "ImageMemoryCache.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QThreadPool>
#include <QUrl>
#include <QWaitCondition>

namespace {

// An id that requestImageResponse answers with an imageless response, without touching the cache
// or the pool.
const QString kWarmupId = QStringLiteral("__warmup__");

// Failed URLs remembered at most; older entries go first once it is full.
constexpr qsizetype kMaxFailures = 4096;

// Checked before Qt's readers see it, as a book's picture is.
QImage decoded(const QByteArray &bytes)
{
    // An empty body, from a failed fetch or a missing disk copy, becomes a null image without
    // reaching the decoder.
    return bytes.isEmpty() ? QImage() : ImageDecode::decode(bytes);
}

} // namespace

// The provider's state, shared with its request jobs.
class WebImageProvider::Cache
{
public:
    Cache(std::shared_ptr<IWebImageStorage> storage, FetchFunction fetch, Limits limits)
        : m_storage(std::move(storage)),
          m_fetch(fetch ? std::move(fetch) : FetchFunction(defaultHttpFetch)),
          m_retryAfterMs(limits.retryAfterMs), m_images(limits.memoryBytes)
    {
        // Started with the cache, so the times in m_failedAt are milliseconds since construction.
        m_clock.start();
    }

    QImage fetch(const QString &url)
    {
        QMutexLocker locker(&m_mutex);
        // A loop because any ended fetch or job wakes every waiter: each pass checks memory, the
        // failure table and the in-flight set again, so a waiter returns what another thread has
        // just recorded.
        while (true) {
            const QImage hit = m_images.find(url);
            if (!hit.isNull())
                return hit;
            if (failedRecentlyLocked(url))
                return {};
            if (!m_inFlight.contains(url))
                break;
            // Someone fetches it already: wait for that answer.
            m_changed.wait(&m_mutex);
        }
        // Marked before unlocking, so later callers for this URL wait instead of starting a second
        // load, while loads of other URLs go on.
        m_inFlight.insert(url);
        locker.unlock();

        const QImage image = load(url);

        locker.relock();
        // Cleared and waiters woken on failure too, or they would sleep forever; the recorded
        // failure makes them return null at once.
        m_inFlight.remove(url);
        if (image.isNull())
            rememberFailure(url);
        else
            m_images.insert(url, image);
        m_changed.wakeAll();
        return image;
    }

    QImage cached(const QString &url)
    {
        {
            QMutexLocker locker(&m_mutex);
            const QImage hit = m_images.find(url);
            if (!hit.isNull())
                return hit;
        }
        // Read and decoded unlocked; a decoded copy goes into memory so the next call is a hit,
        // but a null result is not recorded as a failure.
        const QImage image = decoded(readDisk(cacheKey(url)));
        if (!image.isNull()) {
            QMutexLocker locker(&m_mutex);
            m_images.insert(url, image);
        }
        return image;
    }

    QSize cachedSize(const QString &url)
    {
        {
            QMutexLocker locker(&m_mutex);
            const QImage hit = m_images.find(url);
            if (!hit.isNull())
                return hit.size();
        }
        const QByteArray bytes = readDisk(cacheKey(url));
        if (bytes.isEmpty())
            return {};
        // whole is true because the disk copy is the full file; any status other than Sized,
        // NeedMore included, gives an invalid size.
        const ImageHeader::Reading header = ImageHeader::read(bytes, true);
        return header.status == ImageHeader::Reading::Sized ? header.size : QSize();
    }

    bool failedRecently(const QString &url)
    {
        QMutexLocker locker(&m_mutex);
        return failedRecentlyLocked(url);
    }

    // A request job runs only while the provider lives.
    bool beginJob()
    {
        QMutexLocker locker(&m_mutex);
        // Once closed, no job counts itself in, so the wait in close can end.
        if (m_closed)
            return false;
        ++m_jobs;
        return true;
    }

    void endJob()
    {
        QMutexLocker locker(&m_mutex);
        // Only the last job to end wakes, for close; fetch waiters wake too and check their URL
        // again.
        if (--m_jobs == 0)
            m_changed.wakeAll();
    }

    void close()
    {
        QMutexLocker locker(&m_mutex);
        m_closed = true;
        while (m_jobs > 0)
            m_changed.wait(&m_mutex);
    }

private:
    QByteArray readDisk(const QString &key) const
    {
        // A null storage means no disk cache; a key it lacks reads as empty.
        if (!m_storage || !m_storage->contains(key))
            return {};
        return m_storage->read(key);
    }

    // Disk, then network; outside the lock.
    QImage load(const QString &url)
    {
        const QString key = cacheKey(url);
        // A cache file that does not decode is bypassed and replaced below.
        QImage image = decoded(readDisk(key));
        if (!image.isNull())
            return image;
        // The body is stored only if it decodes, so a failed or undecodable response never becomes
        // a cache file.
        const QByteArray body = m_fetch(url);
        image = decoded(body);
        if (!image.isNull() && m_storage)
            m_storage->write(key, body);
        return image;
    }

    bool failedRecentlyLocked(const QString &url) const
    {
        const auto found = m_failedAt.constFind(url);
        // With the default 600000 ms, a failure recorded at 1000 ms keeps the URL failed until
        // 601000 ms.
        return found != m_failedAt.cend() && m_clock.elapsed() - *found < m_retryAfterMs;
    }

    void rememberFailure(const QString &url)
    {
        const qint64 now = m_clock.elapsed();
        // Expired failures are dropped only when the table is full.
        if (m_failedAt.size() >= kMaxFailures) {
            m_failedAt.removeIf(
                [this, now](const auto &entry) { return now - entry.value() >= m_retryAfterMs; });
        }
        if (m_failedAt.size() >= kMaxFailures) {
            // Still full of fresh failures: forget the oldest.
            const auto oldest = std::min_element(m_failedAt.cbegin(), m_failedAt.cend());
            m_failedAt.remove(oldest.key());
        }
        m_failedAt.insert(url, now);
    }

    const std::shared_ptr<IWebImageStorage> m_storage;
    const FetchFunction m_fetch;
    const qint64 m_retryAfterMs;
    QElapsedTimer m_clock;

    QMutex m_mutex;
    QWaitCondition m_changed; // a fetch or a job has ended
    ImageMemoryCache m_images;
    // URLs being loaded; fetch calls for them wait on m_changed.
    QSet<QString> m_inFlight;
    QHash<QString, qint64> m_failedAt; // ms on m_clock
    int m_jobs = 0;
    bool m_closed = false;
};

WebImageProvider::WebImageProvider()
    : WebImageProvider(std::make_shared<DiskWebImageStorage>(), FetchFunction())
{ }

WebImageProvider::WebImageProvider(std::shared_ptr<IWebImageStorage> storage, FetchFunction fetcher)
    : WebImageProvider(std::move(storage), std::move(fetcher), Limits())
{ }

WebImageProvider::WebImageProvider(
    std::shared_ptr<IWebImageStorage> storage, FetchFunction fetcher, Limits limits)
    : m_cache(std::make_shared<Cache>(std::move(storage), std::move(fetcher), limits))
{ }

WebImageProvider::~WebImageProvider()
{
    // Jobs still queued hold the shared Cache, find it closed and give a null image.
    m_cache->close();
}

WebImageProvider *WebImageProvider::defaultInstance()
{
    // Never destroyed: the resolver's pool jobs may use it until the very end.
    static WebImageProvider *const s_provider = [] {
        auto *provider = new WebImageProvider;
        if (QCoreApplication *app = QCoreApplication::instance())
            provider->moveToThread(app->thread());
        return provider;
    }();
    return s_provider;
}

QString WebImageProvider::cacheKey(const QString &url)
{
    static const QSet<QString> kSuffixes
        = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
            QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("svg")};
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex());
    // The suffix comes from the decoded path, so a query after it does not hide it; a path ending
    // in a.PNG gives the digest plus ".png".
    const QString path = QUrl(url, QUrl::TolerantMode).path(QUrl::FullyDecoded);
    const QString suffix = QFileInfo(path).suffix().toLower();
    return kSuffixes.contains(suffix) ? digest + QLatin1Char('.') + suffix : digest;
}

QImage WebImageProvider::fetchImage(const QString &url, const QSize &size)
{
    if (url.isEmpty())
        return {};
    // The cache keeps the full-size image; each request scales its own copy.
    return scaleToFit(m_cache->fetch(url), size);
}

QImage WebImageProvider::cachedImage(const QString &url)
{
    return url.isEmpty() ? QImage() : m_cache->cached(url);
}

QSize WebImageProvider::cachedImageSize(const QString &url)
{
    return url.isEmpty() ? QSize() : m_cache->cachedSize(url);
}

bool WebImageProvider::failedRecently(const QString &url)
{
    return m_cache->failedRecently(url);
}

void WebImageProvider::setStopFlag(StopFlag stop)
{
    m_stop = std::move(stop);
}

QQuickImageResponse *WebImageProvider::requestImageResponse(
    const QString &id, const QSize &requestedSize)
{
    if (id == kWarmupId) {
        // Never started: finished() comes from this thread's event loop, after
        // the caller has the response.
        auto *response = new AsyncImageResponse(AsyncImageResponse::Job([] { return QImage(); }));
        QMetaObject::invokeMethod(response, "finished", Qt::QueuedConnection);
        return response;
    }
    // Captures the shared Cache rather than the provider, so a job that runs after the provider is
    // gone still finds it, and beginJob turns it away.
    auto job = [cache = m_cache, id, requestedSize]() -> QImage {
        if (id.isEmpty() || !cache->beginJob())
            return {};
        QImage image = scaleToFit(cache->fetch(id), requestedSize);
        cache->endJob();
        return image;
    };
    auto *response = new AsyncImageResponse(AsyncImageResponse::Job(std::move(job)));
    response->setStopFlag(m_stop);
    // It may wait on the network, or on another fetch of the same URL.
    webFetchPool()->start(response, 0);
    return response;
}
