#pragma once

// EPUB books: the container file names the OPF package, whose Dublin Core
// title and creator, cover, manifest and spine are read; a full open then
// registers the book's fonts and walks every spine document, with its linked
// and inline style sheets, into chunks. A metadata-only open stops after the
// package. Failures return false and keep lastError(). A spine document
// listed again is shown again from the chunks of its first walk.

#include "CssParser.h"
#include "ReaderBase.h"

#include <QHash>
#include <QSet>
#include <QStringList>

class EpubReader : public ReaderBase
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

    bool parseOpen(const QString &path, bool metadataOnly) override;
    // Stores the first non-empty "full-path" of a "rootfile" in opfPath.
    static bool parseContainer(const QByteArray &xml, QString &opfPath);
    // Reads title, author, cover, manifest and spine; a full open also
    // registers the manifest's fonts. Keeps what it read before an XML error.
    bool parseOpf(const QByteArray &xml, IByteSource &source, bool metadataOnly);
    // Walks one spine document into chunks appended to chunks(), within the
    // open's budget. The cache and the font set live for one open and are
    // shared by its documents. Markup too large to parse leaves the document
    // out, with a paragraph saying so.
    void appendSpineChunks(const QString &text, const QString &spinePath, IByteSource &source,
        QHash<QString, Css::StyleSheet> &styleSheetCache, QSet<QString> &loadedFonts);

    // Read by tests: the package as the last open saw it.
    QString packageFolder() const { return m_packageFolder; }
    QString coverEntryPath() const { return m_coverEntry; }
    QHash<QString, ManifestItem> manifest() const { return m_manifest; }
    QStringList spine() const { return m_spine; }

private:
    void clear() override;
    void appendSpine(IByteSource &source);
    // A read within the budget: the whole entry, or empty with the reason
    // it could not be read in *problem (empty for a missing entry).
    QByteArray readWhole(const IByteSource &source, const QString &name, QString *problem);

    QString m_packageFolder;
    QHash<QString, ManifestItem> m_manifest;
    QStringList m_spine;
};
