// The one image resolver of the program: book entries, web images and their
// sizes for layout and painting, cached per URL.

#include "BookImageResolver.h"

#include "EntryImage.h"
#include "HttpFetch.h"
#include "ImageDecode.h"
#include "ImageUrl.h"
#include "WebImageProvider.h"

#include <QMutexLocker>
#include <QThreadPool>

#include <algorithm>

namespace {

const QString kImageScheme = QStringLiteral("image://");
const QString kWebPrefix = QStringLiteral("image://web/");
const QString kHttp = QStringLiteral("http://");
const QString kHttps = QStringLiteral("https://");

constexpr qint64 kMaxImageBytes = qint64(256) * 1024 * 1024;
// Web fetches running at once: one per thread of the web fetch pool.
constexpr int kMaxWebWorkers = kWebFetchThreads;

const QSizeF kUnknownSize(-1.0, -1.0);

// The http(s) URL a web image URL names; empty for any other URL.
QString webUrlOf(const QString &url)
{
    const QString web = url.startsWith(kWebPrefix) ? url.mid(kWebPrefix.size()) : url;
    return web.startsWith(kHttp) || web.startsWith(kHttps) ? web : QString();
}

bool isKnown(const QSizeF &size)
{
    return size.width() > 0 && size.height() > 0;
}

} // namespace

BookImageResolver::BookImageResolver()
    : m_images(kMaxImageBytes), m_notifier(std::make_unique<ImageArrivalNotifier>())
{ }

BookImageResolver::BookImageResolver(SourceFactory factory) : BookImageResolver()
{
    m_sourceFactory = std::move(factory);
}

BookImageResolver::BookImageResolver(SchemeSourceFactory factory, WebImageProvider *provider)
    : BookImageResolver()
{
    m_schemeSourceFactory = std::move(factory);
    m_webProvider = provider;
}

BookImageResolver::~BookImageResolver()
{
    stopWebFetches();
    waitForWebFetches();
}

void BookImageResolver::stopWebFetches()
{
    QMutexLocker locker(&m_mutex);
    m_closing = true;
    m_webQueue.clear();
    m_webPending.clear();
}

void BookImageResolver::setSourceFactory(SourceFactory factory)
{
    installFactories(std::move(factory), {});
}

void BookImageResolver::setSchemeSourceFactory(SchemeSourceFactory factory)
{
    installFactories({}, std::move(factory));
}

void BookImageResolver::installFactories(SourceFactory plain, SchemeSourceFactory scheme)
{
    QMutexLocker locker(&m_mutex);
    m_sourceFactory = std::move(plain);
    m_schemeSourceFactory = std::move(scheme);
    clearLocked();
}

void BookImageResolver::clearCache()
{
    QMutexLocker locker(&m_mutex);
    clearLocked();
}

void BookImageResolver::clearLocked()
{
    m_images.clear();
    m_sizes.clear();
    resetSources();
}

void BookImageResolver::setWebProvider(WebImageProvider *provider)
{
    QMutexLocker locker(&m_mutex);
    m_webProvider = provider;
}

ImageArrivalNotifier *BookImageResolver::arrivalNotifier()
{
    return m_notifier.get();
}

void BookImageResolver::resetSources()
{
    m_cachedSource.reset();
    m_cachedProviderId.clear();
    m_cachedBookPath.clear();
}

WebImageProvider *BookImageResolver::webProvider()
{
    return m_webProvider ? m_webProvider : WebImageProvider::defaultInstance();
}

QByteArray BookImageResolver::fetchEntryBytes(const QString &url)
{
    EntryRead read = fetchEntryPart(url, IByteSource::kMaxReadBytes);
    return read.status == EntryRead::Complete ? std::move(read.bytes) : QByteArray();
}

EntryRead BookImageResolver::fetchEntryPart(const QString &url, qint64 limit)
{
    if (!url.startsWith(kImageScheme) || url.size() <= kImageScheme.size())
        return {};
    const qsizetype slash = url.indexOf(QLatin1Char('/'), kImageScheme.size());
    if (slash < 0)
        return {};
    const QString providerId = url.mid(kImageScheme.size(), slash - kImageScheme.size());
    if (providerId == QLatin1String("web") || providerId == QLatin1String("fileicon"))
        return {};
    const ImageUrl::Parsed parsed = ImageUrl::parseProviderId(url.mid(slash + 1));

    // Held while the source is made and opened: one container per book stays
    // open between calls. Reads run outside it, side by side (a source reads
    // from several threads at once), so that a size asked for layout never
    // waits for a picture read whole for painting.
    QMutexLocker locker(&m_mutex);
    // An entry without its book comes from the book open now.
    const QString bookPath = parsed.src.isEmpty() ? m_cachedBookPath : parsed.src;
    if (bookPath.isEmpty() || parsed.entry.isEmpty())
        return {};
    if (!m_cachedSource || providerId != m_cachedProviderId || bookPath != m_cachedBookPath) {
        resetSources();
        std::unique_ptr<IByteSource> source = m_schemeSourceFactory
            ? m_schemeSourceFactory(providerId)
            : (m_sourceFactory ? m_sourceFactory() : nullptr);
        if (!source || !source->open(bookPath))
            return {};
        m_cachedSource = std::move(source);
        m_cachedProviderId = providerId;
        m_cachedBookPath = bookPath;
    }
    // Kept alive by this read should another book replace it meanwhile.
    const std::shared_ptr<const IByteSource> source = m_cachedSource;
    locker.unlock();
    return source->readEntryPart(parsed.entry, limit);
}

QImage BookImageResolver::resolveImage(const QString &url)
{
    if (url.isEmpty())
        return {};
    {
        QMutexLocker locker(&m_mutex);
        const QImage hit = m_images.find(url);
        if (!hit.isNull())
            return hit;
    }
    const QString web = webUrlOf(url);
    if (!web.isEmpty())
        return webImage(url, web);
    if (!url.startsWith(kImageScheme))
        return {};
    const QImage image = ImageDecode::decode(fetchEntryBytes(url));
    store(url, image);
    return image;
}

QSizeF BookImageResolver::imageSize(const QString &url)
{
    if (url.isEmpty())
        return kUnknownSize;
    {
        QMutexLocker locker(&m_mutex);
        const auto size = m_sizes.constFind(url);
        if (size != m_sizes.cend())
            return *size;
        const QImage hit = m_images.find(url);
        if (!hit.isNull())
            return hit.size();
    }
    const QString web = webUrlOf(url);
    if (!web.isEmpty())
        return webImageSize(url, web);
    if (!url.startsWith(kImageScheme))
        return kUnknownSize;

    const std::optional<QSizeF> size = entrySize(url);
    if (!size)
        return kUnknownSize;
    QMutexLocker locker(&m_mutex);
    // The entry's header said what it says: read once, also when it said no
    // size (its pixels, decoded for painting, may tell it later).
    if (isKnown(*size) || !m_sizes.contains(url))
        m_sizes.insert(url, *size);
    return *size;
}

bool BookImageResolver::knowsSize(const QString &url)
{
    // Only a book's entries are read: any other URL is answered at once,
    // a web image's from the caches or as unknown while it is fetched.
    if (!url.startsWith(kImageScheme) || url.startsWith(kWebPrefix))
        return true;
    QMutexLocker locker(&m_mutex);
    return m_sizes.contains(url) || !m_images.find(url).isNull();
}

std::optional<QSizeF> BookImageResolver::entrySize(const QString &url)
{
    // Layout needs the size alone: the header gives it, from the entry's
    // first bytes, and more of them only while the header runs on.
    const std::optional<QSize> size
        = entryImageSize([&](qint64 limit) { return fetchEntryPart(url, limit); });
    if (!size)
        return std::nullopt; // no such entry, or no book to read it from
    return size->isValid() ? QSizeF(*size) : kUnknownSize;
}

void BookImageResolver::store(const QString &url, const QImage &image)
{
    if (image.isNull())
        return; // failures are not cached
    QMutexLocker locker(&m_mutex);
    m_images.insert(url, image);
    m_sizes.insert(url, image.size());
}

QImage BookImageResolver::webImage(const QString &url, const QString &webUrl)
{
    WebImageProvider *provider;
    {
        QMutexLocker locker(&m_mutex);
        provider = webProvider();
    }
    const QImage image = provider->cachedImage(webUrl);
    if (!image.isNull()) {
        store(url, image);
        return image;
    }
    if (!provider->failedRecently(webUrl))
        requestWebFetch(url, webUrl);
    return {};
}

QSizeF BookImageResolver::webImageSize(const QString &url, const QString &webUrl)
{
    WebImageProvider *provider;
    {
        QMutexLocker locker(&m_mutex);
        provider = webProvider();
    }
    const QSizeF size = provider->cachedImageSize(webUrl);
    if (isKnown(size)) {
        QMutexLocker locker(&m_mutex);
        m_sizes.insert(url, size);
        return size;
    }
    if (!provider->failedRecently(webUrl))
        requestWebFetch(url, webUrl);
    return kUnknownSize;
}

void BookImageResolver::requestWebFetch(const QString &url, const QString &webUrl)
{
    QMutexLocker locker(&m_mutex);
    if (m_closing || m_webPending.contains(url))
        return;
    m_webPending.insert(url);
    m_webQueue.emplace_back(url, webUrl);
    if (m_webWorkers < kMaxWebWorkers) {
        ++m_webWorkers;
        webFetchPool()->start([this] { runWebFetches(); });
    }
}

void BookImageResolver::runWebFetches()
{
    QMutexLocker locker(&m_mutex);
    while (!m_closing && !m_webQueue.empty()) {
        const auto [url, webUrl] = m_webQueue.front();
        m_webQueue.pop_front();
        WebImageProvider *const provider = webProvider();
        locker.unlock();

        const QImage image = provider->fetchImage(webUrl, QSize());

        locker.relock();
        m_webPending.remove(url);
        if (image.isNull() || m_closing)
            continue;
        m_images.insert(url, image);
        m_sizes.insert(url, image.size());
        locker.unlock();
        emit m_notifier->imageArrived(url);
        locker.relock();
    }
    if (--m_webWorkers == 0)
        m_webIdle.wakeAll();
}

void BookImageResolver::waitForWebFetches()
{
    QMutexLocker locker(&m_mutex);
    while (m_webWorkers > 0)
        m_webIdle.wait(&m_mutex);
}
