#pragma once

// The shell every format reader shares: the book's path, identity, title,
// author, cover, chunks and last error with their getters, and one open
// routine behind both open() and loadMetadata(). That routine runs inside
// the open's budget (OpenBudget), whose bound on the heap is measured from
// the open's start, and behind a memory boundary: an open that runs out of
// memory fails like any other, with an error, and the process goes on.

#include "FormatReader.h"
#include "OpenBudget.h"
#include "StopFlag.h"

#include <QByteArray>
#include <QList>
#include <QString>

class ReaderBase : public FormatReader
{
public:
    // What the text readers give the chunk builder and the markup walk.
    static constexpr int kChunkWeightThreshold = 512;
    static constexpr ParseParams kParseParams {};

    bool open(const QString &path) final;
    bool loadMetadata(const QString &path) final;
    QString lastError() const final { return m_lastError; }
    QString filePath() const final { return m_filePath; }
    QString title() const final { return m_title; }
    QString author() const final { return m_author; }
    // An image URL through the reader's provider id; empty without a cover.
    QString coverImageUrl() const final;
    QByteArray contentHash() const final { return m_contentHash; }
    QList<ContentChunk> chunks() const final { return m_chunks; }

    // The open itself, from the empty state, so a reader may be opened
    // again. open() and loadMetadata() run it inside their boundary.
    virtual bool parseOpen(const QString &path, bool metadataOnly) = 0;

    // The budget later opens start from (tests give a small one).
    void setOpenBudget(const OpenBudget &budget) { m_fullBudget = budget; }

    void setStopFlag(StopFlag stop) final { m_stop = std::move(stop); }

protected:
    explicit ReaderBase(SourceFactory sourceFactory = {}, QString providerId = {});

    // Empties everything but the factory and the provider id; readers with
    // state of their own empty it too.
    virtual void clear();
    // A fresh byte source from the factory, stopping with the open; null
    // when there is no factory.
    std::unique_ptr<IByteSource> makeSource() const;
    // The first steps of every open: the reader emptied, a fresh source
    // opened on path and, when takeHash, its content hash taken. Null when
    // the source does not open (lastError() then says so: sourceError(), or
    // failure followed by the path) or when the open was stopped.
    std::unique_ptr<IByteSource> openSource(
        const QString &path, bool takeHash, const QString &failure);
    // Why a source that did not open failed, in its own words; empty when it
    // has none.
    virtual QString sourceError(const IByteSource &source) const;

    // Appends chunks to the book while the budget holds; when it runs out,
    // the chunks that fit are kept, a last paragraph (chunk id noteId) says
    // why the rest was left out, and the result is false.
    bool keepChunks(const QList<ContentChunk> &chunks, const QString &noteId);
    // Ends the book at a spent budget: the last paragraph, once.
    void noteBudgetSpent(const QString &noteId);
    // Puts a paragraph in the place of a part that could not be kept.
    void leaveOut(const QString &chunkId, const QString &reason);
    // The paragraphs the two above added in this open.
    int noteCount() const { return m_noteCount; }
    // When a part was left out and nothing but such paragraphs was kept, the
    // open fails with the first reason instead of showing only the notes:
    // true then, with the chunks dropped and lastError() set.
    bool failWhenAllLeftOut();

    // The open's stop: a reader checks it between the long steps of an
    // open and fails once it is set (the open's error then says so), and
    // hands it to steps and work on other threads that poll it on their own.
    const StopFlag &stopFlag() const { return m_stop; }

    // The one chunk of a book whose text gave nothing: an empty paragraph.
    static ContentChunk emptyBookChunk(const QString &bookPath);

    SourceFactory m_sourceFactory;
    QString m_providerId;
    QString m_filePath;
    QByteArray m_contentHash;
    QString m_title;
    QString m_author;
    QString m_lastError;
    QString m_coverEntry; // entry (or resource id) of the cover; empty: none
    QList<ContentChunk> m_chunks;
    OpenBudget m_budget; // of the open in progress

private:
    bool guardedOpen(const QString &path, bool metadataOnly);

    OpenBudget m_fullBudget;
    StopFlag m_stop;
    int m_noteCount = 0;
    bool m_budgetNoted = false;
    QString m_firstLeftOut;
};
