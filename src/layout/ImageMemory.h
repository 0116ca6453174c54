#pragma once

// Pixel memory for the painted items' images, kept once the scene graph lets
// go of an image and given to the next one that fits. Scrolling paints
// several images a frame as rows come into view; memory fresh from the
// system costs a page fault per page on first fill, tens of milliseconds for
// a few megabytes. Thread-safe: an image's texture may be dropped on the
// render thread.

#include <QImage>
#include <QList>
#include <QMutex>
#include <QSize>

class ImageMemory
{
public:
    // An ARGB32 premultiplied image of `size` pixels over kept memory when
    // some fits, else new memory; its memory comes back here when the last
    // copy goes. Not filled. Null when the memory cannot be had.
    static QImage take(const QSize &size);

private:
    struct Block
    {
        uchar *data = nullptr;
        qsizetype bytes = 0;
    };

    static ImageMemory &instance();
    static void giveBack(void *info);

    QMutex m_mutex;
    QList<Block> m_free;
    qsizetype m_freeBytes = 0;
};
