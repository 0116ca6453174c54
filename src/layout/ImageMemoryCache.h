#pragma once

// Decoded images kept in memory by URL, bounded by their bytes; the least
// recently used go first. Not thread-safe: each owner guards it with its own
// mutex. Used by the paint cache, the image resolver and the web provider.

#include <QCache>
#include <QImage>
#include <QString>

class ImageMemoryCache
{
public:
    explicit ImageMemoryCache(qint64 maxBytes) : m_images(kibibytes(maxBytes)) { }

    // The image under key, marked as just used; null when absent.
    QImage find(const QString &key)
    {
        const QImage *image = m_images.object(key);
        return image ? *image : QImage();
    }

    // A null image is not kept. One image larger than the bound still fits,
    // alone, rather than being refused and fetched again at every use.
    void insert(const QString &key, const QImage &image)
    {
        if (image.isNull())
            return;
        const qsizetype cost
            = qBound<qsizetype>(1, kibibytes(image.sizeInBytes()), m_images.maxCost());
        m_images.insert(key, new QImage(image), cost);
    }

    void clear() { m_images.clear(); }

    qsizetype count() const { return m_images.count(); }

private:
    static qsizetype kibibytes(qint64 bytes) { return qsizetype(qMax<qint64>(1, bytes / 1024)); }

    QCache<QString, QImage> m_images; // cost in KiB
};
