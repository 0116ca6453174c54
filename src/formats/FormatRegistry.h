#pragma once

// The format table: a book's reader is chosen by its path from ordered rows,
// each tying a file extension (or the folder case) to a reader factory, the
// id of the image provider for images inside such books and a factory of
// byte sources for that container. Built once at start-up and only read
// afterwards, from any thread, without a lock.

#include "FormatReader.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QQmlEngine;

struct FormatSpec
{
    using ReaderFactory = std::function<std::unique_ptr<FormatReader>()>;

    QString extension; // lower case, without the dot; empty for folders
    bool isDirectory = false;
    QString providerId; // empty for plain text
    ReaderFactory readerFactory;
    SourceFactory sourceFactory; // empty for plain text

    static FormatSpec comic(const QString &extension, bool isDirectory, const QString &providerId,
        SourceFactory sources);
    static FormatSpec epub(SourceFactory sources);
    static FormatSpec fb2(const QString &extension, SourceFactory sources);
    static FormatSpec txt(const QString &extension);
};

class FormatRegistry
{
public:
    explicit FormatRegistry(QList<FormatSpec> specs);

    // The application's eight rows, in the order that decides every lookup:
    // cbz, cbr, folder, epub, fb2, fbz, fb2.zip, txt.
    static QList<FormatSpec> standardSpecs();

    // A folder takes the first folder row; a file the first other row whose
    // "." + extension ends the lower-cased path. Null when none matches.
    const FormatSpec *specFor(const QString &path) const;
    // A new, unopened reader for the path; null when no row matches.
    std::unique_ptr<FormatReader> createReader(const QString &path) const;
    // A new, unopened source from the first row with this provider id (exact
    // case) and a source factory; null when there is none.
    std::unique_ptr<IByteSource> createByteSourceForScheme(const QString &providerId) const;
    // File extensions for the open dialog, in table order.
    QStringList supportedExtensions() const;
    // One book image provider per distinct provider id; the engine owns them.
    // The table's one Qt Quick member: it is defined with the image providers
    // in veloran_formats_quick (FormatRegistryQuick.cpp), which a caller links.
    // Their requests not started when `stop` becomes true give no image.
    void registerImageProviders(QQmlEngine &engine, StopFlag stop = {}) const;

private:
    QList<FormatSpec> m_specs;
};
