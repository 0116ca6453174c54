// The model, its book and its rows; the layout passes are in
// ReadingModelPasses.cpp, the page arithmetic, position reports and
// image-book spreads in ReadingModelPages.cpp, the per-row state in RowCache.

#include "ReadingModel.h"

#include "BookPosition.h"
#include "BookPositionStore.h"
#include "IBookImageResolver.h"
#include "LayoutCost.h"
#include "PoolJobs.h"
#include "ReadingValues.h"

#include <QFutureWatcher>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

const QList<int> kLayoutRoles {ReadingModel::LayoutRole, ReadingModel::PixelHeightRole};

} // namespace

using namespace ReadingValues;

ReadingModel::ReadingModel(BookPositionStore &store, QObject *parent)
    : QAbstractListModel(parent), m_generation(std::make_shared<LayoutPasses::Generation>(0)),
      m_positionStore(store)
{
    m_relayoutTimer = new QTimer(this);
    m_relayoutTimer->setSingleShot(true);
    m_relayoutTimer->setInterval(kRelayoutDelayMs);
    connect(m_relayoutTimer, &QTimer::timeout, this, &ReadingModel::runRemainingLayout);
    m_pagesBackTimer = new QTimer(this);
    m_pagesBackTimer->setSingleShot(true);
    m_pagesBackTimer->setInterval(kPagesBackDelayMs);
    connect(m_pagesBackTimer, &QTimer::timeout, this, &ReadingModel::givePagesBack);
    m_lookAheadTimer = new QTimer(this);
    m_lookAheadTimer->setSingleShot(true);
    m_lookAheadTimer->setInterval(0);
    connect(m_lookAheadTimer, &QTimer::timeout, this, &ReadingModel::lookAheadStep);
}

ReadingModel::~ReadingModel()
{
    // No signal from here: whoever listened may be gone already.
    m_relayoutTimer->stop();
    advanceGeneration();
    waitForLayoutPasses();
}

void ReadingModel::stopLayoutPasses()
{
    m_relayoutTimer->stop();
    // The next book's open and measurement give back what they leave.
    m_pagesBackTimer->stop();
    advanceGeneration();
    m_deferredPass.reset();
    m_pass.reset();
    // Row jobs still running give nothing to anybody.
    const bool wasMeasuring = measuring();
    m_rowJobs.clear();
    m_awaitedRowJobs = 0;
    m_lookAhead.clear();
    m_lookAheadTimer->stop();
    m_pendingRestore.reset();
    const bool wasMeasuringBook = std::exchange(m_measuring, false);
    emitMeasuringIfChanged(wasMeasuring);
    if (wasMeasuringBook)
        emit measuringBookChanged();
}

void ReadingModel::waitForLayoutPasses()
{
    if (m_deferredPass)
        startDeferredPass();
    // The blocks of a current pass start one after the other: each is taken
    // in here, which starts the next.
    while (m_pass && m_pass->ticket == m_generation->load()) {
        const int serial = m_pass->blockSerial;
        const QFuture<QList<double>> block = m_pass->block;
        takePassBlock(serial, LayoutPasses::heightsOf(block));
    }
    for (QFuture<void> &future : m_layoutFutures)
        future.waitForFinished();
    m_layoutFutures.clear();
}

int ReadingModel::advanceGeneration()
{
    return m_generation->fetch_add(1, std::memory_order_acq_rel) + 1;
}

void ReadingModel::setMeasuring(bool measuring, bool always)
{
    const bool before = this->measuring();
    const bool bookBefore = std::exchange(m_measuring, measuring);
    if (always)
        emit measuringChanged();
    else
        emitMeasuringIfChanged(before);
    if (bookBefore != measuring)
        emit measuringBookChanged();
}

void ReadingModel::emitMeasuringIfChanged(bool before) const
{
    if (measuring() != before)
        emit const_cast<ReadingModel *>(this)->measuringChanged();
}

// ---- The book ----

void ReadingModel::setReader(FormatReader *reader)
{
    m_reader = reader;
    const int serial = ++m_bookSerial;
    ++m_layoutEpoch;
    // Jobs still running for the previous book find another serial.
    stopLayoutPasses();

    beginResetModel();
    m_chunks.clear();
    m_rows.clear();
    m_cumulativeWeights.clear();
    m_windowStart = -1;
    m_windowEnd = -1;
    m_viewport = {};
    m_aheadSpan = {};
    m_imageRows.reset();
    endResetModel();

    const bool textMode = reader && reader->mode() == FormatReader::ReflowableText;
    if (textMode != m_textMode) {
        m_textMode = textMode;
        emit modeChanged();
    }

    m_contentHash = reader ? reader->contentHash() : QByteArray();
    const BookPosition position = reader ? m_positionStore.load(m_contentHash) : BookPosition();
    m_progress = finiteOrZero(position.progress);
    m_intraOffset = finiteOrZero(position.intraOffset);
    m_pageShift = position.pageShift;
    m_mangaRTL = position.mangaRTL;
    m_useBookColours = position.useBookColours;
    emit progressChanged();
    emit pageShiftChanged();
    emit mangaRTLChanged();
    emit useBookColoursChanged();
    // A handler may have switched to another book meanwhile: that one stands.
    if (serial != m_bookSerial)
        return;
    if (m_textMode)
        installTextBook(*reader, position.chunkIndex, serial);
    else
        installImageBook(reader, position.chunkIndex, serial);
}

void ReadingModel::installTextBook(FormatReader &reader, int anchor, int serial)
{
    beginResetModel();
    m_chunks = reader.chunks();
    m_cumulativeWeights.reserve(m_chunks.size() + 1);
    qint64 sum = 0;
    m_cumulativeWeights.append(sum);
    for (const ContentChunk &chunk : std::as_const(m_chunks)) {
        sum += chunk.weight;
        m_cumulativeWeights.append(sum);
    }
    if (m_chunks.isEmpty())
        m_totalPages = 0;
    else if (sum <= 0)
        m_totalPages = 1;
    else
        m_totalPages = int(std::min<qint64>(
            (sum + kPageWeight - 1) / kPageWeight, std::numeric_limits<int>::max()));
    m_currentChunk = clampedIndex(anchor, m_chunks.size());
    m_currentPage = calculatePageFromPosition(m_currentChunk, m_intraOffset);
    endResetModel();
    emit totalPagesChanged();
    emit currentPageChanged();
    emit currentChunkChanged();
    if (serial == m_bookSerial)
        startLayoutMeasurement(m_currentChunk, m_intraOffset);
}

void ReadingModel::setImageResolver(IBookImageResolver *resolver)
{
    m_imageResolver = resolver;
    disconnect(m_arrivalConnection);
    m_arrivalConnection = {};
    ImageArrivalNotifier *notifier = resolver ? resolver->arrivalNotifier() : nullptr;
    if (notifier)
        m_arrivalConnection = connect(notifier, &ImageArrivalNotifier::imageArrived, this,
            &ReadingModel::onImageArrived, Qt::QueuedConnection);
}

// ---- Rows ----

int ReadingModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !m_textMode)
        return 0;
    return int(m_chunks.size());
}

QVariant ReadingModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() != 0 || !m_textMode || index.row() >= m_chunks.size())
        return {};
    const int row = index.row();
    switch (role) {
    case ContentRole:
        return m_chunks.at(row).id;
    case LayoutRole:
        switch (ensureChunkLayout(row)) {
        case RowLayout::Ready:
            return QVariant::fromValue(m_rows.layoutAt(row));
        case RowLayout::Pending:
            // What the row held before, if anything, until the pool brings it.
            return m_rows.at(row).hasLayout ? QVariant::fromValue(m_rows.layoutAt(row))
                                            : QVariant();
        case RowLayout::Gone:
            return {};
        }
        return {};
    case PixelHeightRole:
        if (!isLaidOut(row) && ensureChunkLayout(row, false) == RowLayout::Gone)
            return {};
        return m_rows.at(row).height;
    default:
        return {};
    }
}

QHash<int, QByteArray> ReadingModel::roleNames() const
{
    static const QHash<int, QByteArray> kNames {
        {ContentRole, "content"},
        {LayoutRole, "layout"},
        {PixelHeightRole, "pixelHeight"},
    };
    return kNames;
}

bool ReadingModel::isLaidOut(int row) const
{
    return m_rows.contains(row) && m_rows.at(row).epoch == m_layoutEpoch;
}

ReadingModel::RowLayout ReadingModel::ensureChunkLayout(int row, bool needLayout, bool blank) const
{
    if (row < 0 || row >= m_chunks.size())
        return RowLayout::Gone;
    m_rows.ensure(m_chunks.size(), kPlaceholderHeight);
    if (isLaidOut(row) && (!needLayout || m_rows.at(row).hasLayout))
        return RowLayout::Ready;
    if (!fitsGuiThread(row, blank)) {
        startRowJob(row, true);
        return RowLayout::Pending;
    }
    return layOutHere(row);
}

ReadingModel::RowLayout ReadingModel::layOutHere(int row) const
{
    const quint32 epoch = m_layoutEpoch;
    // An estimate far off (fonts this thread never loaded) must not hold up
    // the frame: past the overrun the row stops and the pool finishes it.
    const StopFlag overrun = FrameBudget::overrun(rowCost(row));
    // By value: the resolver may fetch a web image and run an event loop,
    // which can deliver a new book or new metrics. Then this result belongs
    // to nobody.
    const ContentChunk chunk = m_chunks.at(row);
    std::optional<ChunkLayoutEngine::PreparedChunk> prepared;
    if (m_rows.at(row).prepared) {
        prepared = m_rows.preparedAt(row);
    } else {
        prepared = LayoutPasses::prepareRow(chunk, m_fontSize, m_imageResolver, overrun);
        if (epoch != m_layoutEpoch || row >= m_rows.size())
            return RowLayout::Gone;
    }
    std::optional<ChunkLayout> layout
        = prepared ? LayoutPasses::layoutRow(*prepared, layoutParams(), overrun) : std::nullopt;
    if (!layout) {
        qCInfo(lcLayout).nospace() << "Row " << row << ", estimated at " << rowCost(row)
                                   << " us, ran past the frame's budget: finished on the pool";
        // Dearer than the turn: never tried here again at these metrics.
        m_rows.setCost(row, FrameBudget::kMostTurnUs + 1);
        startRowJob(row, true);
        return RowLayout::Pending;
    }
    // This thread's glyph caches hold the row's characters now.
    LayoutCost::markSeen(chunk);
    storeRow(row, epoch, std::move(*prepared), std::move(*layout));
    return RowLayout::Ready;
}

LayoutCost::KnownImage ReadingModel::knownImage() const
{
    IBookImageResolver *resolver = m_imageResolver;
    if (!resolver)
        return {};
    return [resolver](const QString &url) { return resolver->knowsSize(url); };
}

qint64 ReadingModel::rowCost(int row) const
{
    qint64 cost = m_rows.at(row).cost;
    if (cost < 0) {
        // Images whose size the resolver knows cost nothing to read.
        cost = LayoutCost::costUs(
            LayoutCost::profileOf(m_chunks.at(row), kRowBudgetUs, knownImage()));
        m_rows.setCost(row, cost);
    }
    return cost;
}

bool ReadingModel::readsImageSizes(int row) const
{
    const RowCache::Row &state = m_rows.at(row);
    if (state.prepared || state.imagesSized)
        return false;
    if (LayoutCost::readsImageSize(m_chunks.at(row), knownImage()))
        return true;
    m_rows.setImagesSized(row);
    return false;
}

bool ReadingModel::fitsGuiThread(int row, bool blank) const
{
    // An image's size is read on the pool only: nothing bounds what reading
    // it costs (a drawing is sized by rendering it whole), and no overrun
    // stops a read under way.
    if (readsImageSizes(row))
        return false;
    // A row that would show nothing may take the turn further: a frame
    // late rather than a frame without text.
    return FrameBudget::take(
        rowCost(row), blank ? FrameBudget::Share::ToShow : FrameBudget::Share::Budget);
}

void ReadingModel::startRowJob(int row, bool awaited) const
{
    const bool wasMeasuring = measuring();
    const auto found = m_rowJobs.find(row);
    if (found != m_rowJobs.end()) {
        // One job per row: a stale one starts again when it ends.
        if (found->epoch != m_layoutEpoch)
            found->again = true;
        if (awaited && !found->awaited) {
            found->awaited = true;
            ++m_awaitedRowJobs;
            emitMeasuringIfChanged(wasMeasuring);
        }
        return;
    }
    const int id = ++m_rowJobSerial;
    const StopSource givenUp;
    m_rowJobs.insert(row, RowJob {m_layoutEpoch, false, awaited, id, givenUp});
    if (awaited)
        ++m_awaitedRowJobs;

    LayoutPasses::RowWork work;
    work.generation = m_generation;
    work.ticket = m_generation->load();
    work.givenUp = givenUp;
    work.chunk = m_chunks.at(row);
    // Fonts of its own: this thread goes on using the model's.
    if (m_rows.at(row).prepared)
        work.prepared = ChunkLayoutEngine::withOwnFonts(m_rows.preparedAt(row));
    work.fontSize = m_fontSize;
    work.params = layoutParams();
    work.resolver = m_imageResolver;
    auto *self = const_cast<ReadingModel *>(this);
    const int serial = m_bookSerial;
    const quint32 epoch = m_layoutEpoch;
    auto *watcher = new QFutureWatcher<LayoutPasses::RowResult>(self);
    connect(watcher, &QFutureWatcherBase::finished, self, [self, watcher, serial, row, id, epoch] {
        watcher->deleteLater();
        const QFuture<LayoutPasses::RowResult> future = watcher->future();
        self->applyRowJob(serial, row, id, epoch,
            future.resultCount() > 0 ? future.result() : LayoutPasses::RowResult());
    });
    // A row the view waits for goes first, then rows ahead too costly for
    // the GUI thread: a cheap one it finds missing it lays out itself.
    const int priority = awaited ? 2 : rowCost(row) > kRowBudgetUs ? 1 : 0;
    const QFuture<LayoutPasses::RowResult> future
        = LayoutPasses::startRow(std::move(work), priority);
    watcher->setFuture(future);
    PoolJobs::dropFinished(m_layoutFutures);
    m_layoutFutures.append(QFuture<void>(future));
    emitMeasuringIfChanged(wasMeasuring);
}

void ReadingModel::applyRowJob(
    int serial, int row, int job, quint32 epoch, const LayoutPasses::RowResult &result)
{
    // A job given up, or one of another book, brings nothing.
    if (serial != m_bookSerial || m_rowJobs.value(row).id != job)
        return;
    const bool wasMeasuring = measuring();
    const RowJob done = m_rowJobs.take(row);
    if (done.awaited)
        --m_awaitedRowJobs;
    const bool current = epoch == m_layoutEpoch && m_rows.contains(row);
    // A view that read the row meanwhile had it laid out on the GUI thread
    // (the step's budget allowed it by then): it keeps that layout, which
    // this one equals, rather than shaping and painting the row again.
    const bool fresh = current && result.done && !holdsLayout(row);
    if (fresh)
        storeRow(row, epoch, result.prepared, result.layout);
    else if (done.again && m_rows.contains(row) && !holdsLayout(row))
        startRowJob(row, done.awaited);
    emitMeasuringIfChanged(wasMeasuring);
    if (!current || !result.done)
        return;
    if (fresh)
        emitRowsChanged(row, row);
    if (m_pendingRestore && m_pendingRestore->epoch == m_layoutEpoch
        && m_pendingRestore->row == row) {
        const PendingRestore restore = *m_pendingRestore;
        m_pendingRestore.reset();
        if (!recountRestoredPage(restore.row, restore.offset, restore.epoch))
            return;
        emit restoreReady(restore.row, restore.offset);
    }
}

void ReadingModel::giveUpRowJob(int row) const
{
    const auto found = m_rowJobs.find(row);
    if (found == m_rowJobs.end())
        return;
    const bool wasMeasuring = measuring();
    found->givenUp.requestStop();
    if (found->awaited)
        --m_awaitedRowJobs;
    m_rowJobs.erase(found);
    emitMeasuringIfChanged(wasMeasuring);
}

void ReadingModel::layOutShownRow(int row)
{
    if (!m_textMode || row < 0 || row >= m_chunks.size())
        return;
    m_rows.ensure(m_chunks.size(), kPlaceholderHeight);
    const quint32 epoch = m_layoutEpoch;
    if (!holdsLayout(row)) {
        // Only what the turn's budget lets in: a row dearer than that comes
        // from the pool, soonest of all, and shows when it is ready.
        if (!fitsGuiThread(row, !m_rows.at(row).hasLayout)) {
            startRowJob(row, true);
            return;
        }
        if (layOutHere(row) != RowLayout::Ready || epoch != m_layoutEpoch)
            return;
        giveUpRowJob(row);
        if (epoch != m_layoutEpoch)
            return;
    }
    // Also when the row was laid out already: the view missed it.
    emitRowsChanged(row, row);
    if (m_pendingRestore && m_pendingRestore->epoch == m_layoutEpoch
        && m_pendingRestore->row == row) {
        const PendingRestore restore = *m_pendingRestore;
        m_pendingRestore.reset();
        if (recountRestoredPage(restore.row, restore.offset, restore.epoch))
            emit restoreReady(restore.row, restore.offset);
    }
}

// Counted again once the place's row has a height: counted before, the page
// ignored the offset into the row. False when a handler of the change began
// another layout.
bool ReadingModel::recountRestoredPage(int row, double offset, quint32 epoch)
{
    const int page = calculatePageFromPosition(row, offset);
    if (page != m_currentPage) {
        m_currentPage = page;
        emit currentPageChanged();
    }
    return epoch == m_layoutEpoch;
}

void ReadingModel::storeRow(
    int row, quint32 epoch, ChunkLayoutEngine::PreparedChunk prepared, ChunkLayout layout) const
{
    m_rows.store(row, epoch, std::move(prepared), std::move(layout));
    // Only the full layouts of far rows go: their heights stay, and whether
    // they are current.
    m_rows.trim(kMaxResidentRows, [this, row](int other) { return keepsLayout(other, row); });
}

// What is read now, shown now or about to be shown keeps its layout.
bool ReadingModel::keepsLayout(int row, int stored) const
{
    const auto near
        = [row](int place) { return place >= 0 && std::abs(row - place) <= kKeepAroundReading; };
    return row == stored || near(m_currentChunk) || near(m_viewport.row)
        || RowRange {m_windowStart, m_windowEnd}.contains(row) || m_aheadSpan.contains(row);
}

// ---- Looking ahead ----

// Where the view now is, and the way and speed it moves, from the rows it
// crossed since it last told.
void ReadingModel::takeViewport(int topChunkIndex, double intraOffset, double height)
{
    Viewport &view = m_viewport;
    if (!m_viewportClock.isValid())
        m_viewportClock.start();
    const qint64 now = m_viewportClock.elapsed();
    if (view.row >= 0 && (topChunkIndex != view.row || intraOffset != view.offset)) {
        view.down
            = topChunkIndex > view.row || (topChunkIndex == view.row && intraOffset > view.offset);
        // The speed from the rows it crossed; a jump far away is no scroll.
        const int from = std::min(view.row, topChunkIndex);
        const int to = std::max(view.row, topChunkIndex);
        double distance = -1.0;
        if (to - from <= kLookAheadRows) {
            distance = 0.0;
            for (int row = from; row < to; ++row)
                distance += m_rows.at(row).height;
            distance = std::abs(
                (topChunkIndex >= view.row ? distance : -distance) + intraOffset - view.offset);
        }
        const double elapsedMs = double(std::max<qint64>(now - view.toldAtMs, 1));
        view.speed = distance < 0.0 || view.toldAtMs < 0 ? 0.0 : distance / elapsedMs;
    }
    view.toldAtMs = now;
    view.row = topChunkIndex;
    view.offset = intraOffset;
    view.height = height;
    view.epoch = m_layoutEpoch;
}

void ReadingModel::setViewport(int topChunkIndex, double intraOffset, double height)
{
    if (!m_textMode || topChunkIndex < 0 || topChunkIndex >= m_chunks.size() || !(height > 0.0)
        || !std::isfinite(height))
        return;
    intraOffset = finiteOrZero(intraOffset);
    Viewport &view = m_viewport;
    // Rows ahead change once the view has moved by a fraction of a screen.
    const bool moved
        = topChunkIndex != view.row || std::abs(intraOffset - view.offset) >= height / 4.0;
    if (!moved && view.epoch == m_layoutEpoch && qFuzzyCompare(view.height, height))
        return;
    m_rows.ensure(m_chunks.size(), kPlaceholderHeight);
    takeViewport(topChunkIndex, intraOffset, height);

    // The rows on screen, then those ahead of it, nearest first; a row not
    // laid out yet counts with the height it has now.
    const int rows = int(m_chunks.size());
    const double reach = std::clamp(
        view.speed * kLookAheadMs, height * kLookAheadScreens, height * kMaxLookAheadScreens);
    QList<int> ahead;
    RowRange span {topChunkIndex, topChunkIndex};
    double top = -intraOffset;
    // What is on screen now, or within half a screen below it (the view
    // tells again once its top row changes or it has moved farther), the
    // view reads itself.
    const double nearScreen = height * 1.5;
    RowRange onScreen {topChunkIndex, topChunkIndex - 1};
    for (int row = topChunkIndex;
         row < rows && top < std::max(nearScreen, height + (view.down ? reach : 0.0))
         && ahead.size() < kLookAheadRows;
         ++row) {
        if (top >= nearScreen)
            ahead.append(row);
        else
            onScreen.last = row;
        span.last = row;
        top += m_rows.at(row).height;
    }
    double above = intraOffset;
    for (int row = topChunkIndex - 1;
         !view.down && row >= 0 && above < reach && ahead.size() < kLookAheadRows; --row) {
        ahead.append(row);
        span.first = row;
        above += m_rows.at(row).height;
    }
    m_aheadSpan = span;
    // The list made the rows that came on screen before it told where it
    // is: those it found not laid out are laid out now, before the frame.
    const quint32 epoch = m_layoutEpoch;
    for (int row = onScreen.first; row <= onScreen.last; ++row) {
        if (holdsLayout(row) || (m_rowJobs.contains(row) && m_rowJobs.value(row).awaited))
            continue;
        // A row with no layout at all would show nothing this frame.
        const bool blank = !m_rows.at(row).hasLayout;
        if (ensureChunkLayout(row, true, blank) == RowLayout::Ready && epoch == m_layoutEpoch)
            emitRowsChanged(row, row);
        if (epoch != m_layoutEpoch)
            return;
    }
    m_lookAhead.clear();
    for (int row : std::as_const(ahead)) {
        if (!holdsLayout(row) && !m_rowJobs.contains(row))
            m_lookAhead.append(row);
    }
    if (!m_lookAhead.isEmpty())
        m_lookAheadTimer->start();
}

// Rows ahead go to the pool, nearest first, and come back laid out before
// the view reaches them: the GUI thread keeps its frames for what is shown.
void ReadingModel::lookAheadStep()
{
    const QList<int> ahead = std::exchange(m_lookAhead, {});
    for (int row : ahead) {
        if (m_rows.contains(row) && !holdsLayout(row) && !m_rowJobs.contains(row))
            startRowJob(row, false);
    }
}

LayoutParams ReadingModel::layoutParams() const
{
    LayoutParams params;
    params.contentWidth = m_contentWidth;
    params.fontSize = m_fontSize;
    params.lineSpacing = m_lineSpacing;
    return params;
}

void ReadingModel::emitRowsChanged(int first, int last)
{
    emit dataChanged(index(first), index(last), kLayoutRoles);
}

// ---- Late images ----

void ReadingModel::onImageArrived(const QString &url)
{
    if (!m_textMode || m_rows.isEmpty())
        return;
    const QList<int> rows = rowsUsingImage(url);
    const quint32 epoch = m_layoutEpoch;
    for (int row : rows) {
        if (!m_rows.contains(row))
            return;
        // Prepared again: the resolver now knows the picture's size.
        m_rows.forget(row, true);
        if (ensureChunkLayout(row) == RowLayout::Gone || epoch != m_layoutEpoch)
            return;
    }
    for (qsizetype i = 0; i < rows.size();) {
        qsizetype j = i;
        while (j + 1 < rows.size() && rows.at(j + 1) == rows.at(j) + 1)
            ++j;
        emitRowsChanged(rows.at(i), rows.at(j));
        if (epoch != m_layoutEpoch)
            return;
        i = j + 1;
    }
}

QList<int> ReadingModel::rowsUsingImage(const QString &url)
{
    if (!m_imageRows) {
        QHash<QString, QList<int>> index;
        for (int row = 0; row < m_chunks.size(); ++row) {
            for (const BlockItem &block : m_chunks.at(row).blocks) {
                for (const InlineItem &item : block.inlines) {
                    if (item.kind != InlineItem::Image || item.imageSource().isEmpty())
                        continue;
                    QList<int> &rows = index[item.imageSource()];
                    if (rows.isEmpty() || rows.constLast() != row)
                        rows.append(row);
                }
            }
        }
        m_imageRows = std::move(index);
    }
    return m_imageRows->value(url);
}

// ---- Costs ----

qint64 ReadingModel::layoutCostUs(const ContentChunk &chunk)
{
    // Past the row budget the figure only tells that the row goes to the pool.
    return LayoutCost::costUs(LayoutCost::profileOf(chunk, kRowBudgetUs));
}
