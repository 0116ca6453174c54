/*
 * Explains a failed write by repeating its steps: it makes the folder, writes a probe beside the
 * file, then opens the existing file. It reports the first step that fails, or a general message.
 */
#include "WriteFailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString writeFailureReason(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return QStringLiteral("the folder %1 cannot be created")
            .arg(QDir::toNativeSeparators(folder));
    QSaveFile probe(path);
    if (!probe.open(QIODevice::WriteOnly))
        return probe.errorString();
    // Enough to meet a full disk, which accepts an empty file.
    if (probe.write(QByteArray(64 * 1024, '\n')) < 0 || !probe.flush())
        return probe.errorString();
    // The probe is discarded, so the real file is never touched.
    probe.cancelWriting();
    if (info.exists()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite))
            return file.errorString();
    }
    return QStringLiteral("the file could not be written");
}
