#pragma once

// EPUB books: the container file names the OPF package, whose Dublin Core
// title and creator, cover, manifest and spine are read; a full open then
// registers the book's fonts and walks every spine document, with its linked
// and inline style sheets, into chunks. A metadata-only open stops after the
// package. Failures return false and keep lastError(). A spine document
// listed again is shown again from the chunks of its first walk.
// The spine documents are walked on the pool at once, and what each gave is
// then kept in spine order on the opening thread, within the open's budget:
// the book comes out as one thread would have made it.

#include "CssParser.h"
#include "ReaderBase.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>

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

    // Read by tests: the package as the last open saw it.
    QString packageFolder() const { return m_packageFolder; }
    QString coverEntryPath() const { return m_coverEntry; }
    QHash<QString, ManifestItem> manifest() const { return m_manifest; }
    QStringList spine() const { return m_spine; }

private:
    // What walking one document gave, before the budget had its say.
    struct DocumentWalk
    {
        QString leftOut; // why the document is left out; empty when it is not
        QList<ContentChunk> chunks;
        QStringList fonts; // font files its font-face rules name, in order
    };
    // The parsed sheet at a cleaned path; none when it is unreadable or empty.
    using SheetLookup = std::function<std::optional<Css::StyleSheet>(const QString &path)>;
    struct SpineWork;

    void clear() override;
    void appendSpine(IByteSource &source);
    // Both let go of the markup text (and the bytes) once the DOM holds it,
    // so a huge document is not held twice during the walk.
    DocumentWalk walkDocument(
        QString text, const QString &spinePath, const SheetLookup &sheets) const;
    // Walks one spine entry as read whole (or as far as the per-read cap).
    DocumentWalk walkEntry(
        EntryRead read, const QString &spinePath, const SheetLookup &sheets) const;
    // Registers the walk's fonts not yet loaded and keeps its chunks.
    void finishWalk(const DocumentWalk &walk, const QString &spinePath, IByteSource &source,
        QSet<QString> &loadedFonts);
    // A read within the budget: the whole entry, or empty with the reason
    // it could not be read in *problem (empty for a missing entry).
    QByteArray readWhole(const IByteSource &source, const QString &name, QString *problem);

    QString m_packageFolder;
    QHash<QString, ManifestItem> m_manifest;
    QStringList m_spine;
};
