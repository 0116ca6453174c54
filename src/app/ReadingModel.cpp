// The model, its rows and the layout passes; the page arithmetic, position
// reports and image-book spreads are in ReadingModelPages.cpp, the per-row
// state in RowCache.

#include "ReadingModel.h"

#include "BookPosition.h"
#include "BookPositionStore.h"
#include "IBookImageResolver.h"
#include "PoolJobs.h"
#include "ReadingValues.h"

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
    m_deferredPass.reset();
    // Row jobs still running give nothing to anybody.
    const bool wasMeasuring = measuring();
    m_rowJobs.clear();
    m_pendingRestore.reset();
    m_measuring = false;
    emitMeasuringIfChanged(wasMeasuring);
}

void ReadingModel::waitForLayoutPasses()
{
    if (m_deferredPass)
        startDeferredPass();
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
    m_rows.clear();
    m_cumulativeWeights.clear();
    m_windowStart = -1;
    m_windowEnd = -1;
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
        m_totalPages = int(
            std::min<qint64>((sum + kPageWeight - 1) / kPageWeight, std::numeric_limits<int>::max()));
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
            return m_rows.at(row).hasLayout ? QVariant::fromValue(m_rows.layoutAt(row)) : QVariant();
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

ReadingModel::RowLayout ReadingModel::ensureChunkLayout(int row, bool needLayout) const
{
    if (row < 0 || row >= m_chunks.size())
        return RowLayout::Gone;
    m_rows.ensure(m_chunks.size(), kPlaceholderHeight);
    if (isLaidOut(row) && (!needLayout || m_rows.at(row).hasLayout))
        return RowLayout::Ready;
    if (!fitsThisTurn(row)) {
        startRowJob(row);
        return RowLayout::Pending;
    }

    const quint32 epoch = m_layoutEpoch;
    ChunkLayoutEngine::PreparedChunk prepared;
    if (m_rows.at(row).prepared) {
        prepared = m_rows.preparedAt(row);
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
    storeRow(row, epoch, std::move(prepared), std::move(layout));
    return RowLayout::Ready;
}

bool ReadingModel::fitsThisTurn(int row) const
{
    qint64 weight = m_rows.at(row).cost;
    if (weight < 0) {
        // Text is what costs; a picture's place is known without decoding it.
        weight = 0;
        for (const BlockItem &block : m_chunks.at(row).blocks) {
            weight += 1 + block.inlines.size();
            for (const InlineItem &item : block.inlines)
                weight += item.text.size();
        }
        m_rows.setCost(row, weight);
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
        work.prepared = m_rows.preparedAt(row);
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
    const bool current = epoch == m_layoutEpoch && m_rows.contains(row);
    if (current && result.done)
        storeRow(row, epoch, result.prepared, result.layout);
    else if (job.again && m_rows.contains(row))
        startRowJob(row);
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

void ReadingModel::storeRow(int row, quint32 epoch, ChunkLayoutEngine::PreparedChunk prepared,
    ChunkLayout layout) const
{
    m_rows.store(row, epoch, std::move(prepared), std::move(layout));
    // Only the full layouts of far rows go: their heights stay, and whether
    // they are current.
    const RowRange window {m_windowStart, m_windowEnd};
    m_rows.trim(kMaxResidentRows, [this, row, window](int other) {
        return other == row || std::abs(other - m_currentChunk) <= kKeepAroundReading
            || window.contains(other);
    });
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

// ---- Layout passes ----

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

    // Every row starts as a placeholder, so that none is shown at the old
    // font size; the window is laid out now, the rest by the pass or when a
    // view asks for it.
    const qsizetype rows = m_chunks.size();
    m_rows.reset(rows, kPlaceholderHeight);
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
    // A newer measurement, a relayout or a new book took over meanwhile.
    if (ticket == m_generation->load())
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
        pass.prepared = m_rows.preparedForms();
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
