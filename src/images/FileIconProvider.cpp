#include "FileIconProvider.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>

namespace {

const QSize kDefaultIconSize(60, 80);

} // namespace

FileIconProvider::FileIconProvider() : QQuickImageProvider(QQmlImageProviderBase::Image) { }

QImage FileIconProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const QString path = id.startsWith(QLatin1Char('/')) ? id : QLatin1Char('/') + id;

    // A provider per request: QFileIconProvider keeps caches that are not ours to share.
    QFileIconProvider icons;
    QIcon icon = icons.icon(QFileInfo(path));
    if (icon.isNull())
        icon = icons.icon(QAbstractFileIconProvider::File);

    const QSize pixelSize = requestedSize.width() > 0 && requestedSize.height() > 0
        ? requestedSize
        : kDefaultIconSize;
    const QImage image = icon.pixmap(pixelSize, QIcon::Normal, QIcon::Off).toImage();
    if (size)
        *size = image.size();
    return image;
}
