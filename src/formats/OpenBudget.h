#pragma once

// What one open of a book may cost, whatever reader opens it. A few
// kilobytes of book can stand for gigabytes of work (one chapter listed in
// the spine ten thousand times, a chapter that inflates a thousandfold), so
// every open counts the bytes its entries inflate to and the text it keeps.
// Past either limit the book opens as far as it got, and a last paragraph
// says that the rest was left out: the reader keeps what it could show.
// The same holds for styles: one allowance of cascade work for the whole
// book, and a bound on the style sheet text it parses, so a sheet cannot
// cost more by being linked from more documents.
// A budget belongs to the thread that opens the book; work done on other
// threads is counted there, in the book's order, so the book ends (and its
// styles run out) where they would have had one thread done it all.

#include "CssCascade.h"
#include "DocumentModel.h"
#include "IByteSource.h"
#include "StopFlag.h"

#include <QList>
#include <QString>
#include <QStringView>

class OpenBudget
{
public:
    // Inflated bytes of every entry read in one open, summed.
    static constexpr qint64 kMaxInflatedBytes = qint64(512) * 1024 * 1024;
    // Characters of text kept, each block and image counting as well. The
    // application keeps a book's chunks and the height of every row, but
    // full layouts only for a bounded set of rows, so what an open keeps is
    // about what the book costs: omnibus editions hold 20 to 60 million
    // characters, and a plain-text book of 60 million peaks near 700 MiB
    // in the application.
    static constexpr qint64 kMaxTextCost = qint64(64) * 1000 * 1000;
    // Bytes the kept chunks take (keptBytes()), bounded beside their text:
    // a block or a run costs a hundred bytes or more whatever its text, so
    // a book split into many short paragraphs or runs (each space kept
    // between two emphasised words is a run of its own) costs far more than
    // its characters say. Novels keep three to five bytes a character, so
    // 64 million characters of them fit; the densest real books, manuals,
    // some eleven, so some 60 million characters of them do. The heap
    // holds up to half again what the chunks take while an open makes them:
    // this keeps an open within a gigabyte whatever the book's shape.
    static constexpr qint64 kMaxKeptBytes = qint64(640) * 1024 * 1024;
    // The cascade work of every walk of one open together, however many
    // documents or sections the book has, while its text is short: the
    // floor under the allowance that grows with the text.
    static constexpr qint64 kMaxStyleWork = Css::kOpenAllowance;
    // Cascade work an open may spend for each character of text it keeps,
    // each block and run of its text (each element, read ahead) counting
    // as kElementWeight characters: what styling costs grows with the
    // elements as much as with the text, and so does what the unstyled open
    // costs. The heaviest real sheets measured (bench_css --books) spend up
    // to 57 a character, some 570 for each block and run (Sphinx's own
    // manual, a highlighted span every few words; DocBook manuals cut into
    // small pages take up to 6 a character), most real books under ten.
    // They get twice that or more. A sheet made to be costly, spending
    // the rate on each element, adds to a long book less than its unstyled
    // open takes, whatever the book's shape (bench/run-hostile.sh); the
    // characters earn little of it, since every element costs the cascade
    // and the open alike, while text costs the open alone.
    static constexpr qint64 kStyleWorkPerCharacter = 4;
    static constexpr qint64 kElementWeight = 320;
    // Characters of style sheet text one open parses and keeps: linked,
    // inline and FictionBook sheets, each distinct one once. Counted in
    // text rather than rules because both the parse and what a parsed sheet
    // holds grow with the text. Books keep their styles in some kilobytes
    // to a few hundred; two sheets of the longest kind fit.
    static constexpr qint64 kMaxSheetText = 2 * Css::kMaxSheetLength;
    // Bytes an open may add to the heap, measured as it goes (Heap): what
    // it keeps and what its work in flight holds, whatever the book's shape.
    // The bounds above are estimates for planning; this one holds the open
    // to its memory. With the program, its libraries and the free pages the
    // heap keeps beside it, the process stays under a gigabyte. The densest
    // real book measured, a manual of 60 million characters kept within
    // kMaxKeptBytes, takes up to 720 MiB of heap while it opens.
    static constexpr qint64 kMaxHeapBytes = qint64(800) * 1024 * 1024;

    explicit OpenBudget(qint64 maxInflatedBytes = kMaxInflatedBytes,
        qint64 maxTextCost = kMaxTextCost, qint64 maxStyleWork = kMaxStyleWork,
        qint64 maxSheetText = kMaxSheetText, qint64 styleWorkPerCharacter = kStyleWorkPerCharacter,
        qint64 maxKeptBytes = kMaxKeptBytes, qint64 maxHeapBytes = kMaxHeapBytes);

    // Reads one entry within what is left of the bytes and the per-read cap
    // (a smaller one for entries of a kind that is never that long). A read
    // cut by the bytes left spends the budget (exhausted() turns true); one
    // cut by the cap comes back Truncated.
    EntryRead read(
        const IByteSource &source, const QString &name, qint64 cap = IByteSource::kMaxReadBytes);
    // Counts bytes read some other way (a whole file).
    void spendBytes(qint64 bytes);
    // Counts, in the book's order, an entry another thread read with the
    // cap and no other limit, given how that read ended and how many bytes
    // it gave: the outcome read() would give now, with no bytes. A missing
    // entry, a complete one that fits and one cut at the cap while that much
    // is left are not read again; any other is, through read().
    EntryRead count(const IByteSource &source, const QString &name, EntryRead::Status status,
        qint64 size, qint64 cap = IByteSource::kMaxReadBytes);

    // Appends to book the chunks whose text and bytes still fit, each as it
    // is; false when one did not fit, and the budget is then spent.
    bool keep(QList<ContentChunk> &book, const QList<ContentChunk> &chunks);
    // The text cost left, for a reader that builds its chunks itself.
    qint64 textLeft() const { return m_maxTextCost - m_textCost; }
    // The limits, for work done ahead that stops where the budget surely would.
    qint64 maxInflatedBytes() const { return m_maxInflatedBytes; }
    qint64 maxTextCost() const { return m_maxTextCost; }
    qint64 maxKeptBytes() const { return m_maxKeptBytes; }
    qint64 keptBytes() const { return m_keptBytes; }

    // The cascade work the open may have done once chunks of style basis
    // `basis` (styleBasis()) are kept: the floor, or the rate over the
    // basis when that is more. No more than sixteen times the text an open
    // keeps earns work.
    qint64 styleAllowance(qint64 basis) const;
    // The cascade work left, in book order, for a part that may add
    // `basisAhead` (an estimate made before it is walked, see
    // Estimate::styleBasis()) to the basis kept so far. None once the work
    // ran out.
    qint64 styleWorkLeft(qint64 basisAhead = 0) const;
    // Whether a walk made ahead of book order, held by the open's shared
    // sum, styled exactly what a walk given styleWorkLeft(basisAhead) would
    // have: its work is then charged as chargeStyleWork() does; otherwise
    // nothing is.
    bool takeStyleWork(const Css::WorkAccount &walk, const QString &partId, qint64 basisAhead = 0);
    // Charges, in book order, a walk given exactly styleWorkLeft(). Once the
    // work runs out no later part gets any, and the log says from which
    // part of the book on the sheets were left out, once per open.
    void chargeStyleWork(const Css::WorkAccount &walk, const QString &partId);
    // The cascade work charged so far.
    qint64 styleWorkSpent() const { return m_styleWork; }

    // The characters of text a markup document may give, read from its
    // bytes before it is parsed: what stands outside tags in its body,
    // each run of white space as one, style and script elements and
    // comments left out. A document's text comes out about as long, or
    // shorter (white space between blocks, hidden elements).
    static qint64 textEstimate(QByteArrayView markup);
    // What a markup document may give, read the same way: its text, and the
    // elements of its body.
    struct Estimate
    {
        qint64 text = 0;
        qint64 elements = 0;
        qint64 attributes = 0; // written in the body's tags, of those the tree holds
        qint64 attributedElements = 0; // of its elements, those with one of them
        // Of the values of the class and style attributes of its most styled
        // tag: styling splits one element's at a time, and lets them go.
        qint64 styledBytes = 0;
        qint64 bytes = 0; // of the whole markup

        // The style basis its chunks may have (styleBasis()).
        qint64 styleBasis() const { return text + kElementWeight * elements; }
        // About what its chunks take kept (keptBytes()): real books and
        // hostile ones alike make a block or a run or two of an element.
        qint64 keptBytes() const
        {
            return text * qint64(sizeof(QChar)) + elements * 2 * qint64(sizeof(InlineItem));
        }
        // What walking it may take of the heap (walkBytes()).
        qint64 walkBytes() const
        {
            return OpenBudget::walkBytes(
                elements, attributes, attributedElements, styledBytes, bytes);
        }
    };
    static Estimate estimate(QByteArrayView markup);
    // A kept chunk's: its text, and kElementWeight for each block and run.
    static qint64 styleBasis(const ContentChunk &chunk);

    // As if the open had already kept `text` characters of style basis
    // `styleBasis` that took `styleWork` of cascade work: a test reaches the
    // far end of a long book without making one.
    void countEarlierText(qint64 text, qint64 styleBasis, qint64 styleWork);
    // The style basis of the chunks kept so far.
    qint64 styleBasisKept() const { return m_styleBasis; }

    // Counts, in book order, a style sheet of `length` characters that the
    // open parses and keeps; false when it does not fit: it is skipped, with
    // a log line naming it when `log` is set.
    bool takeSheet(qint64 length, const QString &name, bool log = true);
    // The characters of style sheets left, in book order.
    qint64 sheetTextLeft() const { return m_maxSheetText - m_sheetText; }
    qint64 maxSheetText() const { return m_maxSheetText; }

    // The open's memory: the heap's bytes past what it held when the open
    // started. Set on the opening thread before any work; read on any
    // thread of the open.
    void measureHeapFromNow();
    qint64 maxHeapBytes() const { return m_maxHeapBytes; }
    // What the open added to the heap so far, read cheaply enough to ask
    // between any two steps of work (lagging by up to Heap::kPolledReadStep
    // for each thread that allocates); -1 when the heap cannot tell.
    qint64 heapBytes() const;
    // The same, read afresh: for a decision taken once per document.
    qint64 heapBytesNow() const;
    // Whether the open's memory is past its bound; never when unknown.
    bool pastHeapBound() const;
    // A stop for a walk of the open, on any thread: set once `stop` is, or
    // once the open's memory passes its bound, which then sets *pastBound
    // (a bool only the walking thread reads). The flag holds references:
    // it is for work that ends before the budget and the stop do.
    StopFlag walkStop(const StopFlag &stop, bool *pastBound) const;
    // Spends the budget on memory: a walk passed the bound.
    void runOutOfMemory();

    // What walking markup may take of the heap at its peak, the chunks it
    // gives included, from what an estimate counts in it: its elements and
    // their attributes, which the markup tree holds at hundreds of bytes
    // each, and more than a kilobyte more for the first of an element's; the characters of the
    // class and style attributes of one element, whose values styling splits into lists of tokens
    // or of declarations while it styles that element; and all its characters, copied some times
    // over (bytes, text, text made XML-safe) before the tree holds them. More than most documents
    // take, for planning which walks run side by side and where the book surely ends; the bound
    // itself is measured.
    static qint64 walkBytes(qint64 elements, qint64 attributes, qint64 attributedElements,
        qint64 styledCharacters, qint64 characters);
    // The same read from markup text.
    static qint64 walkBytes(QStringView markup);

    // Spends the budget on text that a reader found would not fit.
    void runOutOfText();
    // Spends the budget for another reason, e.g. "the file is larger than
    // 256 MiB", when a reader cannot go on.
    void stop(const QString &reason) { m_exhaustedBy = reason; }

    bool exhausted() const { return !m_exhaustedBy.isEmpty(); }
    // Why the rest of the book was left out, e.g. "its files unpack to more
    // than 512 MiB"; empty while the budget holds.
    QString exhaustedBy() const { return m_exhaustedBy; }

    // Why a read did not give the whole entry ("a.xhtml unpacks to more than
    // 256 MiB", "a.xhtml is damaged"); empty for a whole or missing entry.
    static QString readProblem(const QString &name, const EntryRead &read);
    // "256 MiB", or a count of bytes when not a whole number of MiB.
    static QString byteCount(qint64 bytes);

    // What a chunk costs: its weight (text characters, a page per large
    // image) and one per block, so a flood of empty paragraphs costs too.
    static qint64 textCost(const ContentChunk &chunk);
    // The bytes a kept chunk takes: each block and run at its size, and
    // each run's text.
    static qint64 keptBytes(const ContentChunk &chunk);

private:
    qint64 m_maxInflatedBytes;
    qint64 m_maxTextCost;
    qint64 m_maxStyleWork; // the floor
    qint64 m_maxSheetText;
    qint64 m_styleWorkPerCharacter;
    qint64 m_maxKeptBytes;
    qint64 m_maxHeapBytes;
    qint64 m_heapBase = 0; // the heap's bytes when the open started
    qint64 m_inflatedBytes = 0;
    qint64 m_textCost = 0;
    qint64 m_keptBytes = 0;
    qint64 m_styleBasis = 0;
    qint64 m_styleWork = 0;
    qint64 m_sheetText = 0;
    bool m_styleSpent = false;
    QString m_exhaustedBy;
};
