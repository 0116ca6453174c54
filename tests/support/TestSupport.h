#pragma once

// Helpers shared by the tests: where the third-party books are, and a
// skip with a clear message when they are absent.

#include <QDir>
#include <QString>
#include <QTest>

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

inline bool corpusAvailable()
{
    return QDir(corpusDir()).exists();
}

} // namespace TestSupport

// Skips the running test when the corpus folder is missing.
#define VELORAN_REQUIRE_CORPUS()                                                                   \
    do {                                                                                           \
        if (!TestSupport::corpusAvailable())                                                       \
            QSKIP(qPrintable(QStringLiteral("test books not found at %1 (set VELORAN_CORPUS_DIR)") \
                                 .arg(TestSupport::corpusDir())));                                 \
    } while (false)
