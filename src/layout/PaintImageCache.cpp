#include "PaintImageCache.h"

#include "IBookImageResolver.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>

namespace {

// Decoded pixels kept for painting. The resolver usually holds the same images,
// and QImage copies share their pixels, so this bounds only what a resolver
// without a cache of its own would leave here.
constexpr qsizetype kMaxCostKiB = 512 * 1024;

qsizetype costOf(const QImage &image)
{
    // Clamped, so that one huge image still fits (evicting the others) instead
    // of being refused and fetched again at every paint.
    return qBound<qsizetype>(1, image.sizeInBytes() / 1024, kMaxCostKiB);
}

} // namespace

PaintImageCache::PaintImageCache()
    : m_images(kMaxCostKiB)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        moveToThread(app->thread());
}

PaintImageCache &PaintImageCache::instance()
{
    // Never destroyed: pool jobs may still finish while statics are torn down.
    static PaintImageCache *const s_cache = new PaintImageCache;
    return *s_cache;
}

QImage PaintImageCache::image(IBookImageResolver *resolver, const QString &url)
{
    if (!resolver || url.isEmpty())
        return {};

    QMutexLocker locker(&m_mutex);
    if (const QImage *cached = m_images.object(url))
        return *cached;
    if (m_pending.contains(url))
        return {};
    m_pending.insert(url);
    const quint64 generation = m_generation;
    locker.unlock();

    QThreadPool::globalInstance()->start(
        [this, resolver, url, generation] { fetch(resolver, url, generation); });
    return {};
}

void PaintImageCache::clear()
{
    QMutexLocker locker(&m_mutex);
    m_images.clear();
    m_pending.clear();
    ++m_generation;
}

void PaintImageCache::fetch(IBookImageResolver *resolver, const QString &url, quint64 generation)
{
    const QImage image = resolver->resolveImage(url);

    QMutexLocker locker(&m_mutex);
    if (generation != m_generation)
        return;
    m_pending.remove(url);
    // A missing image is not remembered: the next paint asks again.
    if (image.isNull())
        return;
    m_images.insert(url, new QImage(image), costOf(image));
    locker.unlock();
    emit imageReady(url);
}
