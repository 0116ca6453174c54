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
#include "EpubPackage.h"
#include "ReaderBase.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <memory>

struct SpineWork;

class EpubReader : public ReaderBase
{
public:
    EpubReader(SourceFactory sourceFactory, QString providerId);

    int mode() const override { return 1; }

    bool parseOpen(const QString &path, bool metadataOnly) override;

    // Read by tests: the package as the last open saw it.
    QString packageFolder() const { return m_package.folder; }
    QString coverEntryPath() const { return m_coverEntry; }
    QHash<QString, EpubPackage::ManifestItem> manifest() const { return m_package.manifest; }
    QStringList spine() const { return m_package.spine; }

    // One spine document turned into chunks and appended to chunks(): its
    // linked style sheets read through the cache (each parsed once), its
    // inline ones, the fonts they name (each file read and registered once)
    // and the markup walk with the sheets, within the reader's budget. Called
    // on its own, document after document, it gives the chunks an open gives
    // them. The open runs it for its documents side by side on the pool;
    // what it made then waits for the in-order finish (appendSpine), which
    // keeps it in spine order within the budget, after walking it again in
    // its turn when the book's sheets or style work would have come out
    // otherwise in that order.
    void appendSpineChunks(QString text, const QString &spinePath, IByteSource &source,
        QHash<QString, Css::StyleSheet> &styleSheetCache, QSet<QString> &loadedFonts);

    ~EpubReader() override;

private:
    void clear() override;
    // False when the open was stopped.
    bool appendSpine(IByteSource &source);
    // Walks one spine entry as read whole (or as far as the per-read cap)
    // into its entry of the open's work. Lets go of the bytes, and the
    // markup text, once the DOM holds them, so a huge document is not held
    // twice during the walk.
    void walkEntry(EntryRead read, const QString &spinePath, IByteSource &source);
    // The walk of one document into its entry of the spine work.
    void walkDocument(QString text, const QString &spinePath, IByteSource &source,
        QHash<QString, Css::StyleSheet> &styleSheetCache);
    // The in-order finish of a document's walk: checks its sheets and style
    // work against book order, walking the document again when they differ,
    // counts its reads, registers the fonts its sheets name that are not in
    // loadedFonts yet and keeps its chunks.
    void finishWalk(const QString &spinePath, IByteSource &source, QSet<QString> &loadedFonts);
    // Reads and registers a font file once per open, while the book's fonts
    // stay within their bound.
    void addFont(const IByteSource &source, const QString &path);
    // Work on this reader's budget and stop whose walks are walkEntry().
    std::unique_ptr<SpineWork> newSpineWork(IByteSource &source);

    EpubPackage::Package m_package;
    SpineWork *m_spineWork = nullptr; // during a full open's spine, or one call on its own
    // What calls on their own have settled about the book so far (sheets
    // and reads counted once); emptied by the next open.
    std::unique_ptr<SpineWork> m_ownWork;
    QSet<QString> m_fontPaths; // font files read in this open
    qint64 m_fontBytes = 0; // what they count against the book's bound
    bool m_fontsNoted = false;
};
