#pragma once

// One EPUB open's work on its spine documents: reads them ahead, walks them
// into chunks on the pool, side by side, and finishes each in spine order
// for the reader, which keeps what it gives. The reader hands it the book
// and asks; nothing here calls back into the reader.
//
// Walks made ahead run side by side, so they cannot know what book order
// leaves them: the style sheet text still allowed (linked sheets count once,
// inline ones once per distinct text) and the cascade work. They go by
// sums shared among them instead, so that all of them together parse and
// style no more than one open may. The in-order finish then checks each
// walk against book order: when the sheets it took, and the elements it
// styled, are those book order gives, the walk stands (as in every ordinary
// book, which gets nowhere near either bound); otherwise the document is
// walked again in its turn, with exactly what book order leaves. The book
// thus comes out the same on any number of threads.
//
// Threads: the public members are the opening thread's. The walks on the
// pool share the sums and what m_mutex guards; each writes only the entry
// it walks.

#include "CssCascade.h"
#include "CssParser.h"
#include "DocumentModel.h"
#include "IByteSource.h"
#include "OpenBudget.h"
#include "StopFlag.h"
#include "WalkGate.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>
#include <vector>

class SpineWork
{
public:
    // What the walks need of the book.
    struct Book
    {
        QString providerId; // for image URLs
        QString path;
    };
    // What finishing one document in its turn gives the reader to keep.
    struct Finished
    {
        // The budget ran out at the document's own read: nothing of it is
        // kept, and the book ends before it.
        bool budgetSpent = false;
        // Font files its sheets name, in order: the reader registers them
        // before it keeps the chunks, so the book's bound on fonts takes them
        // in book order.
        QStringList fonts;
        // Why the document is left out (a read that did not give it whole,
        // markup too large); empty when it is not.
        QString leftOut;
        QList<ContentChunk> chunks;
    };

    static constexpr qint64 kSideBySideBytes = 4 * 1024 * 1024;

    // The budget, the stop and the source are the open's, and outlive the work.
    SpineWork(OpenBudget &budget, const StopFlag &stop, IByteSource &source, Book book);

    // Adds a spine document, once however often the spine lists it.
    void add(const QString &spinePath);
    // Reads the documents ahead and walks them side by side.
    void start();
    // The document's walk in its turn: made now when it was not made ahead,
    // checked against book order, its reads counted.
    Finished finish(const QString &spinePath);
    // The same for a document the caller read, and will not be read again;
    // through `source` (the open's until the next call).
    Finished finishRead(const QString &spinePath, QByteArray bytes, IByteSource &source);

private:
    // How a read made on the pool ended, counted by the budget later.
    struct Read
    {
        QString path;
        EntryRead::Status status = EntryRead::Missing;
        qint64 size = 0; // bytes the read gave
        qint64 cap = IByteSource::kMaxReadBytes;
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
        QStringList fonts; // font files its sheets name, in order
        Css::WorkAccount styleWork {0};
    };
    struct Entry
    {
        QString path;
        bool readDone = false;
        bool walked = false;
        Read read; // of the document itself
        // What its bytes may give (OpenBudget::Estimate): the style basis,
        // for the style allowance, and the text and kept bytes.
        qint64 basisAhead = 0;
        qint64 textAhead = 0;
        qint64 keptAhead = 0;
        bool pastEstimate = false; // starts past the bounds, by the estimates: not walked ahead
        qint64 walkBytes = 0; // what its walk may take of the heap (OpenBudget::walkBytes)
        bool pastMemory = false; // walked in its turn, it passed the open's memory bound
        qint64 styleWorkAhead = 0; // the most style work book order may leave it
        QByteArray bytes; // read, not yet walked
        bool inOrder = false; // walked in its turn, with what book order leaves
        DocumentWalk walk;
    };
    // How a linked sheet was read: once per open when it gave a sheet or
    // was too long to be one, by each document that links it otherwise.
    struct LinkedRead
    {
        Read read;
        qint64 length = -1; // characters of a sheet that can be parsed
    };
    // The sheets book order has taken so far, settled on the opening thread:
    // the one rule for which sheet book order takes.
    struct BookSheets
    {
        QHash<QString, bool> linked; // decided once per open, by cleaned path
        QSet<QString> inlined; // taken, by digest; one not taken may be later

        // Whether book order takes the sheet now; one it takes counts in the
        // budget's sheet text, and one it skips is logged when `log` is set.
        bool take(const SheetUse &use, OpenBudget &budget, const QString &spinePath, bool log);
    };

    // Reads the entries in spine order before any is walked, so that the
    // walks can start with the largest: a book's one huge document (its
    // notes, often last) would otherwise be walked alone at the end. Stops
    // where the budget surely would; the opening thread reads the rest in
    // its turn.
    //
    // Entries of ordinary size are read side by side on the pool, each read
    // held to kSideBySideBytes so that the reads in flight stay small; the
    // longer ones are read after them, one at a time, in spine order.
    void readAhead();
    // Walks ahead, side by side and the largest first, the entries from
    // `from` on that the estimates put within the bounds left now. The open
    // starts with all of them, and starts again where book order meets an
    // entry not walked: the estimates put the bounds too early.
    void walkAheadFrom(int from);
    // Walks entry i. Walked ahead, past what the budget can surely hold,
    // once the open is stopped, or while the open's memory leaves no room
    // for it, it is left to the opening thread, which then walks it in its
    // turn. A walk that passes the memory bound is dropped: made ahead, it
    // is made again in its turn; made in its turn, the entry is marked
    // pastMemory. On any thread.
    void walk(int i, bool ahead);
    // Walks one entry, as read whole (or as far as the per-read cap), into
    // its walk, until `stop`. Lets go of the bytes, and the markup text,
    // once the DOM holds them, so a huge document is not held twice during
    // the walk.
    void walkEntry(Entry &entry, EntryRead read, const StopFlag &stop);
    // The walk of one document's markup into entry.walk.
    void walkDocument(Entry &entry, QString text, const StopFlag &stop);
    // Whether book order, walking entry `index` now, would hold what the
    // walks hold: every entry before it walked, none after it. Read once no
    // walk runs.
    bool endsBookHere(int index) const;
    // Whether a walk that may take `walkBytes` fits beside what the open
    // holds now.
    bool fitsHeap(qint64 walkBytes) const;
    // Drops what the walks made ahead hold for the entries after `index`,
    // to be read and walked again in their turn; false when none held any.
    bool dropWalksAfter(int index);
    // Forgets the entry's read and walk: it is read and walked again.
    void unwalk(Entry &entry);
    // The in-order settling of a walked document: checks its sheets and
    // style work against book order, walking the document again when they
    // differ, and counts its reads.
    void settle(Entry &entry, Finished &finished);

    // Marks, from `from` on, the entries whose estimated text or bytes
    // before them pass the bounds left now, and sets what style work each
    // may get at most.
    void estimateBounds(int from);
    // Whole entries read, or text or kept bytes walked, beyond the limits:
    // the book ends before the entries not yet walked, or soon after.
    bool pastBudget() const;
    // Reads entry i; one cut at a cap below the per-read one is dropped,
    // to be read again without it.
    void read(int i, qint64 cap = IByteSource::kMaxReadBytes);

    // The linked sheet at a cleaned path for a walk, when it styles the
    // document: read, and parsed once per open, whichever walk needs it first.
    std::optional<Css::StyleSheet> linkedSheet(
        const QString &path, DocumentWalk &walk, bool inOrder);
    // An inline sheet for a walk, when it styles the document: parsed once
    // per open, whichever walk meets its text first.
    std::optional<Css::StyleSheet> inlineSheet(
        const QString &text, const QString &spinePath, DocumentWalk &walk, bool inOrder);
    // A sheet parsed ahead while the shared sum allows it.
    bool aheadTakes(qint64 length);
    // Whether the walk took the sheets book order gives it now; nothing is
    // counted.
    bool sheetsAsInBookOrder(const DocumentWalk &walk, const QString &spinePath) const;

    // Handed in, for the open.
    OpenBudget &m_budget;
    const StopFlag &m_stop;
    IByteSource *m_source; // that of the open, or of the last finishRead()
    const Book m_book;

    // Made on the opening thread before the walks start; each walk writes
    // only its own entry.
    QHash<QString, int> m_indexOf;
    std::vector<Entry> m_entries;
    std::optional<Css::SharedWork> m_styleWork; // set once the entries are read ahead
    WalkGate m_gate; // lets walks ahead start

    // Summed by the walks.
    std::atomic<qint64> m_doneBytes {0};
    std::atomic<qint64> m_doneText {0};
    std::atomic<qint64> m_doneKeptBytes {0};

    // What the walks share.
    QMutex m_mutex;
    QHash<QString, Css::StyleSheet> m_linkedSheets; // parsed, by cleaned path
    QHash<QString, LinkedRead> m_linkedReads;
    QHash<QByteArray, Css::StyleSheet> m_inlineSheets; // by digest of their text
    qint64 m_aheadSheetText = 0;

    // The opening thread's, settled in book order.
    BookSheets m_bookSheets;
    QSet<QString> m_countedReads;
};
