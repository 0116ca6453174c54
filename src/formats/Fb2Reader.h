#pragma once

// FictionBook 2 books, plain or zipped. The description gives title, authors
// and cover; the annotation, the bodies and their sections are walked into
// chunks with the book's own style sheets, each section starting chunks of
// its own. Parts of the book (the annotation, each body, top-level sections)
// are walked side by side, each from a tree of its own parsed from its text.
// A metadata-only open reads the description with a streaming pass that
// stops there, so the bodies are never parsed. Failures return false and keep
// lastError(); nothing is written.

#include "CssCascade.h"
#include "Fb2ByteSource.h"
#include "Fb2Outline.h"
#include "ReaderBase.h"

#include <QDomDocument>

#include <optional>
#include <vector>

// One author element's names; a part is present when its element is, even
// when empty.
struct AuthorName
{
    std::optional<QString> firstName;
    std::optional<QString> middleName;
    std::optional<QString> lastName;
    std::optional<QString> nickname;

    // "First Middle Last" from the non-blank parts, else the nickname.
    QString format() const;
};

class Fb2Reader : public ReaderBase
{
public:
    // What the title-info of the description tells.
    struct Description
    {
        QString title;
        QStringList authors; // display names, blank ones left out
        QString coverId;
    };

    Fb2Reader(SourceFactory sourceFactory, QString providerId);

    int mode() const override { return 1; }

    bool parseOpen(const QString &path, bool metadataOnly) override;

private:
    void clear() override;
    QString sourceError(const IByteSource &source) const override;
    // The metadata open of a FictionBook source, from the bytes up to the
    // end of the description alone; false when they do not tell.
    bool readDescriptionOnly(const Fb2ByteSource &source);
    // The decoded text, where its walked elements sit, and the root's own
    // elements parsed.
    struct Parsed;
    enum class Parts {
        DescriptionOnly, // the description, read streaming
        RootOnly, // and the outline, and the root with its bodies and binaries left empty
        Whole, // and the outline, and the whole document
    };
    // Decodes the document and parses what `parts` says; false with
    // lastError() set.
    bool parseDocument(
        const QByteArray &bytes, Parts parts, Parsed *parsed, Description *description);
    // Title (else the file name), authors and cover (else a cover among the
    // binaries, which must be taken first).
    void takeDescription(const Description &description);
    // One element of the outline to walk into chunks, and where its chunks go.
    struct SectionWalk
    {
        int element = -1;
        QString chunkId;
        int depth = 1;
    };
    // Every "stylesheet" child of the root of type text/css (or none), each
    // within the budget's bound on style sheets.
    Css::SheetList bookSheets(const QDomElement &root);
    // The annotation, then each body with its sections, in document order,
    // while the open's budget holds.
    void appendText(const Parsed &parsed, const Css::SheetList &sheets);
    struct WalkJob;
    static QList<WalkJob> planJobs(const Fb2Outline &outline, const QList<SectionWalk> &walks);
    // A job's tree, parsed from its text, and its walked elements in order.
    struct JobTree
    {
        qsizetype job = -1;
        QDomDocument document;
        QList<QDomElement> elements;
    };
    static void parseJob(
        const Parsed &parsed, const WalkJob &job, JobTree *tree, const StopFlag &stop);
    // A walk's chunks and what its cascade spent.
    struct Walked
    {
        QList<ContentChunk> chunks;
        Css::WorkAccount styleWork;
    };
    // Walks one planned walk of the job, its cascade spending from styleWork.
    Walked walkSection(const JobTree &tree, const WalkJob &job, const SectionWalk &walk,
        qsizetype index, const Css::SheetList &sheets, Css::WorkAccount styleWork) const;
    // Walks them on the pool and keeps their chunks in order; stops once
    // the budget is spent or the open is stopped.
    void walkInOrder(
        const Parsed &parsed, const QList<SectionWalk> &walks, const Css::SheetList &sheets);
    // Walks the jobs on the pool, each walk into its place in `walked`, as
    // far as the budget, the open's memory and the stop let them.
    void walkAhead(const Parsed &parsed, const QList<WalkJob> &jobs,
        const QList<SectionWalk> &walks, const Css::SheetList &sheets,
        std::vector<std::optional<Walked>> &walked) const;
    // A walk in its turn, making room in memory for it by dropping later
    // walks made ahead when it needs it; nothing once stopped or past the
    // open's memory bound.
    std::optional<Walked> walkInTurn(const Parsed &parsed, const QList<WalkJob> &jobs,
        qsizetype jobIndex, const SectionWalk &walk, qsizetype index, const Css::SheetList &sheets,
        JobTree &tree, std::vector<std::optional<Walked>> &walked) const;
    // What a job's walk may take of the heap at its peak.
    static qint64 jobWalkBytes(const Parsed &parsed, const WalkJob &job);
    // A walk in its turn, with what book order leaves, from `tree` (parsed
    // for the job unless it is that job's already); nothing once stopped or
    // past the open's memory bound.
    std::optional<Walked> walkAlone(const Parsed &parsed, const QList<WalkJob> &jobs,
        qsizetype jobIndex, const SectionWalk &walk, qsizetype index, const Css::SheetList &sheets,
        JobTree &tree) const;
    // The element, then its sections depth first.
    static void planSection(QList<SectionWalk> &walks, const Fb2Outline &outline, int element,
        const QString &chunkId, int depth);
    // The section children of parent, ids made from prefix where they have none.
    static void planSections(QList<SectionWalk> &walks, const Fb2Outline &outline, int parent,
        const QString &prefix, int depth);

    QList<BinaryResource> m_binaries;
};
