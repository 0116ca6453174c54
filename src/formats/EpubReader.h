#pragma once

// EPUB books: the container file names the OPF package, whose Dublin Core
// title and creator, cover, manifest and spine are read; a full open then
// registers the book's fonts and walks every spine document, with its linked
// and inline style sheets, into chunks. A metadata-only open stops after the
// package. Failures return false and keep lastError(); the reader never
// throws, logs or writes anything.

#include "CssParser.h"
#include "FormatReader.h"

#include <QHash>
#include <QSet>
#include <QStringList>

class EpubReader : public FormatReader
{
public:
    struct ManifestItem
    {
        QString href; // percent-decoded
        QString mediaType; // lower-cased
        QString properties; // as written

        bool operator==(const ManifestItem &) const = default;
    };

    EpubReader(SourceFactory sourceFactory, QString providerId);

    int mode() const override { return 1; }
    bool open(const QString &path) override;
    bool loadMetadata(const QString &path) override;
    QString lastError() const override { return m_lastError; }
    QString filePath() const override { return m_filePath; }
    QString title() const override { return m_title; }
    QString author() const override { return m_author; }
    QString coverImageUrl() const override;
    QByteArray contentHash() const override { return m_contentHash; }
    QList<ContentChunk> chunks() const override { return m_chunks; }

    // The open itself; every member but the factory and provider id starts
    // empty, so a reader may be opened again.
    bool parseOpen(const QString &path, bool metadataOnly);
    // Stores the first non-empty "full-path" of a "rootfile" in opfPath.
    static bool parseContainer(const QByteArray &xml, QString &opfPath);
    // Reads title, author, cover, manifest and spine; a full open also
    // registers the manifest's fonts. Keeps what it read before an XML error.
    bool parseOpf(const QByteArray &xml, IByteSource &source, bool metadataOnly);
    // Walks one spine document into chunks appended to chunks(). The cache
    // and the font set live for one open and are shared by its documents.
    void appendSpineChunks(const QString &text, const QString &spinePath, IByteSource &source,
        QHash<QString, Css::StyleSheet> &styleSheetCache, QSet<QString> &loadedFonts);

    // Read by tests: the package as the last open saw it.
    QString packageFolder() const { return m_packageFolder; }
    QString coverEntryPath() const { return m_coverPath; }
    QHash<QString, ManifestItem> manifest() const { return m_manifest; }
    QStringList spine() const { return m_spine; }

private:
    void clear();

    SourceFactory m_sourceFactory;
    QString m_providerId;
    QString m_filePath;
    QByteArray m_contentHash;
    QString m_title;
    QString m_author;
    QString m_lastError;
    QString m_packageFolder;
    QString m_coverPath;
    QHash<QString, ManifestItem> m_manifest;
    QStringList m_spine;
    QList<ContentChunk> m_chunks;
};
