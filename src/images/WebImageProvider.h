#pragma once

#include "StopFlag.h"

#include <QImage>
#include <QQuickAsyncImageProvider>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class IWebImageStorage;

// Turns an http or https URL into a decoded image: from a memory cache, else
// from the disk store, else from the network through a fetch function.
// Registered with the QML engine as "web", it answers Qt Quick's requests for
// "image://web/<url>" on jobs of the web fetch pool; the image resolver uses
// it directly.
//
// One fetch per URL is in flight at a time: concurrent asks for it wait for
// that one. A URL whose fetch failed is not asked for again for ten minutes.
// The memory cache holds full-size images, bounded by their bytes (least
// recently used go first); one download serves every size.
class WebImageProvider : public QQuickAsyncImageProvider
{
public:
    // The body for a URL; empty on failure.
    using FetchFunction = std::function<QByteArray(const QString &url)>;

    struct Limits
    {
        qint64 memoryBytes = qint64(256) * 1024 * 1024;
        int retryAfterMs = 10 * 60 * 1000; // a failed URL rests this long
    };

    // Over a disk store in the default folder, fetching with defaultHttpFetch.
    WebImageProvider();
    // storage may be null (no disk cache); an empty fetcher means defaultHttpFetch.
    WebImageProvider(std::shared_ptr<IWebImageStorage> storage, FetchFunction fetcher);
    WebImageProvider(
        std::shared_ptr<IWebImageStorage> storage, FetchFunction fetcher, Limits limits);
    // Waits for the request jobs still running; those not started yet give no image.
    ~WebImageProvider() override;

    // Serves the image resolver when it has no provider of its own (after
    // shutdown has taken the registered one away). Made on first use.
    static WebImageProvider *defaultInstance();

    // The disk file name of url: the lower-case hex SHA-256 of its UTF-8 bytes,
    // plus "." and the path's suffix when that is an image suffix.
    static QString cacheKey(const QString &url);

    // The image for url scaled to fit size (no positive side: as it is), or a
    // null image. Blocks while it reads the disk or the network: call it on
    // the web fetch pool.
    QImage fetchImage(const QString &url, const QSize &size);

    // The image from memory or disk, never from the network; null when neither
    // holds it.
    QImage cachedImage(const QString &url);
    // Its size from memory, or from the header of the disk copy without
    // decoding; invalid when neither holds it.
    QSize cachedImageSize(const QString &url);
    // Whether url failed less than retryAfterMs ago.
    bool failedRecently(const QString &url);

    // Requests not started when `stop` becomes true give no image. Set
    // before the first request.
    void setStopFlag(StopFlag stop);

    // id is the http(s) URL; "__warmup__" finishes at once without an image.
    QQuickImageResponse *requestImageResponse(
        const QString &id, const QSize &requestedSize) override;

private:
    class Cache;
    // Shared with the request jobs, which may start after the provider is gone.
    std::shared_ptr<Cache> m_cache;
    StopFlag m_stop;
};
