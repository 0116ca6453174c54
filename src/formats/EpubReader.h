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

#include "CssCascade.h"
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

    // Read by tests: the package as the last open saw it.
    QString packageFolder() const { return m_packageFolder; }
    QString coverEntryPath() const { return m_coverEntry; }
    QHash<QString, ManifestItem> manifest() const { return m_manifest; }
    QStringList spine() const { return m_spine; }

    // One spine document turned into chunks: its linked style sheets read
    // through the cache (each parsed once per open), its inline ones, the
    // fonts they name (each file read and registered once per open) and the
    // markup walk with the sheets. The open runs it for its documents side
    // by side on the pool; what it made waits for the in-order finish
    // (appendSpine), which keeps it in spine order within the budget, after
    // walking it again in its turn when the book's sheets or style work would
    // have come out otherwise in that order.
    void appendSpineChunks(QString text, const QString &spinePath, IByteSource &source,
        QHash<QString, Css::StyleSheet> &styleSheetCache, QSet<QString> &loadedFonts);

private:
    // How a read made on the pool ended, counted by the budget later.
    struct Read
    {
        QString path;
        EntryRead::Status status = EntryRead::Missing;
        qint64 size = 0; // bytes the read gave
        qint64 cap = IByteSource::kMaxReadBytes;
        bool once = false; // counted once per open whatever it gave (a font)
    };
    // A style sheet a document's walk met, in the order met.
    struct SheetUse
    {
        QString key; // the cleaned path of a linked sheet, a digest of an inline one
        qint64 length = 0; // characters
        bool taken = false; // styled the document
        bool linked = false;
    };
    // What walking one document gave, before the budget had its say.
    struct DocumentWalk
    {
        QString leftOut; // why the document is left out; empty when it is not
        QList<ContentChunk> chunks;
        QList<Read> reads; // of sheets and fonts, in the order made
        QList<SheetUse> sheets;
        Css::WorkAccount styleWork {0};
    };
    struct SpineWork;

    void clear() override;
    // False when the open was stopped.
    bool appendSpine(IByteSource &source);
    // Walks one spine entry as read whole (or as far as the per-read cap)
    // into its entry of the open's work. Lets go of the bytes, and the
    // markup text, once the DOM holds them, so a huge document is not held
    // twice during the walk.
    void walkEntry(EntryRead read, const QString &spinePath, IByteSource &source);
    // The in-order finish of a document's walk: checks its sheets and style
    // work against book order, walking the document again when they differ,
    // counts its reads and keeps its chunks.
    void finishWalk(const QString &spinePath, IByteSource &source);
    // A read within the budget: the whole entry, or empty with the reason
    // it could not be read in *problem (empty for a missing entry).
    QByteArray readWhole(const IByteSource &source, const QString &name, QString *problem);

    QString m_packageFolder;
    QHash<QString, ManifestItem> m_manifest;
    QStringList m_spine;
    SpineWork *m_spineWork = nullptr; // during a full open's spine
};
