#pragma once

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>

class IBookImageResolver;

// Images for painting, fetched off the painting thread. Painting takes what is
// here now and never waits on the resolver, which may decode or download: a
// miss starts one background fetch per URL on the global thread pool, and
// imageReady() tells the items to paint again once the image has arrived.
// Thread-safe; lives for the whole process.
class PaintImageCache : public QObject
{
    Q_OBJECT

public:
    // The one cache. First call it from the GUI thread (KnuthPlassItem's
    // constructor does) so that imageReady reaches the items by queued calls.
    static PaintImageCache &instance();

    // The image for url when it is here now; otherwise a null image, and a
    // fetch through resolver is started unless one is already running for url.
    // A null resolver gives a null image. Never blocks on the resolver.
    QImage image(IBookImageResolver *resolver, const QString &url);

    // Forgets every image; fetches still running are dropped when they end.
    void clear();

signals:
    // Emitted on the fetching thread when a fetched image is ready.
    void imageReady(const QString &url);

private:
    PaintImageCache();

    void fetch(IBookImageResolver *resolver, const QString &url, quint64 generation);

    QMutex m_mutex;
    QCache<QString, QImage> m_images; // cost in KiB
    QSet<QString> m_pending;
    quint64 m_generation = 0;
};
