#pragma once

// Books and an image resolver for the reading model's tests: readers that
// hand out chunks or pages made in memory, and a resolver whose answers,
// calls and pool-thread blocking the test controls.

#include "FormatReader.h"
#include "IBookImageResolver.h"
#include "Patience.h"
#include "PoolTestSupport.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QSemaphore>
#include <QSet>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

namespace ReadingTestBooks {

class FakeReader : public FormatReader
{
public:
    int mode() const override { return m_mode; }
    bool open(const QString &) override { return true; }
    bool loadMetadata(const QString &) override { return true; }
    QString lastError() const override { return {}; }
    QString filePath() const override { return QStringLiteral("/books/fake"); }
    QString title() const override { return QStringLiteral("Fake"); }
    QString author() const override { return {}; }
    QString coverImageUrl() const override { return {}; }
    QByteArray contentHash() const override { return m_hash; }
    QList<PageInfo> pages() const override { return m_pages; }
    QList<ContentChunk> chunks() const override { return m_chunks; }

    int m_mode = 1;
    QByteArray m_hash;
    QList<ContentChunk> m_chunks;
    QList<PageInfo> m_pages;
};

// Words of five letters and a space: `weight` characters of text.
inline QString filler(int weight)
{
    QString text;
    text.reserve(weight);
    static const char *const kWords[] = {"amber", "birch", "cedar", "delta", "ember", "fjord"};
    for (int i = 0; text.size() < weight; ++i) {
        text += QLatin1String(kWords[i % 6]);
        text += QLatin1Char(' ');
    }
    text.truncate(weight);
    return text;
}

inline BlockItem paragraph(const QString &text)
{
    BlockItem block;
    InlineItem run;
    run.text = text;
    block.inlines.append(run);
    return block;
}

inline BlockItem imageParagraph(const QString &url)
{
    BlockItem block;
    InlineItem image;
    image.kind = InlineItem::Image;
    image.image.set(InlineImage {url});
    block.inlines.append(image);
    return block;
}

// One paragraph of text whose weight is `weight`.
inline ContentChunk textChunk(int weight, const QString &id = QString())
{
    ContentChunk chunk;
    chunk.id = id;
    chunk.blocks.append(paragraph(filler(weight)));
    chunk.weight = weight;
    return chunk;
}

// A paragraph of text, then a block image.
inline ContentChunk chunkWithImage(const QString &url, int textWeight = 200)
{
    ContentChunk chunk = textChunk(textWeight);
    chunk.blocks.append(imageParagraph(url));
    chunk.weight += 1800;
    return chunk;
}

inline QList<ContentChunk> textChunks(int count, int weight = 400)
{
    QList<ContentChunk> chunks;
    for (int i = 0; i < count; ++i)
        chunks.append(textChunk(weight, QStringLiteral("c%1").arg(i)));
    return chunks;
}

inline QByteArray hashOf(const char *name)
{
    return QByteArray(name).leftJustified(16, '.');
}

inline std::unique_ptr<FakeReader> textBook(
    const QList<ContentChunk> &chunks, const QByteArray &hash = hashOf("text"))
{
    auto reader = std::make_unique<FakeReader>();
    reader->m_hash = hash;
    reader->m_chunks = chunks;
    return reader;
}

inline std::unique_ptr<FakeReader> imageBook(
    const QList<QSize> &sizes, const QByteArray &hash = hashOf("comic"))
{
    auto reader = std::make_unique<FakeReader>();
    reader->m_mode = 0;
    reader->m_hash = hash;
    for (qsizetype i = 0; i < sizes.size(); ++i)
        reader->m_pages.append(
            {QStringLiteral("image://cbz/%1.png?src=book.cbz").arg(i), sizes.at(i)});
    return reader;
}

inline std::unique_ptr<FakeReader> portraitComic(
    int pages, const QByteArray &hash = hashOf("comic"))
{
    return imageBook(QList<QSize>(pages, QSize(800, 1200)), hash);
}

// Answers sizes the test sets (unknown otherwise), counts its calls by
// thread, can hold pool-thread calls at a gate, and announces late images
// through its notifier.
class FakeImageResolver : public IBookImageResolver
{
public:
    QImage resolveImage(const QString &) override { return {}; }

    QSizeF imageSize(const QString &url) override
    {
        const bool gui = QThread::currentThread() == QCoreApplication::instance()->thread();
        ++active;
        (gui ? guiCalls : poolCalls).fetch_add(1);
        if (!gui) {
            QMutexLocker lock(&mutex);
            ++poolCallsByUrl[url];
        }
        if (!gui && gated.load() && (gateUrl.isEmpty() || gateUrl == url)) {
            held.release();
            gate.acquire();
            gate.release(); // let the next one through as well
        }
        if (gui && onGuiCall) {
            // One shot: the hook may re-enter the model, which calls again.
            auto hook = std::exchange(onGuiCall, nullptr);
            hook(url);
        }
        --active;
        if (!gui && throwOnPool.load())
            throw std::bad_alloc();
        QMutexLocker lock(&mutex);
        asked.insert(url);
        return sizes.value(url, QSizeF(-1, -1));
    }

    // As a book's resolver: a size set, or read once, is held.
    bool knowsSize(const QString &url) override
    {
        QMutexLocker lock(&mutex);
        return sizes.contains(url) || asked.contains(url);
    }

    int poolCallsFor(const QString &url)
    {
        QMutexLocker lock(&mutex);
        return poolCallsByUrl.value(url);
    }

    ImageArrivalNotifier *arrivalNotifier() override { return &notifier; }

    void setSize(const QString &url, const QSizeF &size)
    {
        QMutexLocker lock(&mutex);
        sizes.insert(url, size);
    }

    // The picture is in: its size is known from now on and the notifier says so.
    void arrive(const QString &url, const QSizeF &size)
    {
        setSize(url, size);
        emit notifier.imageArrived(url);
    }

    // Holds pool-thread calls (for one URL only, when given) until openGate().
    void closeGate(const QString &url = QString())
    {
        gateUrl = url;
        gated = true;
    }
    // True once a pool thread waits at the gate.
    bool waitForHeldCall() { return held.tryAcquire(1, TestSupport::kPatienceMs); }
    void openGate()
    {
        gated = false;
        gate.release();
    }

    std::atomic<int> guiCalls {0};
    std::atomic<int> active {0}; // calls under way
    std::atomic<int> poolCalls {0};
    std::atomic<bool> throwOnPool {false};
    std::function<void(const QString &)> onGuiCall;

private:
    QMutex mutex;
    QHash<QString, QSizeF> sizes;
    QHash<QString, int> poolCallsByUrl;
    QSet<QString> asked; // every URL whose size was asked for
    QString gateUrl; // set before the gate closes
    ImageArrivalNotifier notifier;
    std::atomic<bool> gated {false};
    QSemaphore gate;
    QSemaphore held;
};

} // namespace ReadingTestBooks
