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

#include "EpubPackage.h"
#include "ReaderBase.h"
#include "SpineWork.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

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

    // One spine document, as read, turned into chunks and appended to
    // chunks(): its linked style sheets (each read and parsed once), its
    // inline ones, the fonts they name (each file read and registered once)
    // and the markup walk with the sheets, within the reader's budget. Called
    // on its own, document after document, it gives the chunks an open gives
    // them, the same way: a spine work of the reader's own, kept until the
    // next open, finishes each document in its turn.
    void appendSpineChunks(QString text, const QString &spinePath, IByteSource &source);

    ~EpubReader() override;

private:
    void clear() override;
    // False when the open was stopped.
    bool appendSpine(IByteSource &source);
    // Keeps what the spine work finished for a document, registering the
    // fonts its sheets name first; false once the budget is spent.
    bool keepFinished(
        const QString &spinePath, const IByteSource &source, SpineWork::Finished finished);
    // Reads and registers a font file once per open, while the book's fonts
    // stay within their bound.
    void addFont(const IByteSource &source, const QString &path);
    // A spine work over this reader's budget, stop and book.
    std::unique_ptr<SpineWork> newSpineWork(IByteSource &source);

    EpubPackage::Package m_package;
    // What calls on their own have settled about the book so far (sheets
    // and reads counted once); emptied by the next open.
    std::unique_ptr<SpineWork> m_ownWork;
    QSet<QString> m_fontPaths; // font files read in this open
    qint64 m_fontBytes = 0; // what they count against the book's bound
    bool m_fontsNoted = false;
};
