#include "EntryImageProvider.h"

#include "ImageUrl.h"

#include <QThreadPool>

AsyncImageResponse::AsyncImageResponse(Job job)
    : AsyncImageResponse(
        job ? ReportingJob([job = std::move(job)](QString &) { return job(); }) : ReportingJob())
{ }

AsyncImageResponse::AsyncImageResponse(ReportingJob job) : m_job(std::move(job))
{
    setAutoDelete(false);
}

QQuickTextureFactory *AsyncImageResponse::textureFactory() const
{
    if (m_image.isNull())
        return nullptr;
    return QQuickTextureFactory::textureFactoryForImage(m_image);
}

void AsyncImageResponse::cancel()
{
    m_cancelled.requestStop();
}

void AsyncImageResponse::setStopFlag(StopFlag stop)
{
    m_stop = std::move(stop);
}

void AsyncImageResponse::run()
{
    if (m_cancelled.isSet() || m_stop.isSet()) {
        m_errorString = QStringLiteral("Image request cancelled");
    } else if (m_job) {
        QString error;
        m_image = m_job(error);
        if (m_image.isNull())
            m_errorString = error.isEmpty() ? QStringLiteral("Image not available") : error;
    } else {
        m_errorString = QStringLiteral("Image not available");
    }
    // Qt Quick connects to finished() only once requestImageResponse() has
    // returned, on the response's thread: emitted here, a quick job's signal
    // could come first and be lost, leaving the image loading for ever. It
    // goes through that thread's event loop instead. Qt Quick may delete the
    // response as soon as it sees finished(): touch no member after this line.
    QMetaObject::invokeMethod(this, &QQuickImageResponse::finished, Qt::QueuedConnection);
}

QString AsyncImageResponse::errorString() const
{
    return m_errorString;
}

// The id is in the URLs this provider is registered under; the job needs
// only the factory.
EntryImageProvider::EntryImageProvider(
    SourceFactory sourceFactory, QString /*providerId*/, StopFlag stop)
    : m_sourceFactory(std::move(sourceFactory)), m_stop(std::move(stop))
{ }

QQuickImageResponse *EntryImageProvider::requestImageResponse(
    const QString &id, const QSize &requestedSize)
{
    const ImageUrl::Parsed parsed = ImageUrl::parseProviderId(id);
    auto job = [factory = m_sourceFactory, bookPath = parsed.src, entry = parsed.entry,
                   requestedSize](QString &error) -> QImage {
        if (bookPath.isEmpty()) {
            error = QStringLiteral("No book path in image request: ") + entry;
            return QImage();
        }
        const std::unique_ptr<IByteSource> source = factory ? factory() : nullptr;
        if (!source || !source->open(bookPath)) {
            error = QStringLiteral("Cannot open book: ") + bookPath;
            return QImage();
        }
        return loadImageFromSource(*source, entry, requestedSize, &error);
    };
    auto *response = new AsyncImageResponse(AsyncImageResponse::ReportingJob(std::move(job)));
    response->setStopFlag(m_stop);
    QThreadPool::globalInstance()->start(response, 0);
    return response;
}

QImage EntryImageProvider::loadImageFromSource(
    IByteSource &source, const QString &entry, const QSize &requestedSize, QString *errorString)
{
    return loadEntryImage(source, entry, requestedSize, errorString);
}
