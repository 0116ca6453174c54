#pragma once

// Serves images that lie inside books to Qt Quick: "image://<id>/<entry>?src=
// <book>" is answered by a pool job that opens a fresh byte source on the
// book, reads the entry, decodes it and scales it to the requested size.
// Nothing is cached. AsyncImageResponse runs such a job; the web image
// provider uses it and scaleToFit too. A Qt Quick adapter, built into
// veloran_formats_quick; the decoding itself (EntryImage.h) needs no Qt Quick.

#include "EntryImage.h"
#include "FormatReader.h"
#include "StopFlag.h"

#include <QImage>
#include <QQuickAsyncImageProvider>
#include <QQuickImageResponse>
#include <QRunnable>
#include <QString>

#include <functional>
#include <memory>

// One asynchronous image answer. Started on a pool thread, it runs its job
// once (unless cancelled first) and emits finished() exactly once, cancelled
// or not, from the event loop of the thread it was made on. Qt Quick owns and
// deletes it after finished(); the pool does not.
class AsyncImageResponse : public QQuickImageResponse, public QRunnable
{
    Q_OBJECT

public:
    using Job = std::function<QImage()>;
    // A job that says why it gave no image.
    using ReportingJob = std::function<QImage(QString &errorString)>;

    explicit AsyncImageResponse(Job job);
    explicit AsyncImageResponse(ReportingJob job);

    // Null while the image is null.
    QQuickTextureFactory *textureFactory() const override;
    // Marks the response cancelled; a job already running is not interrupted.
    void cancel() override;
    // Once `stop` is true the response, when it has not started, skips its
    // job as if cancelled: at quit nobody sees the image. Set before it starts.
    void setStopFlag(StopFlag stop);
    void run() override;
    // Why there is no image; empty when there is one.
    QString errorString() const override;

private:
    ReportingJob m_job;
    StopSource m_cancelled;
    StopFlag m_stop;
    QImage m_image;
    QString m_errorString;
};

class EntryImageProvider : public QQuickAsyncImageProvider
{
public:
    // Requests that have not started when `stop` becomes true give no image.
    EntryImageProvider(SourceFactory sourceFactory, QString providerId, StopFlag stop = {});

    // id is "<entry>?src=<percent-encoded book path>". The response is
    // already started on the global pool; the caller owns it.
    QQuickImageResponse *requestImageResponse(
        const QString &id, const QSize &requestedSize) override;

    // One entry of an opened source, decoded and scaled; null on any failure,
    // with the reason in *errorString when it is given (loadEntryImage).
    static QImage loadImageFromSource(IByteSource &source, const QString &entry,
        const QSize &requestedSize, QString *errorString = nullptr);

private:
    SourceFactory m_sourceFactory;
    StopFlag m_stop;
};
