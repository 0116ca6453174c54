#include "PaintImageCache.h"

#include "IBookImageResolver.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>

namespace {

// Decoded pixels kept for painting. The resolver usually holds the same images,
// and QImage copies share their pixels, so this bounds only what a resolver
// without a cache of its own would leave here.
constexpr qint64 kMaxBytes = qint64(256) * 1024 * 1024;

} // namespace

PaintImageCache::PaintImageCache() : m_images(kMaxBytes)
{
    m_fetches.setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 2));
    if (QCoreApplication *app = QCoreApplication::instance())
        moveToThread(app->thread());
}

PaintImageCache &PaintImageCache::instance()
{
    // Never destroyed: pool jobs may still finish while statics are torn down.
    static PaintImageCache *const s_cache = new PaintImageCache;
    return *s_cache;
}

void PaintImageCache::setResolver(IBookImageResolver *resolver)
{
    disconnect(m_arrivals);
    {
        QMutexLocker locker(&m_mutex);
        ++m_generation;
        m_images.clear();
        m_pending.clear();
        m_missing.clear();
        m_resolver = resolver;
    }
    ImageArrivalNotifier *notifier = resolver ? resolver->arrivalNotifier() : nullptr;
    if (notifier) {
        // Direct: the slot only touches state under m_mutex, and must not
        // wait for an event loop to run.
        m_arrivals = connect(notifier, &ImageArrivalNotifier::imageArrived, this,
            &PaintImageCache::onImageArrived, Qt::DirectConnection);
    }
}

IBookImageResolver *PaintImageCache::resolver() const
{
    QMutexLocker locker(&m_mutex);
    return m_resolver;
}

QImage PaintImageCache::image(const QString &url)
{
    QMutexLocker locker(&m_mutex);
    if (!m_resolver || url.isEmpty())
        return {};
    const QImage cached = m_images.find(url);
    if (!cached.isNull() || m_pending.contains(url) || m_missing.contains(url))
        return cached;
    startFetch(url);
    return {};
}

void PaintImageCache::waitForFetches()
{
    m_fetches.waitForDone();
}

void PaintImageCache::startFetch(const QString &url)
{
    m_pending.insert(url);
    const quint64 generation = m_generation;
    m_fetches.start([this, url, generation] { fetch(url, generation); });
}

void PaintImageCache::fetch(const QString &url, quint64 generation)
{
    QMutexLocker locker(&m_mutex);
    // Checked before calling out: a replaced resolver may already be gone.
    if (generation != m_generation)
        return;
    IBookImageResolver *const resolver = m_resolver;
    QImage image;
    // An arrival announced while the resolver was answering may make an empty
    // answer stale: ask once more rather than remember it as missing.
    for (int attempt = 0; attempt < 2 && generation == m_generation; ++attempt) {
        const quint64 arrivalsBefore = m_arrivalCount;
        locker.unlock();
        image = resolver->resolveImage(url);
        locker.relock();
        if (!image.isNull() || m_arrivalCount == arrivalsBefore)
            break;
    }
    if (generation != m_generation)
        return;
    m_pending.remove(url);
    if (image.isNull()) {
        m_missing.insert(url);
        return;
    }
    m_images.insert(url, image);
    locker.unlock();
    emit imageReady(url);
}

void PaintImageCache::onImageArrived(const QString &url)
{
    QMutexLocker locker(&m_mutex);
    ++m_arrivalCount;
    // Only an image some item has asked for is fetched again.
    if (m_missing.remove(url))
        startFetch(url);
}
