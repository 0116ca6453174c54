#pragma once

// A long text run prepared in slices on several threads and joined in order.

#include "ChunkLayoutEngine.h"

#include <QList>
#include <QStringView>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace ChunkLayoutEngine::detail {

// A long text cut into slices right after a space, so each slice starts a
// word that is glued to nothing before it and ends with the space that
// brings the glue to the next: the slices' parts, words and items are those
// of the whole text. A text without such a place stays one slice.
QList<QStringView> slicesOf(QStringView text, qsizetype length);

// The slices of a text after its first, each prepared into a paragraph of
// its own by whichever thread claims it first, no more than a few ahead of
// those joined, so the slices waiting to be joined hold little memory.
// Shared with the pool jobs that help: one that starts after the text is
// done claims nothing and touches nothing else.
class SlicedText
{
public:
    struct Slice
    {
        QStringView text;
        PreparedParagraph prepared; // its words and items, words counted from 0
        bool done = false;
        bool stopped = false;
        bool outOfMemory = false;
    };

    // Prepares a slice's text into the lists given (spare ones, emptied),
    // on whichever thread claimed it; true when it stopped on request.
    using Prepare = std::function<bool(QStringView text, PreparedParagraph &into)>;

    SlicedText(QList<QStringView> texts, Prepare prepare, qsizetype ahead);

    qsizetype size() const { return m_slices.size(); }

    // For pool threads: prepares the next slice nobody claimed, waiting for
    // joins when it is too far ahead; false when none is left.
    bool prepareNext();

    // For the joining thread: slice k once prepared, preparing the slices it
    // may claim meanwhile.
    Slice &take(qsizetype k);

    // A slice was joined: its lists, emptied, serve another slice, whose
    // memory is written already.
    void joined(PreparedParagraph lists);

    // Leaves the slices nobody claimed and waits for those being prepared,
    // which read the text.
    void finish();

private:
    void prepare(qsizetype k);
    PreparedParagraph spareLists();

    const Prepare m_prepare;
    const qsizetype m_ahead; // slices claimed past those joined, at most
    QList<Slice> m_slices;
    std::vector<PreparedParagraph> m_spare;
    qsizetype m_next = 0; // the next slice to claim
    qsizetype m_joined = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

} // namespace ChunkLayoutEngine::detail
