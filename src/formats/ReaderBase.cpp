/*
 * Implements the open routine that every format reader shares. open() and loadMetadata() both go
 * through guardedOpen. It resets the budget and the per-open notes, calls the reader's parseOpen,
 * and turns a std::bad_alloc into a failed open with the reader emptied and an error set.
 * openSource gives a reader a fresh byte source that stops with the open, plus its content hash.
 * keepChunks, noteBudgetSpent and leaveOut append italic note paragraphs in place of text that was
 * dropped, counting them so failWhenAllLeftOut can spot a book made of nothing but notes.
 */
#include "ReaderBase.h"

#include "DocumentChunkBuilder.h"
#include "ImageUrl.h"

#include <QDebug>

#include <new>

namespace {

// A paragraph of the reader's own, set apart from the book's text.
ContentChunk noteChunk(const QString &chunkId, const QString &text)
{
    DocumentChunkBuilder builder(chunkId, ReaderBase::kChunkWeightThreshold);
    TextStyle style;
    style.italic = true;
    builder.startParagraph(
        TextAlign::Left, 0.0, 0.0, kParseBaseFontSize, false, QString(), TextStyle());
    builder.appendText(text, style, false);
    builder.finishParagraph();
    // QList::value(0) yields a default-constructed chunk instead of failing when the builder
    // returns no chunk.
    return builder.build().value(0);
}

} // namespace

ReaderBase::ReaderBase(SourceFactory sourceFactory, QString providerId)
    : m_sourceFactory(std::move(sourceFactory)), m_providerId(std::move(providerId))
{ }

bool ReaderBase::open(const QString &path)
{
    return guardedOpen(path, false);
}

bool ReaderBase::loadMetadata(const QString &path)
{
    return guardedOpen(path, true);
}

bool ReaderBase::guardedOpen(const QString &path, bool metadataOnly)
{
    // Each open starts again from the full budget, so nothing an earlier open spent carries over;
    // the note count, the once-only flag and the first left-out reason reset with it.
    m_budget = m_fullBudget;
    // What the heap holds already is not the open's.
    m_budget.measureHeapFromNow();
    m_noteCount = 0;
    m_budgetNoted = false;
    m_firstLeftOut.clear();
    try {
        const bool opened = parseOpen(path, metadataOnly);
        // Whatever step saw the stop, the open failed because of it.
        if (!opened && m_stop.isSet())
            m_lastError = QStringLiteral("The read of this book was stopped");
        return opened;
    } catch (const std::bad_alloc &) {
        // Unwinding freed what the open was building; what it had stored is
        // dropped, so the reader is left as after any failed open.
        clear();
        m_lastError = QStringLiteral("Not enough memory to open this book: ") + path;
        qWarning().noquote() << "Book open ran out of memory:" << path;
        return false;
    }
}

QString ReaderBase::coverImageUrl() const
{
    if (m_coverEntry.isEmpty())
        return QString();
    return ImageUrl::build(m_providerId, m_coverEntry, m_filePath);
}

void ReaderBase::clear()
{
    m_filePath.clear();
    m_contentHash.clear();
    m_title.clear();
    m_author.clear();
    m_lastError.clear();
    m_coverEntry.clear();
    m_chunks.clear();
}

std::unique_ptr<IByteSource> ReaderBase::makeSource() const
{
    std::unique_ptr<IByteSource> source = m_sourceFactory ? m_sourceFactory() : nullptr;
    if (source)
        source->setStopFlag(m_stop);
    return source;
}

std::unique_ptr<IByteSource> ReaderBase::openSource(
    const QString &path, bool takeHash, const QString &failure)
{
    clear();
    std::unique_ptr<IByteSource> source = makeSource();
    if (!source || !source->open(path)) {
        // clear() above already emptied m_lastError, so an error from an earlier open cannot stand
        // in; an empty sourceError() falls back to failure followed by the path.
        if (source)
            m_lastError = sourceError(*source);
        if (m_lastError.isEmpty())
            m_lastError = failure + path;
        return nullptr;
    }
    if (takeHash)
        m_contentHash = source->contentHash();
    // Checked after the hash, which can take long. A stopped open returns null without an error
    // here; guardedOpen sets the stop message once parseOpen reports failure.
    if (m_stop.isSet())
        return nullptr;
    return source;
}

QString ReaderBase::sourceError(const IByteSource &) const
{
    return QString();
}

bool ReaderBase::keepChunks(const QList<ContentChunk> &chunks, const QString &noteId)
{
    if (m_budget.keep(m_chunks, chunks))
        return true;
    noteBudgetSpent(noteId);
    return false;
}

void ReaderBase::noteBudgetSpent(const QString &noteId)
{
    // Keeps the spent-budget paragraph to one per open, however many steps report the spent
    // budget.
    if (m_budgetNoted)
        return;
    m_budgetNoted = true;
    m_chunks.append(noteChunk(noteId,
        QStringLiteral("The rest of this book was left out: ") + m_budget.exhaustedBy()
            + QLatin1Char('.')));
    ++m_noteCount;
}

void ReaderBase::leaveOut(const QString &chunkId, const QString &reason)
{
    if (m_firstLeftOut.isEmpty())
        m_firstLeftOut = reason;
    m_chunks.append(
        noteChunk(chunkId, QStringLiteral("This part of the book was left out: ") + reason + '.'));
    ++m_noteCount;
}

bool ReaderBase::failWhenAllLeftOut()
{
    // Say one part was left out and only its note was kept: size 1, count 1, so the open fails.
    // Any real chunk makes size exceed the count and the notes stay. With only the budget note,
    // m_firstLeftOut is empty and the result is false.
    if (m_firstLeftOut.isEmpty() || m_chunks.size() > m_noteCount)
        return false;
    m_chunks.clear();
    m_lastError = QStringLiteral("Cannot read this book: ") + m_firstLeftOut;
    return true;
}

ContentChunk ReaderBase::emptyBookChunk(const QString &bookPath)
{
    ContentChunk chunk;
    chunk.id = bookPath;
    // A single default block gives the book one empty paragraph to show rather than no chunk at
    // all.
    chunk.blocks.append(BlockItem());
    return chunk;
}
