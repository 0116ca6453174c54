#include "EntryImage.h"

#include "IByteSource.h"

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

QImage loadEntryImage(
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
