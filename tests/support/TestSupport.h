#pragma once

// Helpers shared by the tests: where the third-party books are, a skip
// with a clear message when they are absent, and how long a test waits.

#include "Patience.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QString>
#include <QStringEncoder>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>

namespace TestSupport {

inline QString corpusDir()
{
    return QDir::cleanPath(QStringLiteral(VELORAN_CORPUS_DIR));
}

// Path of a corpus file, e.g. corpusPath("epub/trees.epub").
inline QString corpusPath(const QString &relative)
{
    return corpusDir() + QLatin1Char('/') + relative;
}

// An image written in a file format ("PNG", "JPEG", ...), as a book holds it.
inline QByteArray encodedImage(const QImage &image, const char *format = "PNG")
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A PNG of one colour.
inline QByteArray pngBytes(const QSize &size, const QColor &color = Qt::red)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return encodedImage(image);
}

inline bool corpusAvailable()
{
    return QDir(corpusDir()).exists();
}

// Text as a book stores it in the named encoding; "UTF-16" is little-endian
// after a byte order mark.
inline QByteArray encoded(const QString &text, const QString &encoding)
{
    if (encoding == QLatin1String("UTF-16")) {
        QStringEncoder utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
        return utf16(text);
    }
    QStringEncoder encoder(encoding.toLatin1().constData());
    return encoder(text);
}

// Runs job on a thread whose stack is far smaller than a main thread's, as
// a pool thread's may be; false when it does not end within the patience.
inline bool runOnSmallStack(const std::function<void()> &job)
{
    std::unique_ptr<QThread> thread(QThread::create(job));
    thread->setStackSize(256 * 1024);
    thread->start();
    return thread->wait(kPatienceMs);
}

} // namespace TestSupport

// Skips the running test when the corpus folder is missing.
#define VELORAN_REQUIRE_CORPUS()                                                                   \
    do {                                                                                           \
        if (!TestSupport::corpusAvailable())                                                       \
            QSKIP(qPrintable(QStringLiteral("test books not found at %1 (set VELORAN_CORPUS_DIR)") \
                                 .arg(TestSupport::corpusDir())));                                 \
    } while (false)
