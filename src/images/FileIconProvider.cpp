#include "FileIconProvider.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>
#include <QUrl>

namespace {

const QSize kDefaultIconSize(60, 80);

} // namespace

FileIconProvider::FileIconProvider() : QQuickImageProvider(QQmlImageProviderBase::Image) { }

QImage FileIconProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // Qt hands over the URL's text with "%" escapes in it, so the URL
    // carries a path's own "%" as "%25".
    const QString decoded = QUrl::fromPercentEncoding(id.toUtf8());
    const QString path
        = decoded.startsWith(QLatin1Char('/')) ? decoded : QLatin1Char('/') + decoded;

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
