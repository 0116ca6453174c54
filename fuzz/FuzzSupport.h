#pragma once

// Shared by the fuzz targets: one offscreen application for the whole run
// (fonts and images need it), and a file that takes each input for the
// sources and readers that open books by path.

#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace FuzzSupport {

inline void startApplication(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Lives for the whole run; libFuzzer never returns to main.
    static QGuiApplication *app = new QGuiApplication(*argc, *argv);
    Q_UNUSED(app);
}

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

inline QString text(const uint8_t *data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
}

// Writes the input to a file of the run's own folder; the path ends in
// ".suffix" so that readers that look at it take the file for their format.
inline QString writeInput(const uint8_t *data, size_t size, const char *suffix)
{
    static const std::unique_ptr<QTemporaryDir> folder = std::make_unique<QTemporaryDir>();
    const QString path = folder->filePath(QStringLiteral("input.") + QLatin1String(suffix));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    return path;
}

} // namespace FuzzSupport

// Every target starts the application the same way.
#define VELORAN_FUZZ_INITIALIZE()                                                                  \
    extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)                                   \
    {                                                                                              \
        FuzzSupport::startApplication(argc, argv);                                                 \
        return 0;                                                                                  \
    }
