#pragma once

// The shared state of one EPUB open's walks of its spine documents on the
// pool, and what the in-order finish has settled about the book's style
// sheets.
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

#include "CssCascade.h"
#include "CssParser.h"
#include "DocumentModel.h"
#include "IByteSource.h"
#include "OpenBudget.h"
#include "StopFlag.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

struct SpineWork
{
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
        bool readDone = false;
        bool walked = false;
        Read read; // of the document itself
        qint64 textAhead = 0; // the text its bytes may give, for the style allowance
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
    // Walks one spine entry, as read, into its entry's walk.
    using WalkEntry
        = std::function<void(EntryRead read, const QString &spinePath, IByteSource &source)>;

    static constexpr qint64 kSideBySideBytes = 4 * 1024 * 1024;

    // The budget and the stop are the open's, and outlive the work.
    SpineWork(OpenBudget &openBudget, const StopFlag &openStop, IByteSource &openSource,
        WalkEntry walkOne);

    Entry &entry(const QString &spinePath) { return entries[size_t(indexOf.value(spinePath))]; }
    // The entry of a document, made when it has none yet.
    Entry &add(const QString &spinePath);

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
    // The order to walk in: the largest entries first.
    std::vector<int> walkOrder() const;

    // Walks entry i. Walked ahead, past what the budget can surely hold or
    // once the open is stopped, it is left to the opening thread, which
    // then walks it in its turn.
    void walk(int i, bool ahead);

    // Whole entries read, or text walked, beyond the limits: the book ends
    // before the entries not yet walked, or soon after.
    bool pastBudget() const;

    // Reads entry i; one cut at a cap below the per-read one is dropped,
    // to be read again without it.
    void read(int i, qint64 cap = IByteSource::kMaxReadBytes);

    // The linked sheet at a cleaned path for a walk, when it styles the
    // document: read, and parsed once per open, whichever walk needs it first.
    std::optional<Css::StyleSheet> linkedSheet(const QString &path, const IByteSource &from,
        QHash<QString, Css::StyleSheet> &cache, DocumentWalk &walk, bool inOrder);

    // An inline sheet for a walk, when it styles the document: parsed once
    // per open, whichever walk meets its text first.
    std::optional<Css::StyleSheet> inlineSheet(
        const QString &text, const QString &spinePath, DocumentWalk &walk, bool inOrder);

    // A sheet parsed ahead while the shared sum allows it.
    bool aheadTakes(qint64 length);

    // Book order, on the opening thread.
    bool bookTakesLinked(const QString &path, qint64 length);
    bool bookTakesInline(const QByteArray &key, qint64 length, const QString &spinePath);
    // Whether the walk took the sheets book order gives it now; nothing is
    // counted.
    bool sheetsAsInBookOrder(const DocumentWalk &walk) const;
    // Counts the walk's sheets in book order.
    void takeSheets(const DocumentWalk &walk, const QString &spinePath);

    OpenBudget &budget;
    const StopFlag &stop;
    WalkEntry walkEntry;
    IByteSource *source; // that of the open, or of the last call on its own
    QStringList paths; // each spine entry once, in first-listed order
    QHash<QString, int> indexOf;
    std::vector<Entry> entries;
    std::atomic<qint64> doneBytes {0};
    std::atomic<qint64> doneText {0};
    std::optional<Css::SharedWork> styleWork; // set once the entries are read ahead

    QMutex mutex; // guards what the walks share, below
    QHash<QString, Css::StyleSheet> linkedSheets; // the cache, by cleaned path
    QHash<QString, LinkedRead> linkedReads;
    QHash<QByteArray, Css::StyleSheet> inlineSheets; // by digest of their text
    QSet<QString> loadedFonts; // settled in book order, on the opening thread
    qint64 aheadSheetText = 0;

    // Settled in book order, on the opening thread.
    QHash<QString, bool> linkedTaken;
    QSet<QByteArray> inlineTaken;
    QSet<QString> countedReads;
};
