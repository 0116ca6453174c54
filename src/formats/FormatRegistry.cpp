/*
 * Builds the format table's rows and answers lookups over them by path or by provider id. Each
 * row's factories are lambdas holding their own copies of the source factory and provider id, so a
 * reader made later needs nothing from the registry. Lookups walk the rows in table order and the
 * first match wins.
 */
#include "FormatRegistry.h"

#include "ComicReader.h"
#include "DirByteSource.h"
#include "EpubReader.h"
#include "Fb2ByteSource.h"
#include "Fb2Reader.h"
#include "RarByteSource.h"
#include "TxtReader.h"
#include "ZipByteSource.h"

#include <QFileInfo>

namespace {

// A source factory that makes a new default-constructed Source on each call.
template <typename Source> SourceFactory sourcesOf()
{
    return [] { return std::make_unique<Source>(); };
}

} // namespace

FormatSpec FormatSpec::comic(
    const QString &extension, bool isDirectory, const QString &providerId, SourceFactory sources)
{
    // The lambda copies sources before it is moved into the row, so each reader made later can
    // still make fresh byte sources of its own.
    ReaderFactory readers
        = [sources, providerId] { return std::make_unique<ComicReader>(sources, providerId); };
    return {extension, isDirectory, providerId, std::move(readers), std::move(sources)};
}

FormatSpec FormatSpec::epub(SourceFactory sources)
{
    const QString id = QStringLiteral("epub");
    ReaderFactory readers = [sources, id] { return std::make_unique<EpubReader>(sources, id); };
    return {id, false, id, std::move(readers), std::move(sources)};
}

FormatSpec FormatSpec::fb2(const QString &extension, SourceFactory sources)
{
    const QString id = QStringLiteral("fb2");
    ReaderFactory readers = [sources, id] { return std::make_unique<Fb2Reader>(sources, id); };
    return {extension, false, id, std::move(readers), std::move(sources)};
}

FormatSpec FormatSpec::txt(const QString &extension)
{
    // Plain text has no provider id and an empty source factory, so createByteSourceForScheme and
    // image provider registration pass over this row.
    return {extension, false, QString(), [] { return std::make_unique<TxtReader>(); }, {}};
}

FormatRegistry::FormatRegistry(QList<FormatSpec> specs) : m_specs(std::move(specs)) { }

QList<FormatSpec> FormatRegistry::standardSpecs()
{
    return {
        FormatSpec::comic(
            QStringLiteral("cbz"), false, QStringLiteral("cbz"), sourcesOf<ZipByteSource>()),
        FormatSpec::comic(
            QStringLiteral("cbr"), false, QStringLiteral("cbr"), sourcesOf<RarByteSource>()),
        FormatSpec::comic(QString(), true, QStringLiteral("dir"), sourcesOf<DirByteSource>()),
        FormatSpec::epub(sourcesOf<ZipByteSource>()),
        FormatSpec::fb2(QStringLiteral("fb2"), sourcesOf<Fb2ByteSource>()),
        FormatSpec::fb2(QStringLiteral("fbz"), sourcesOf<Fb2ByteSource>()),
        FormatSpec::fb2(QStringLiteral("fb2.zip"), sourcesOf<Fb2ByteSource>()),
        FormatSpec::txt(QStringLiteral("txt")),
    };
}

const FormatSpec *FormatRegistry::specFor(const QString &path) const
{
    // isDir asks the file system, so a folder named like "x.cbz" still takes the folder row.
    const bool isFolder = QFileInfo(path).isDir();
    const QString lower = path.toLower();
    for (const FormatSpec &spec : m_specs) {
        if (isFolder) {
            if (spec.isDirectory)
                return &spec;
            continue;
        }
        // For example, "Book.FB2.ZIP" lower-cased fails ".fb2" and ".fbz" but ends with
        // ".fb2.zip", so that row wins; "book.zip" matches no row.
        if (!spec.isDirectory && lower.endsWith(QLatin1Char('.') + spec.extension.toLower()))
            return &spec;
    }
    return nullptr;
}

std::unique_ptr<FormatReader> FormatRegistry::createReader(const QString &path) const
{
    const FormatSpec *spec = specFor(path);
    // Null also when the matching row has an empty reader factory.
    return spec && spec->readerFactory ? spec->readerFactory() : nullptr;
}

std::unique_ptr<IByteSource> FormatRegistry::createByteSourceForScheme(
    const QString &providerId) const
{
    for (const FormatSpec &spec : m_specs) {
        // Provider ids compare with exact case; rows with an empty source factory never answer.
        if (spec.providerId == providerId && spec.sourceFactory)
            return spec.sourceFactory();
    }
    return nullptr;
}

QStringList FormatRegistry::supportedExtensions() const
{
    QStringList out;
    for (const FormatSpec &spec : m_specs) {
        if (!spec.isDirectory && !spec.extension.isEmpty())
            out.append(spec.extension);
    }
    return out;
}
