#pragma once

#include "ImageMemoryCache.h"

#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

class IBookImageResolver;

// Images for painting, fetched off the painting thread. Painting takes what is
// here now and never waits on the resolver, which may decode or read a book:
// a miss starts one background fetch per URL on a pool of the cache's own
// (one that the shutdown's pool wait covers too), and imageReady() tells the
// items to paint again once the image has arrived. Not on the global pool:
// Qt's raster painter splits large fills into jobs there and waits for them,
// so a frame would wait behind pictures that take long to decode (a PNG
// after a huge private chunk).
//
// An image the resolver could not give is not asked for again at every paint;
// it is asked again when the resolver announces that it has arrived (a web
// picture that was still on its way). Thread-safe; lives for the whole process.
class PaintImageCache : public QObject
{
    Q_OBJECT

public:
    // The one cache. First call it from the GUI thread (KnuthPlassItem's
    // constructor does) so that imageReady reaches the items by queued calls.
    static PaintImageCache &instance();

    // Installs the resolver every later fetch goes through (not owned) and
    // forgets every image of the previous one. Returns at once: a fetch
    // already inside the previous resolver (a decode nothing can stop) runs
    // on there, and what it gives is dropped. Whoever destroys the previous
    // resolver first waits for the fetch pool (waitForFetches()).
    void setResolver(IBookImageResolver *resolver);
    IBookImageResolver *resolver() const;

    // The image for url when it is here now; otherwise a null image, and a
    // fetch through the resolver is started unless one is already running for
    // url or the resolver had none for it. Never blocks on the resolver.
    QImage image(const QString &url);

    // Blocks until no fetch is waiting or running.
    void waitForFetches();
    // The pool the fetches run on.
    QThreadPool *fetchPool() { return &m_fetches; }

signals:
    // Emitted on the fetching thread when a fetched image is ready.
    void imageReady(const QString &url);

private:
    PaintImageCache();

    void startFetch(const QString &url); // under m_mutex
    void fetch(const QString &url, quint64 generation);
    void onImageArrived(const QString &url);

    mutable QMutex m_mutex;
    IBookImageResolver *m_resolver = nullptr;
    QMetaObject::Connection m_arrivals;
    // Bumped with each new resolver: fetches of an older one are dropped.
    quint64 m_generation = 0;
    // Counts arrivals announced by the resolver, so a fetch that raced one can
    // tell that its empty answer may be stale.
    quint64 m_arrivalCount = 0;
    ImageMemoryCache m_images;
    QSet<QString> m_pending;
    QSet<QString> m_missing;
    QThreadPool m_fetches;
};
