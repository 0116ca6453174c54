#include "ReadingModel.h"

#include "BookPosition.h"
#include "BookPositionStore.h"
#include "IBookImageResolver.h"
#include "PoolJobs.h"

#include <QFutureWatcher>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QList<int> kLayoutRoles {ReadingModel::LayoutRole, ReadingModel::PixelHeightRole};

struct RowRange
{
    int first = 0;
    int last = -1;

    bool isEmpty() const { return first > last; }
    bool contains(int row) const { return row >= first && row <= last; }
};

// The rows laid out at once around an anchor.
RowRange windowFor(int anchor, int rows)
{
    return {std::max(anchor - ReadingModel::kWindowBefore, 0),
        std::min(anchor + ReadingModel::kWindowAfter, rows - 1)};
}

// Offsets and proportions come from the settings file and from QML: a NaN
// or an infinity there must not reach the page arithmetic or the view.
double finiteOrZero(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

double clampedUnit(double v)
{
    return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
}

int clampedIndex(int index, qsizetype count)
{
    return count > 0 ? std::clamp(index, 0, int(count) - 1) : 0;
}

} // namespace

ReadingModel::ReadingModel(BookPositionStore &store, QObject *parent)
    : QAbstractListModel(parent), m_generation(std::make_shared<LayoutPasses::Generation>(0)),
      m_positionStore(store)
{
    m_relayoutTimer = new QTimer(this);
    m_relayoutTimer->setSingleShot(true);
    m_relayoutTimer->setInterval(kRelayoutDelayMs);
    connect(m_relayoutTimer, &QTimer::timeout, this, &ReadingModel::runRemainingLayout);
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
    advanceGeneration();
    // Row jobs still running give nothing to anybody.
    const bool wasMeasuring = measuring();
    m_rowJobs.clear();
    m_pendingRestore.reset();
    m_measuring = false;
    emitMeasuringIfChanged(wasMeasuring);
}

void ReadingModel::waitForLayoutPasses()
{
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
    m_measuring = measuring;
    if (always)
        emit measuringChanged();
    else
        emitMeasuringIfChanged(before);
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
    m_preparedChunks.clear();
    m_layouts.clear();
    m_rows.clear();
    m_residentRows.clear();
    m_cumulativeWeights.clear();
    m_windowStart = -1;
    m_windowEnd = -1;
    m_imageRows.reset();
    endResetModel();

    const bool textMode = reader && reader->mode() == 1;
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
    const int anchor = position.chunkIndex;
    emit progressChanged();
    emit pageShiftChanged();
    emit mangaRTLChanged();
    emit useBookColoursChanged();
    // A handler may have switched to another book meanwhile: that one stands.
    if (serial != m_bookSerial)
        return;

    if (m_textMode) {
        beginResetModel();
        m_chunks = reader->chunks();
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
        return;
    }

    loadPages();
    if (!reader)
        return;
    // After setReader has returned, so that every handler of the book's
    // installation has run; dropped when another book came first.
    const int page = clampedIndex(anchor, m_pages.size());
    QMetaObject::invokeMethod(
        this,
        [this, serial, page] {
            if (serial == m_bookSerial)
                emit restoreReady(page, 0);
        },
        Qt::QueuedConnection);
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
            return QVariant::fromValue(m_layouts.at(row));
        case RowLayout::Pending:
            // What the row held before, if anything, until the pool brings it.
            return m_rows.at(row).hasLayout ? QVariant::fromValue(m_layouts.at(row)) : QVariant();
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
    return row >= 0 && row < m_rows.size() && m_rows.at(row).epoch == m_layoutEpoch;
}

ReadingModel::RowLayout ReadingModel::ensureChunkLayout(int row, bool needLayout) const
{
    if (row < 0 || row >= m_chunks.size())
        return RowLayout::Gone;
    const qsizetype rows = m_chunks.size();
    if (m_rows.size() < rows) {
        m_rows.resize(rows);
        m_preparedChunks.resize(rows);
        m_layouts.resize(rows);
    }
    if (isLaidOut(row) && (!needLayout || m_rows.at(row).hasLayout))
        return RowLayout::Ready;
    if (!fitsThisTurn(row)) {
        startRowJob(row);
        return RowLayout::Pending;
    }

    const quint32 epoch = m_layoutEpoch;
    ChunkLayoutEngine::PreparedChunk prepared;
    if (m_rows.at(row).prepared) {
        prepared = m_preparedChunks.at(row);
    } else {
        // By value: the resolver may fetch a web image and run an event loop,
        // which can deliver a new book or new metrics. Then this result
        // belongs to nobody.
        const ContentChunk chunk = m_chunks.at(row);
        prepared = LayoutPasses::prepareRow(chunk, m_fontSize, m_imageResolver);
        if (epoch != m_layoutEpoch || row >= m_rows.size())
            return RowLayout::Gone;
    }
    ChunkLayout layout = LayoutPasses::layoutRow(prepared, layoutParams());

    RowState &state = m_rows[row];
    state.height = layout.height;
    state.epoch = epoch;
    state.prepared = true;
    state.hasLayout = true;
    m_preparedChunks[row] = std::move(prepared);
    m_layouts[row] = std::move(layout);
    keepResident(row);
    return RowLayout::Ready;
}

bool ReadingModel::fitsThisTurn(int row) const
{
    qint64 &weight = m_rows[row].cost;
    if (weight < 0) {
        // Text is what costs; a picture's place is known without decoding it.
        weight = 0;
        for (const BlockItem &block : m_chunks.at(row).blocks) {
            weight += 1 + block.inlines.size();
            for (const InlineItem &item : block.inlines)
                weight += item.text.size();
        }
    }
    if (weight > kOnDemandWeight)
        return false;
    if (!m_turnOpen)
        beginStep();
    if (m_turnWeight + weight > kTurnWeight)
        return false;
    m_turnWeight += weight;
    return true;
}

void ReadingModel::beginStep() const
{
    if (!m_turnOpen) {
        // Rows a view reads get a new budget once the event loop has turned.
        m_turnOpen = true;
        QTimer::singleShot(0, this, [this] { m_turnOpen = false; });
    }
    m_turnWeight = 0;
}

void ReadingModel::startRowJob(int row) const
{
    const auto found = m_rowJobs.find(row);
    if (found != m_rowJobs.end()) {
        // One job per row: a stale one starts again when it ends.
        if (found->epoch != m_layoutEpoch)
            found->again = true;
        return;
    }
    const bool wasMeasuring = measuring();
    m_rowJobs.insert(row, RowJob {m_layoutEpoch, false});

    LayoutPasses::RowWork work;
    work.generation = m_generation;
    work.ticket = m_generation->load();
    work.chunk = m_chunks.at(row);
    if (m_rows.at(row).prepared)
        work.prepared = m_preparedChunks.at(row);
    work.fontSize = m_fontSize;
    work.params = layoutParams();
    work.resolver = m_imageResolver;
    auto *self = const_cast<ReadingModel *>(this);
    const int serial = m_bookSerial;
    const quint32 epoch = m_layoutEpoch;
    auto *watcher = new QFutureWatcher<LayoutPasses::RowResult>(self);
    connect(watcher, &QFutureWatcherBase::finished, self, [self, watcher, serial, row, epoch] {
        watcher->deleteLater();
        const QFuture<LayoutPasses::RowResult> future = watcher->future();
        self->applyRowJob(serial, row, epoch,
            future.resultCount() > 0 ? future.result() : LayoutPasses::RowResult());
    });
    const QFuture<LayoutPasses::RowResult> future = LayoutPasses::startRow(std::move(work));
    watcher->setFuture(future);
    PoolJobs::dropFinished(m_layoutFutures);
    m_layoutFutures.append(QFuture<void>(future));
    emitMeasuringIfChanged(wasMeasuring);
}

void ReadingModel::applyRowJob(
    int serial, int row, quint32 epoch, const LayoutPasses::RowResult &result)
{
    if (serial != m_bookSerial || !m_rowJobs.contains(row))
        return;
    const bool wasMeasuring = measuring();
    const RowJob job = m_rowJobs.take(row);
    const bool current = epoch == m_layoutEpoch && row < m_rows.size();
    if (current && result.done) {
        RowState &state = m_rows[row];
        state.height = result.layout.height;
        state.epoch = epoch;
        state.prepared = true;
        state.hasLayout = true;
        m_preparedChunks[row] = result.prepared;
        m_layouts[row] = result.layout;
        keepResident(row);
    } else if (job.again && row < m_rows.size()) {
        startRowJob(row);
    }
    emitMeasuringIfChanged(wasMeasuring);
    if (!current || !result.done)
        return;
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

void ReadingModel::keepResident(int row) const
{
    RowState &state = m_rows[row];
    if (!state.resident) {
        state.resident = true;
        m_residentRows.append(row);
    }
    dropFarRows(row);
}

void ReadingModel::dropFarRows(int keep) const
{
    const RowRange window {m_windowStart, m_windowEnd};
    for (qsizetype tries = m_residentRows.size();
         m_residentRows.size() > kMaxResidentRows && tries > 0; --tries) {
        const int row = m_residentRows.takeFirst();
        if (row >= m_rows.size())
            continue;
        if (row == keep || std::abs(row - m_currentChunk) <= kKeepAroundReading
            || window.contains(row)) {
            m_residentRows.append(row);
            continue;
        }
        // The height stays, and whether it is current: only the full
        // layout goes, to be made again if a view asks for it.
        RowState &state = m_rows[row];
        state.resident = false;
        state.prepared = false;
        state.hasLayout = false;
        m_preparedChunks[row] = {};
        m_layouts[row] = {};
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

// ---- Pages and positions ----

double ReadingModel::progress() const
{
    return clampedUnit(m_progress);
}

int ReadingModel::calculatePageFromPosition(int chunkIndex, double intraOffset) const
{
    if (!m_textMode)
        return m_pagination.pairIndexForChunk(chunkIndex) + 1;
    if (m_chunks.isEmpty() || m_totalPages <= 0)
        return 0;
    const int c = clampedIndex(chunkIndex, m_chunks.size());
    double f = 0.0;
    if (c < m_rows.size() && m_rows.at(c).height > 0.0)
        f = clampedUnit(intraOffset / m_rows.at(c).height);
    const double base = c < m_cumulativeWeights.size() ? double(m_cumulativeWeights.at(c)) : 0.0;
    const double x = (f * m_chunks.at(c).weight + base) / kPageWeight;
    if (x < 0.0)
        return 1;
    // In doubles, so that no weight sum can overflow the int.
    return int(std::min(std::trunc(x) + 1.0, double(m_totalPages)));
}

void ReadingModel::setScrollInfo(int topChunkIndex, double proportion)
{
    setScrollPosition(topChunkIndex, 0, proportion);
}

void ReadingModel::setScrollPosition(int topChunkIndex, double intraOffset, double proportion)
{
    const qsizetype items = m_textMode ? m_chunks.size() : m_pages.size();
    if (topChunkIndex < 0 || topChunkIndex >= items)
        return;
    m_intraOffset = finiteOrZero(intraOffset);
    if (topChunkIndex != m_currentChunk) {
        m_currentChunk = topChunkIndex;
        emit currentChunkChanged();
    }
    const double p = clampedUnit(proportion);
    if (!qFuzzyCompare(m_progress, p)) {
        m_progress = p;
        emit progressChanged();
    }
    const int page = calculatePageFromPosition(topChunkIndex, m_intraOffset);
    if (page != m_currentPage) {
        m_currentPage = page;
        emit currentPageChanged();
    }
    saveCurrentPosition(topChunkIndex, m_intraOffset);
}

void ReadingModel::saveCurrentPosition(int chunkIndex, double intraOffset)
{
    if (!m_reader)
        return;
    m_positionStore.save(m_contentHash,
        {chunkIndex, intraOffset, m_progress, m_pageShift, m_mangaRTL, m_useBookColours});
    emit positionSaved();
}

void ReadingModel::setUseBookColours(bool enabled)
{
    if (enabled == m_useBookColours)
        return;
    m_useBookColours = enabled;
    if (m_reader) {
        m_positionStore.setUseBookColours(m_contentHash, enabled);
        emit positionSaved();
    }
    emit useBookColoursChanged();
}

// ---- Layout passes ----

void ReadingModel::startLayoutMeasurement(int anchorChunk, double intraOffset)
{
    m_relayoutTimer->stop();
    if (!m_textMode || m_chunks.isEmpty()) {
        m_preparedChunks.clear();
        m_layouts.clear();
        m_rows.clear();
        m_residentRows.clear();
        setMeasuring(false);
        return;
    }
    setMeasuring(true, true);
    const int ticket = advanceGeneration();
    const quint32 epoch = ++m_layoutEpoch;

    // Every row starts as a placeholder, so that none is shown at the old
    // font size; the window is laid out now, the rest by the pass or when a
    // view asks for it.
    const qsizetype rows = m_chunks.size();
    m_preparedChunks = QList<ChunkLayoutEngine::PreparedChunk>(rows);
    m_layouts = QList<ChunkLayout>(rows);
    m_rows = QList<RowState>(rows);
    m_residentRows.clear();
    const RowRange window = windowFor(anchorChunk, int(rows));
    m_windowStart = window.first;
    m_windowEnd = window.last;
    m_pendingRestore.reset();
    beginStep();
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
        return;
    }
    startPass(ticket, true);
}

bool ReadingModel::layOutWindow(int first, int last, int anchor)
{
    // The anchor first, then the rows below it, then those above: what the
    // view shows first gets the GUI thread's budget.
    const quint32 epoch = m_layoutEpoch;
    const auto layOut = [this, epoch](int row) {
        return ensureChunkLayout(row) != RowLayout::Gone && epoch == m_layoutEpoch;
    };
    const int from = std::clamp(anchor, first, std::max(first, last));
    for (int row = from; row <= last; ++row) {
        if (!layOut(row))
            return false;
    }
    for (int row = from - 1; row >= first; --row) {
        if (!layOut(row))
            return false;
    }
    return true;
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
    // A restore still waiting for its row waits for it at the new width.
    if (m_pendingRestore)
        m_pendingRestore->epoch = epoch;
    const RowRange window = windowFor(anchor, int(rows));
    m_windowStart = window.first;
    m_windowEnd = window.last;
    beginStep();
    if (!layOutWindow(window.first, window.last, anchor))
        return;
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
    startPass(ticket, false);
}

void ReadingModel::startPass(int ticket, bool measurement)
{
    LayoutPasses::Pass pass;
    pass.generation = m_generation;
    pass.ticket = ticket;
    pass.chunks = m_chunks;
    // A measurement prepares every row at the new font size; a relayout
    // reuses the prepared forms the model holds.
    if (!measurement)
        pass.prepared = m_preparedChunks;
    pass.fontSize = m_fontSize;
    pass.params = layoutParams();
    pass.resolver = m_imageResolver;
    pass.skipped = m_rowJobs.keys();
    PoolJobs::dropFinished(m_layoutFutures);
    const quint32 epoch = m_layoutEpoch;
    const int windowStart = m_windowStart;
    const int windowEnd = m_windowEnd;
    // The rows run on the pool while the result comes back here. The watcher
    // goes with the model, so a pass that ends after the model gives nothing
    // to anybody; the model waits for its passes before that anyway.
    auto *watcher = new QFutureWatcher<QList<double>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this,
        [this, watcher, ticket, epoch, measurement, windowStart, windowEnd] {
            watcher->deleteLater();
            applyPass(ticket, epoch, measurement, LayoutPasses::heightsOf(watcher->future()),
                windowStart, windowEnd);
        });
    const QFuture<QList<double>> future = LayoutPasses::start(std::move(pass));
    watcher->setFuture(future);
    m_layoutFutures.append(QFuture<void>(future));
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
            RowState &state = m_rows[row];
            // Rows laid out since the pass started (the window, rows a view
            // asked for, late images) are at least as new.
            if (state.epoch == m_layoutEpoch || std::isnan(heights.at(row)))
                continue;
            state.height = heights.at(row);
            state.epoch = epoch;
            if (state.hasLayout) {
                state.hasLayout = false;
                m_layouts[row] = {};
            }
        }
    }
    if (measurement)
        setMeasuring(false);
    if (!complete)
        return;
    if (windowStart < 0 && windowEnd < 0) {
        emitRowsChanged(0, rows - 1);
        return;
    }
    if (windowStart > 0)
        emitRowsChanged(0, std::min(windowStart, rows) - 1);
    if (windowEnd >= 0 && windowEnd + 1 < rows)
        emitRowsChanged(windowEnd + 1, rows - 1);
}

// ---- Late images ----

void ReadingModel::onImageArrived(const QString &url)
{
    if (!m_textMode || m_rows.isEmpty())
        return;
    const QList<int> rows = rowsUsingImage(url);
    const quint32 epoch = m_layoutEpoch;
    beginStep();
    for (int row : rows) {
        if (row >= m_rows.size())
            return;
        // Prepared again: the resolver now knows the picture's size.
        RowState &state = m_rows[row];
        state.prepared = false;
        state.hasLayout = false;
        state.epoch = 0;
        m_preparedChunks[row] = {};
        m_layouts[row] = {};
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
                    if (item.kind != InlineItem::Image || item.imageSource.isEmpty())
                        continue;
                    QList<int> &rows = index[item.imageSource];
                    if (rows.isEmpty() || rows.constLast() != row)
                        rows.append(row);
                }
            }
        }
        m_imageRows = std::move(index);
    }
    return m_imageRows->value(url);
}

// ---- Page spreads ----

void ReadingModel::loadPages()
{
    m_pages.clear();
    m_cumulativeWeights.clear();
    if (m_currentChunk != 0) {
        m_currentChunk = 0;
        emit currentChunkChanged();
    }
    if (m_currentPage != 0) {
        m_currentPage = 0;
        emit currentPageChanged();
    }
    if (m_totalPages != 0) {
        m_totalPages = 0;
        emit totalPagesChanged();
    }
    if (m_reader && !m_textMode)
        m_pages = m_reader->pages();
    rebuildPagePairs();
}

void ReadingModel::rebuildPagePairs()
{
    const int before = m_pagination.count();
    if (m_pages.isEmpty()) {
        m_pagination.clear();
        if (before != 0)
            emit totalPagePairsChanged();
        if (m_totalPages != 0) {
            m_totalPages = 0;
            emit totalPagesChanged();
        }
        return;
    }
    QList<QSize> sizes;
    sizes.reserve(m_pages.size());
    for (const PageInfo &page : std::as_const(m_pages))
        sizes.append(page.size);
    m_pagination.rebuild(sizes, m_mangaLandscape, m_pageShift);
    const int pairs = m_pagination.count();
    if (pairs != before)
        emit totalPagePairsChanged();
    if (m_totalPages != pairs) {
        m_totalPages = pairs;
        emit totalPagesChanged();
    }
    if (m_currentPage == 0 && pairs > 0) {
        m_currentPage = 1;
        emit currentPageChanged();
    }
}

QVariantList ReadingModel::pagePair(int pairIndex) const
{
    const MangaPagination::Pair pair = m_pagination.at(pairIndex);
    if (pair.first < 0)
        return {};
    QVariantList pages {pair.first};
    if (pair.second >= 0)
        pages.append(pair.second);
    return pages;
}

int ReadingModel::pairIndexForChunk(int chunkIndex) const
{
    return m_pagination.pairIndexForChunk(chunkIndex);
}

QString ReadingModel::imageUrlForChunk(int chunkIndex) const
{
    if (chunkIndex < 0 || chunkIndex >= m_pages.size())
        return {};
    return m_pages.at(chunkIndex).imageUrl;
}

void ReadingModel::setMangaLandscape(bool landscape)
{
    if (landscape == m_mangaLandscape)
        return;
    m_mangaLandscape = landscape;
    if (!m_textMode)
        rebuildPagePairs();
}

void ReadingModel::setPageShift(bool shift, int currentPairIndex)
{
    if (shift == m_pageShift)
        return;
    if (m_textMode) {
        m_pageShift = shift;
        saveCurrentPosition(m_currentChunk, m_intraOffset);
        emit pageShiftChanged();
        return;
    }
    // Turning the shift on keeps the shown spread's second page in view,
    // turning it off its first page.
    const int anchor = m_pagination.anchorChunkForShiftToggle(currentPairIndex, shift);
    m_pageShift = shift;
    rebuildPagePairs();
    const int pair = m_pagination.pairIndexForChunk(anchor);
    if (m_currentPage != pair + 1) {
        m_currentPage = pair + 1;
        emit currentPageChanged();
    }
    saveCurrentPosition(anchor, 0);
    emit pageShiftChanged();
    emit pagePairsRebuilt(pair);
}

void ReadingModel::setMangaRTL(bool rtl)
{
    if (rtl == m_mangaRTL)
        return;
    m_mangaRTL = rtl;
    if (m_reader) {
        if (m_textMode) {
            saveCurrentPosition(m_currentChunk, m_intraOffset);
        } else {
            const MangaPagination::Pair shown = m_pagination.at(m_currentPage - 1);
            saveCurrentPosition(shown.first >= 0 ? shown.first : 0, 0);
        }
    }
    emit mangaRTLChanged();
}
