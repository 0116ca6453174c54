// The reading model's layout passes: the measurement of a book or a font
// size, the relayout after width changes, and the passes in blocks on the
// pool.

#include "ReadingModel.h"

#include "Heap.h"
#include "PoolJobs.h"
#include "ReadingValues.h"

#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace ReadingValues;

namespace {

// The rows laid out at once around an anchor.
RowRange windowFor(int anchor, int rows)
{
    return {std::max(anchor - ReadingModel::kWindowBefore, 0),
        std::min(anchor + ReadingModel::kWindowAfter, rows - 1)};
}

void logStep(const char *step, const LayoutParams &params, qsizetype rows)
{
    const LayoutPasses::Counts counts = LayoutPasses::counts();
    qCInfo(lcLayout).nospace() << step << ": " << rows << " rows at width " << params.contentWidth
                               << ", font " << params.fontSize << ", spacing " << params.lineSpacing
                               << "; so far " << counts.prepared << " rows prepared, "
                               << counts.laidOut << " laid out, " << counts.poolCpuNs / 1000000
                               << " ms of pool CPU";
}

} // namespace

void ReadingModel::startLayoutMeasurement(int anchorChunk, double intraOffset)
{
    m_relayoutTimer->stop();
    if (!m_textMode || m_chunks.isEmpty()) {
        m_rows.clear();
        setMeasuring(false);
        return;
    }
    setMeasuring(true, true);
    const int ticket = advanceGeneration();
    const quint32 epoch = ++m_layoutEpoch;
    logStep("Measuring", layoutParams(), m_chunks.size());

    // Every row starts as a placeholder, so that none is shown at the old
    // font size; the window is laid out now, the rest by the pass or when a
    // view asks for it.
    const qsizetype rows = m_chunks.size();
    m_rows.reset(rows, kPlaceholderHeight);
    const RowRange window = windowFor(anchorChunk, int(rows));
    m_windowStart = window.first;
    m_windowEnd = window.last;
    m_pendingRestore.reset();
    if (!layOutWindow(window.first, window.last, anchorChunk))
        return; // a newer book or metrics took over meanwhile

    if (!window.isEmpty())
        emitRowsChanged(window.first, window.last);
    if (epoch != m_layoutEpoch)
        return;
    if (isLaidOut(anchorChunk)) {
        if (!recountRestoredPage(anchorChunk, intraOffset, epoch))
            return;
        emit restoreReady(anchorChunk, intraOffset);
    } else {
        m_pendingRestore = PendingRestore {epoch, anchorChunk, intraOffset};
    }
    // The view's handler may have changed the metrics or the book.
    if (epoch != m_layoutEpoch || ticket != m_generation->load())
        return;
    if (window.first == 0 && window.last == rows - 1) {
        setMeasuring(false);
        Heap::releaseFreePages();
        Heap::keepFreedPages(Heap::FreedPages::KeptWhileReading);
        return;
    }
    deferMeasurementPass(ticket);
}

void ReadingModel::deferMeasurementPass(int ticket)
{
    m_deferredPass = ticket;
    QTimer::singleShot(kPassDelayMs, this, [this, ticket] {
        if (m_deferredPass == ticket)
            startDeferredPass();
    });
}

void ReadingModel::startDeferredPass()
{
    const int ticket = *m_deferredPass;
    m_deferredPass.reset();
    // A newer measurement, a width change, a relayout or a new book took over
    // meanwhile: a width change leaves the book to the relayout that follows
    // once it settles, as rows measured now would be laid out again.
    if (ticket == m_generation->load())
        startPass(ticket, true);
}

std::optional<int> ReadingModel::layOutWindow(int first, int last, int anchor, double shown)
{
    // The anchor first, then the rows below it, then those above: what the
    // view shows first gets the GUI thread's budget.
    const quint32 epoch = m_layoutEpoch;
    const auto layOut = [this, epoch](int row) {
        return ensureChunkLayout(row) != RowLayout::Gone && epoch == m_layoutEpoch;
    };
    const int from = std::clamp(anchor, first, std::max(first, last));
    int below = from;
    double filled = 0.0;
    for (; below <= last && (shown < 0.0 || filled < shown); ++below) {
        if (!layOut(below))
            return std::nullopt;
        filled += m_rows.at(below).height;
    }
    for (int row = from - 1; shown < 0.0 && row >= first; --row) {
        if (!layOut(row))
            return std::nullopt;
    }
    return below - 1;
}

void ReadingModel::updateLayoutMetrics(
    int contentWidth, int fontSize, double lineSpacing, int anchorChunk)
{
    if (contentWidth <= 0 || fontSize <= 0 || !(lineSpacing > 0.0) || !std::isfinite(lineSpacing))
        return;
    if (contentWidth == m_contentWidth && fontSize == m_fontSize
        && qFuzzyCompare(m_lineSpacing, lineSpacing))
        return;
    const bool fontChanged = fontSize != m_fontSize;
    m_contentWidth = contentWidth;
    m_fontSize = fontSize;
    m_lineSpacing = lineSpacing;
    if (!m_textMode || m_chunks.isEmpty())
        return;

    const qsizetype rows = m_chunks.size();
    const int anchor
        = clampedIndex(anchorChunk >= 0 ? anchorChunk : std::max(m_currentChunk, 0), rows);
    if (fontChanged || m_rows.size() != rows) {
        m_relayoutTimer->stop();
        startLayoutMeasurement(anchor, m_intraOffset);
        return;
    }

    // Width or spacing only: the prepared forms stay; every row becomes
    // not laid out at the new metrics, the window is laid out again now and
    // the rest by a pass once the changes stop.
    const quint32 epoch = ++m_layoutEpoch;
    // Passes and row jobs at the old width bring nothing now: they stop at
    // once, and the cores are the frame's.
    advanceGeneration();
    logStep("New width", layoutParams(), rows);
    // A restore still waiting for its row waits for it at the new width.
    if (m_pendingRestore)
        m_pendingRestore->epoch = epoch;
    RowRange window = windowFor(anchor, int(rows));
    m_windowStart = window.first;
    m_windowEnd = window.last;
    // Once a view has told what it shows, the frame that follows the change
    // lays out only that: the rows from the anchor down that fill the view.
    // The rest of the window is off screen; the relayout pass gives it its
    // heights, and it is laid out as the view comes near it.
    const double shown
        = m_viewport.row >= 0 ? m_viewport.height + std::abs(m_viewport.offset) : -1.0;
    const std::optional<int> laidTo = layOutWindow(window.first, window.last, anchor, shown);
    if (!laidTo)
        return;
    if (shown >= 0.0) {
        window = {std::clamp(anchor, window.first, window.last), *laidTo};
        m_windowStart = window.first;
        m_windowEnd = window.last;
    }
    if (!window.isEmpty())
        emitRowsChanged(window.first, window.last);
    if (epoch == m_layoutEpoch)
        m_relayoutTimer->start();
}

void ReadingModel::runRemainingLayout()
{
    if (!m_textMode || m_rows.isEmpty())
        return;
    const int ticket = advanceGeneration();
    setMeasuring(false);
    logStep("Relayout", layoutParams(), m_chunks.size());
    startPass(ticket, false);
}

void ReadingModel::startPass(int ticket, bool measurement)
{
    PassRun run;
    run.ticket = ticket;
    run.epoch = m_layoutEpoch;
    run.measurement = measurement;
    run.windowStart = m_windowStart;
    run.windowEnd = m_windowEnd;
    run.heights = QList<double>(m_chunks.size(), std::numeric_limits<double>::quiet_NaN());
    m_pass = std::move(run);
    startPassBlock();
}

void ReadingModel::startPassBlock()
{
    PassRun &run = *m_pass;
    const int rows = int(m_chunks.size());
    const int first = run.blockEnd;
    int end = first;
    for (qint64 weight = 0; end < rows && (end == first || weight < kPassBlockWeight); ++end)
        weight += std::max(1, m_chunks.at(end).weight);

    LayoutPasses::Pass pass;
    pass.generation = m_generation;
    pass.ticket = run.ticket;
    pass.chunks = m_chunks.mid(first, end - first);
    pass.fontSize = m_fontSize;
    pass.params = layoutParams();
    pass.resolver = m_imageResolver;
    // Rows laid out by row jobs meanwhile, and rows laid out already at this
    // pass's metrics or newer ones (the window, rows a view read), are left
    // as they are. A measurement prepares the others at the new font size; a
    // relayout reuses the prepared forms the model holds, with fonts of
    // their own since this thread goes on using the model's.
    if (!run.measurement)
        pass.prepared.reserve(end - first);
    for (int row = first; row < end; ++row) {
        const quint32 epoch = m_rows.at(row).epoch;
        const bool skipped
            = m_rowJobs.contains(row) || epoch == run.epoch || epoch == m_layoutEpoch;
        if (skipped)
            pass.skipped.append(row - first);
        if (!run.measurement) {
            pass.prepared.append(skipped ? ChunkLayoutEngine::PreparedChunk()
                                         : ChunkLayoutEngine::withOwnFonts(m_rows.preparedAt(row)));
        }
    }
    run.blockFirst = first;
    run.blockEnd = end;
    run.blockSerial = ++m_passBlocks;
    PoolJobs::dropFinished(m_layoutFutures);
    // The rows run on the pool while the result comes back here. The watcher
    // goes with the model, so a block that ends after the model gives nothing
    // to anybody; the model waits for its passes before that anyway.
    auto *watcher = new QFutureWatcher<QList<double>>(this);
    connect(
        watcher, &QFutureWatcherBase::finished, this, [this, watcher, serial = run.blockSerial] {
            watcher->deleteLater();
            takePassBlock(serial, LayoutPasses::heightsOf(watcher->future()));
        });
    run.block = LayoutPasses::start(std::move(pass));
    watcher->setFuture(run.block);
    m_layoutFutures.append(QFuture<void>(run.block));
}

void ReadingModel::takePassBlock(int serial, const QList<double> &heights)
{
    // Taken already, or the pass was superseded.
    if (!m_pass || m_pass->blockSerial != serial)
        return;
    PassRun &run = *m_pass;
    const bool complete = heights.size() == run.blockEnd - run.blockFirst;
    if (complete && run.ticket == m_generation->load()) {
        std::copy(heights.cbegin(), heights.cend(), run.heights.begin() + run.blockFirst);
        // A width change under the pass made it stale: the relayout that
        // follows once the width settles does the rest.
        if (run.blockEnd < m_chunks.size()) {
            startPassBlock();
            return;
        }
    }
    const PassRun done = std::move(*m_pass);
    m_pass.reset();
    applyPass(done.ticket, done.epoch, done.measurement, complete ? done.heights : QList<double>(),
        done.windowStart, done.windowEnd);
}

void ReadingModel::applyPass(int ticket, quint32 epoch, bool measurement,
    const QList<double> &heights, int windowStart, int windowEnd)
{
    if (ticket != m_generation->load())
        return;
    const int rows = int(m_rows.size());
    const bool complete = rows > 0 && heights.size() == rows;
    if (complete) {
        for (int row = 0; row < rows; ++row) {
            // Rows laid out since the pass started (the window, rows a view
            // asked for, late images) are at least as new.
            if (m_rows.at(row).epoch != m_layoutEpoch && !std::isnan(heights.at(row)))
                m_rows.setHeight(row, heights.at(row), epoch);
        }
    }
    if (measurement)
        setMeasuring(false);
    if (!complete)
        return;
    logStep("Book laid out", layoutParams(), rows);
    // A measurement's pages go back now: the open's and its work is over. A
    // relayout's once the reader has stopped resizing: the next width change
    // takes them again, and faulting them in anew would cost its frame.
    if (measurement) {
        givePagesBack();
        Heap::keepFreedPages(Heap::FreedPages::KeptWhileReading);
    } else {
        m_pagesBackTimer->start();
    }
    if (windowStart < 0 && windowEnd < 0) {
        emitRowsChanged(0, rows - 1);
        return;
    }
    if (windowStart > 0)
        emitRowsChanged(0, std::min(windowStart, rows) - 1);
    if (windowEnd >= 0 && windowEnd + 1 < rows)
        emitRowsChanged(windowEnd + 1, rows - 1);
}

void ReadingModel::givePagesBack()
{
    m_pagesBackTimer->stop();
    // On the pool: a big book's take long enough to stall a frame.
    PoolJobs::dropFinished(m_layoutFutures);
    m_layoutFutures.append(PoolJobs::start(0, [] { Heap::releaseFreePages(); }));
}
