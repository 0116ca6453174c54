#pragma once

// A private profile for the program a benchmark starts: settings, cache and
// runtime folders of its own under one folder, as on a fresh account.

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

namespace BenchProfile {

// The system's environment with the profile's folders, made if missing.
inline QProcessEnvironment environment(const QString &profile)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *folder : {"config", "cache", "runtime"}) {
        const QString path = profile + QLatin1Char('/') + QLatin1String(folder);
        QDir().mkpath(path);
        // Qt wants the runtime folder to be its owner's alone.
        QFile::setPermissions(
            path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), profile + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), profile + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), profile + QStringLiteral("/runtime"));
    return environment;
}

} // namespace BenchProfile
