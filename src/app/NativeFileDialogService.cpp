/*
 * Shows the platform's open dialog filtered to the given book extensions and reports a chosen path
 * through fileSelected.
 */
#include "NativeFileDialogService.h"

#include <QFileDialog>
#include <QStringList>

NativeFileDialogService::NativeFileDialogService(QObject *parent) : IFileDialogService(parent) { }

void NativeFileDialogService::open(const QList<QString> &extensions)
{
    const QString path = QFileDialog::getOpenFileName(
        nullptr, QStringLiteral("Open Book"), QString(), filterFor(extensions));
    // A cancelled dialog gives an empty path, so nothing is emitted.
    if (!path.isEmpty())
        emit fileSelected(path);
}

QString NativeFileDialogService::filterFor(const QList<QString> &extensions)
{
    QStringList patterns;
    patterns.reserve(extensions.size());
    for (const QString &extension : extensions)
        patterns.append(QStringLiteral("*.") + extension);
    // For {"epub", "cbz"} this gives "Book files (*.epub *.cbz);;All files (*)".
    return QStringLiteral("Book files (") + patterns.join(u' ')
        + QStringLiteral(");;All files (*)");
}
