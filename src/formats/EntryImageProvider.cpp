#include "EntryImageProvider.h"

#include "ImageUrl.h"

#include <QThreadPool>

namespace {

QImage fail(QString *errorString, const QString &message)
{
    if (errorString)
        *errorString = message;
    return QImage();
}

} // namespace

QImage scaleToFit(QImage image, const QSize &size)
{
    if (image.isNull())
        return image;
    const bool width = size.width() > 0;
    const bool height = size.height() > 0;
    if (width && height)
        return image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (height)
        return image.scaledToHeight(size.height(), Qt::SmoothTransformation);
    if (width)
        return image.scaledToWidth(size.width(), Qt::SmoothTransformation);
    return image;
}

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
    m_cancelled.store(true);
}

void AsyncImageResponse::run()
{
    if (m_cancelled.load()) {
        m_errorString = QStringLiteral("Image request cancelled");
    } else if (m_job) {
        QString error;
        m_image = m_job(error);
        if (m_image.isNull())
            m_errorString = error.isEmpty() ? QStringLiteral("Image not available") : error;
    } else {
        m_errorString = QStringLiteral("Image not available");
    }
    // Qt Quick may delete the response as soon as it sees finished(): touch
    // no member after this line.
    emit finished();
}

QString AsyncImageResponse::errorString() const
{
    return m_errorString;
}

// The id is in the URLs this provider is registered under; the job needs
// only the factory.
EntryImageProvider::EntryImageProvider(SourceFactory sourceFactory, QString /*providerId*/)
    : m_sourceFactory(std::move(sourceFactory))
{ }

QQuickImageResponse *EntryImageProvider::requestImageResponse(
    const QString &id, const QSize &requestedSize)
{
    const ImageUrl::Parsed parsed = ImageUrl::parseProviderId(id);
    auto job = [factory = m_sourceFactory, bookPath = parsed.src, entry = parsed.entry,
                   requestedSize](QString &error) -> QImage {
        if (bookPath.isEmpty())
            return fail(&error, QStringLiteral("No book path in image request: ") + entry);
        const std::unique_ptr<IByteSource> source = factory ? factory() : nullptr;
        if (!source || !source->open(bookPath))
            return fail(&error, QStringLiteral("Cannot open book: ") + bookPath);
        return loadImageFromSource(*source, entry, requestedSize, &error);
    };
    auto *response = new AsyncImageResponse(AsyncImageResponse::ReportingJob(std::move(job)));
    QThreadPool::globalInstance()->start(response, 0);
    return response;
}

QImage EntryImageProvider::loadImageFromSource(
    IByteSource &source, const QString &entry, const QSize &requestedSize, QString *errorString)
{
    if (entry.isEmpty())
        return fail(errorString, QStringLiteral("No entry in image request"));
    const QByteArray bytes = source.readEntry(entry);
    if (bytes.isEmpty())
        return fail(errorString, QStringLiteral("Entry missing or empty: ") + entry);
    QImage image;
    if (!image.loadFromData(bytes))
        return fail(errorString, QStringLiteral("Cannot decode image: ") + entry);
    return scaleToFit(image, requestedSize);
}
