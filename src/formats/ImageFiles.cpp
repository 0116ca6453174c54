/*
 * Holds the lower-case image extensions in one static set, built on first call.
 */
#include "ImageFiles.h"

const QSet<QString> &imageFileExtensions()
{
    static const QSet<QString> kExtensions {
        QStringLiteral("jpg"),
        QStringLiteral("jpeg"),
        QStringLiteral("png"),
        QStringLiteral("gif"),
        QStringLiteral("webp"),
    };
    return kExtensions;
}
