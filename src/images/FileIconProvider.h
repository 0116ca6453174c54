#pragma once

#include <QQuickImageProvider>

// Serves the platform's icon for a file or folder path as "image://fileicon/<path>",
// the path's own "%" written "%25".
// Called synchronously by Qt Quick; needs the QApplication of Qt Widgets.
class FileIconProvider : public QQuickImageProvider
{
public:
    FileIconProvider();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};
