#include "AppFontRegistry.h"

#include <QCryptographicHash>
#include <QFontDatabase>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace AppFontRegistry {

namespace {

QMutex &registryMutex()
{
    static QMutex mutex;
    return mutex;
}

// Digest of the font bytes to the id the database gave them.
QHash<QByteArray, int> &registeredFonts()
{
    static QHash<QByteArray, int> fonts;
    return fonts;
}

} // namespace

int addFontData(const QByteArray &data)
{
    if (data.isEmpty())
        return -1;
    const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    // Held across the addition so two opens of one book cannot both add it.
    QMutexLocker locker(&registryMutex());
    auto it = registeredFonts().constFind(digest);
    if (it != registeredFonts().constEnd())
        return it.value();
    const int id = QFontDatabase::addApplicationFontFromData(data);
    registeredFonts().insert(digest, id);
    return id;
}

} // namespace AppFontRegistry
