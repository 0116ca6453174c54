#pragma once

#include "FormatReader.h"
#include "IBookImageResolver.h"
#include "ImageMemoryCache.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QWaitCondition>

#include <deque>
#include <memory>
#include <optional>

class WebImageProvider;

// The images and image sizes of books, for layout and painting. Understands
// book entries "image://<provider id>/<entry>?src=<book>", web images
// "image://web/<url>" and bare http(s) URLs.
//
// Book entries are read at once through one byte source kept open between
// calls (a book's images come from one open container), sizes from the image
// header alone: from the entry's first bytes, inflated no further than the
// header goes (entryImageSize). Pictures are decoded only once their checks
// pass (ImageDecode). Web images are never waited for: an answer comes from the
// caches (memory, or the provider's memory and disk); otherwise the call
// answers "unknown" at once and one background fetch per URL starts on the
// web fetch pool (HttpFetch.h). When the picture has arrived,
// arrivalNotifier() says so, and the next call gets it.
//
// Safe for concurrent calls from any thread. One mutex guards the caches, the
// web provider pointer and the making and opening of the cached byte source
// (so a byte source's own lock is taken inside it, never the other way
// round); reading entries, decoding, header probing and the web provider run
// outside it.
class BookImageResolver : public IBookImageResolver
{
public:
    BookImageResolver();
    explicit BookImageResolver(SourceFactory factory);
    // The form start-up uses: sources by provider id from the format table,
    // web images from the provider registered as "web" (not owned).
    BookImageResolver(SchemeSourceFactory factory, WebImageProvider *provider);
    // Drops the web fetches not started yet and waits for those running.
    ~BookImageResolver() override;
    Q_DISABLE_COPY_MOVE(BookImageResolver)

    // Each installs its factory, empties the other one, both caches and the
    // cached source.
    void setSourceFactory(SourceFactory factory);
    void setSchemeSourceFactory(SchemeSourceFactory factory);
    void clearCache();

    // Null: WebImageProvider::defaultInstance() serves instead. Whoever
    // destroys the provider clears it here first, and lets the fetches end.
    void setWebProvider(WebImageProvider *provider);

    // The raw bytes of the book entry an "image://" URL names; empty when none.
    QByteArray fetchEntryBytes(const QString &url);
    // At most `limit` bytes from the start of that entry, and how the read ended.
    EntryRead fetchEntryPart(const QString &url, qint64 limit);

    QImage resolveImage(const QString &url) override;
    QSizeF imageSize(const QString &url) override;
    bool knowsSize(const QString &url) override;
    // Made on the thread that made the resolver; emits from the fetching thread.
    ImageArrivalNotifier *arrivalNotifier() override;

    // Blocks until no web fetch is waiting or running.
    void waitForWebFetches();
    // For quitting: the web fetches not started yet never run and none
    // starts any more. Does not wait for the running ones.
    void stopWebFetches();

private:
    WebImageProvider *webProvider(); // under m_mutex
    // A book entry's size from its header; nothing when the entry cannot be read.
    std::optional<QSizeF> entrySize(const QString &url);
    // The answer from the caches for a web URL; otherwise starts its fetch.
    QImage webImage(const QString &url, const QString &webUrl);
    QSizeF webImageSize(const QString &url, const QString &webUrl);
    void requestWebFetch(const QString &url, const QString &webUrl);
    void runWebFetches();
    void store(const QString &url, const QImage &image);
    void installFactories(SourceFactory plain, SchemeSourceFactory scheme);
    void clearLocked(); // both caches and the cached source; under m_mutex
    void resetSources(); // under m_mutex

    SourceFactory m_sourceFactory;
    SchemeSourceFactory m_schemeSourceFactory;
    WebImageProvider *m_webProvider = nullptr;

    QMutex m_mutex;
    ImageMemoryCache m_images; // URL as asked -> full-size image
    QHash<QString, QSizeF> m_sizes;
    QString m_cachedProviderId;
    QString m_cachedBookPath;
    std::shared_ptr<IByteSource> m_cachedSource;

    // Web fetches: URLs waiting or running, the queue of those waiting, and
    // the web fetch pool's jobs working through it.
    QSet<QString> m_webPending;
    std::deque<std::pair<QString, QString>> m_webQueue; // URL as asked, http(s) URL
    int m_webWorkers = 0;
    bool m_closing = false;
    QWaitCondition m_webIdle;

    const std::unique_ptr<ImageArrivalNotifier> m_notifier;
};
