#include "ImageMemory.h"

#include <QMutexLocker>

#include <cstdlib>

namespace {

// What is kept at most; beyond it, memory given back goes to the system.
constexpr qsizetype kMaxKeptBytes = qsizetype(64) * 1024 * 1024;

} // namespace

QImage ImageMemory::take(const QSize &size)
{
    const qsizetype bytesPerLine = qsizetype(size.width()) * 4;
    const qsizetype bytes = bytesPerLine * size.height();
    if (size.isEmpty() || bytes / 4 / size.width() != size.height())
        return {};
    ImageMemory &self = instance();
    Block block;
    {
        QMutexLocker locker(&self.m_mutex);
        // The smallest that fits, not much larger, so tall blocks stay for
        // tall images.
        auto best = self.m_free.end();
        for (auto it = self.m_free.begin(); it != self.m_free.end(); ++it) {
            if (it->bytes >= bytes && it->bytes <= 2 * bytes
                && (best == self.m_free.end() || it->bytes < best->bytes))
                best = it;
        }
        if (best != self.m_free.end()) {
            block = *best;
            self.m_freeBytes -= block.bytes;
            self.m_free.erase(best);
        }
    }
    if (!block.data) {
        block.data = static_cast<uchar *>(std::malloc(size_t(bytes)));
        block.bytes = bytes;
        if (!block.data)
            return {};
    }
    auto *held = new Block(block);
    return QImage(block.data, size.width(), size.height(), bytesPerLine,
        QImage::Format_ARGB32_Premultiplied, &ImageMemory::giveBack, held);
}

ImageMemory &ImageMemory::instance()
{
    // Never destroyed: textures may still go while statics are torn down.
    static ImageMemory *const s_memory = new ImageMemory;
    return *s_memory;
}

void ImageMemory::giveBack(void *info)
{
    const Block block = *static_cast<Block *>(info);
    delete static_cast<Block *>(info);
    ImageMemory &self = instance();
    {
        QMutexLocker locker(&self.m_mutex);
        if (self.m_freeBytes + block.bytes <= kMaxKeptBytes) {
            self.m_free.append(block);
            self.m_freeBytes += block.bytes;
            return;
        }
    }
    std::free(block.data);
}
