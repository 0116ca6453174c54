#include "HistoryModel.h"

#include "AppState.h"
#include "FormatReader.h"
#include "FormatRegistry.h"
#include "HistorySave.h"
#include "HistoryValues.h"
#include "IniDocument.h"
#include "PoolJobs.h"

#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

using HistoryRecords::kArrayName;
using HistoryRecords::kRemovalsName;
using HistoryValues::parseDateTime;

namespace {

const QString kFolderFormat = QStringLiteral("Folder");

// The label the history page shows beside the title, as the path's name
// gives it.
QString formatForName(QStringView path)
{
    if (path.endsWith(QLatin1String(".fb2.zip"), Qt::CaseInsensitive))
        return QStringLiteral("FB2");
    if (path.endsWith(QLatin1String(".fbz"), Qt::CaseInsensitive))
        return QStringLiteral("FBZ");
    if (path.endsWith(QLatin1String(".fb2"), Qt::CaseInsensitive))
        return QStringLiteral("FB2");
    // The suffix of the file name: a dot in a folder name is no format, and a
    // name without a dot (a folder that has since gone) has none.
    qsizetype slash = path.lastIndexOf(u'/');
#ifdef Q_OS_WIN
    slash = std::max(slash, path.lastIndexOf(u'\\'));
#endif
    const QStringView name = path.sliced(slash + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.sliced(dot + 1).toString().toUpper();
}

// The label as a folder lookup and the name give it.
QString formatForPath(const QString &path)
{
    return QFileInfo(path).isDir() ? kFolderFormat : formatForName(path);
}

// Above the metadata jobs, which take long for a long history.
constexpr int kHashPriority = PoolJobs::kMetadataPriority + 1;

// The rows a first screen of the history page may show: at load their
// format label takes the folder lookup at once; the other rows' lookups,
// one per row, are left to their metadata jobs, which run in row order.
constexpr int kRowsCheckedAtLoad = 100;

} // namespace

HistoryModel::HistoryModel(FormatRegistry &registry, QObject *parent)
    : QAbstractListModel(parent), m_registry(registry)
{ }

HistoryModel::~HistoryModel()
{
    stopMetadataJobs();
    PoolJobs::cancelAndWait(m_jobs);
}

void HistoryModel::stopMetadataJobs()
{
    m_feeding = false;
    m_stop.requestStop();
    PoolJobs::cancelQueued(m_jobs);
}

void HistoryModel::addOrUpdateBook(
    const QString &filePath, double progress, const QDateTime &lastOpened)
{
    if (filePath.isEmpty() || !lastOpened.isValid())
        return;
    const HistoryPath path(filePath);
    const int from = rowOf(path);
    if (from < 0) {
        const int row = placeFor(lastOpened);
        beginInsertRows(QModelIndex(), row, row);
        m_entries.insert(row,
            HistoryEntry {path, progress, lastOpened, labelPlace(formatForPath(filePath)), {}});
        shiftFeed(-1, row);
        endInsertRows();
        emit countChanged();
        m_removed.remove(filePath); // opened again: the removal is over
        m_changed = true;
        requestMetadata(filePath);
        return;
    }
    const int to = placeFor(lastOpened, from);
    if (to != from) {
        // A row whose job the feed had yet to start may pass it: its job
        // starts now.
        const bool unfed = m_feeding && from >= m_nextWaiting;
        const bool unchecked = from >= m_checkedEnd;
        beginMoveRows(QModelIndex(), from, from, QModelIndex(), from < to ? to + 1 : to);
        m_entries.move(from, to);
        shiftFeed(from, to);
        endMoveRows();
        if (unfed && to < m_nextWaiting)
            startMetadataJob({filePath, to, false, {}, {}, {}, unchecked}, false);
    }
    HistoryEntry &entry = m_entries[to];
    m_changed = m_changed || entry.progress != progress || entry.lastOpened != lastOpened;
    entry.progress = progress;
    entry.lastOpened = lastOpened;
    const QModelIndex changed = index(to);
    emit dataChanged(changed, changed, {ProgressRole, LastOpenedRole});
}

void HistoryModel::addOrUpdateBook(
    const QString &filePath, double progress, const QString &lastOpened)
{
    const QDateTime time = parseDateTime(lastOpened);
    if (time.isValid())
        addOrUpdateBook(filePath, progress, time);
}

void HistoryModel::addOrUpdateBook(const QString &filePath, double progress)
{
    const HistoryPath path(filePath);
    if (progress < 0) {
        const int row = rowOf(path);
        progress = row >= 0 ? m_entries.at(row).progress : -1.0;
        if (progress < 0)
            progress = 0.0;
    }
    // Books left and opened faster than the clock ticks share or pass "now":
    // the one opened now goes after them, so it is on top. A row stamped
    // further ahead (a clock set back since) keeps its place.
    const QDateTime clock = m_clock();
    const QDateTime soon = clock.addSecs(1);
    QDateTime now = clock;
    for (const HistoryEntry &entry : std::as_const(m_entries)) {
        if (entry.lastOpened < clock)
            break; // newest first: no later row is at or past the clock
        if (entry.filePath != path && entry.lastOpened >= now && entry.lastOpened <= soon)
            now = entry.lastOpened.addMSecs(1);
    }
    addOrUpdateBook(filePath, progress, now);
}

void HistoryModel::removeBook(const QString &filePath)
{
    const int row = rowOf(HistoryPath(filePath));
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_removed.insert(filePath, m_clock());
    m_entries.removeAt(row);
    shiftFeed(row, -1);
    m_changed = true;
    endRemoveRows();
    emit countChanged();
}

void HistoryModel::clear()
{
    if (m_entries.isEmpty())
        return;
    beginRemoveRows(QModelIndex(), 0, int(m_entries.size()) - 1);
    // The clear covers every book opened until now, those another instance
    // added included.
    m_clearedAt = m_clock();
    m_removed.clear();
    m_entries.clear();
    m_feeding = false;
    m_changed = true;
    endRemoveRows();
    emit countChanged();
}

void HistoryModel::load(AppState &state)
{
    HistoryMerge::Stored stored;
    state.readArrays(
        {kArrayName, kRemovalsName}, [this, &stored](IniDocument &document, bool isFile) {
            // Only the file itself is kept for the saves.
            stored = isFile ? m_stored->read(document) : HistoryRecords::read(document);
        });
    QList<HistoryEntry> entries = HistoryRecords::entries(stored, m_clock());
    // A damaged count is written right at the next save, so that every
    // reader sees the rows again.
    const bool damaged = stored.recorded != stored.items;
    AppState::warnIfShort(kArrayName, stored.recorded, stored.items);
    stored = {};
    // Most rows share a handful of labels: each held once, named by place.
    for (qsizetype row = 0; row < entries.size(); ++row) {
        HistoryEntry &entry = entries[row];
        HistoryPath::Scratch scratch;
        entry.format
            = labelPlace(row < kRowsCheckedAtLoad ? formatForPath(entry.filePath.toString())
                                                  : formatForName(entry.filePath.view(scratch)));
    }

    beginResetModel();
    m_entries = std::move(entries);
    m_removed.clear();
    m_clearedAt = QDateTime();
    m_changed = damaged;
    endResetModel();
    emit countChanged();

    PoolJobs::dropFinished(m_jobs);
    // Ready before the first removal, whose write hashes every row: made
    // there, 300 000 of them took seconds on a busy machine.
    QList<HistoryPath> paths;
    paths.reserve(m_entries.size());
    for (const HistoryEntry &entry : std::as_const(m_entries))
        paths.append(entry.filePath);
    m_jobs.append(PoolJobs::start(kHashPriority, [paths = std::move(paths)] {
        for (const HistoryPath &path : paths)
            path.hashStart();
    }));
    m_feeding = true;
    m_nextWaiting = 0;
    m_checkedEnd = std::min<qsizetype>(kRowsCheckedAtLoad, m_entries.size());
    feedMetadataJobs();
}

void HistoryModel::save(AppState &state)
{
    if (!m_changed)
        return; // the file holds the rows as they are, or a later save will
    m_changed = false;
    // The rows as they are now, made into the file's lines where the write is
    // made: the caller's share stays the same for ten rows or 300 000.
    state.saveArrays(
        std::make_shared<HistorySave>(m_entries, m_removed, m_clearedAt, m_clock, m_stored));
}

void HistoryModel::requestMetadata(const QString &filePath)
{
    PoolJobs::dropFinished(m_jobs);
    // A row's format took the folder lookup when the row was made.
    startMetadataJob({filePath, rowOf(HistoryPath(filePath)), false, {}, {}, {}, false}, false);
}

void HistoryModel::feedMetadataJobs()
{
    PoolJobs::dropFinished(m_jobs);
    const int threads = std::max(1, QThreadPool::globalInstance()->maxThreadCount());
    while (m_feeding && m_fedRunning < threads && m_nextWaiting < m_entries.size()
        && !m_stop.isSet()) {
        const int row = int(m_nextWaiting++);
        startMetadataJob(
            {m_entries.at(row).filePath.toString(), row, false, {}, {}, {}, row >= m_checkedEnd},
            true);
        ++m_fedRunning;
    }
    m_feeding = m_feeding && m_nextWaiting < m_entries.size();
}

void HistoryModel::startMetadataJob(const Metadata &book, bool fed)
{
    if (m_stop.isSet())
        return;
    // The model outlives the job (its destructor waits) and the registry
    // outlives the model; the weak pointer stops posts to a model going away.
    const QPointer<HistoryModel> model(this);
    const FormatRegistry *registry = &m_registry;
    const StopFlag stop = m_stop;
    // One job a book: a book the user opens waits for one read at most.
    m_jobs.append(PoolJobs::start(PoolJobs::kMetadataPriority, [model, registry, stop, book, fed] {
        Metadata found = book;
        // Its `folder` says whether to look.
        found.folder = book.folder && QFileInfo(book.filePath).isDir();
        try {
            const std::unique_ptr<FormatReader> reader = registry->createReader(book.filePath);
            if (reader) {
                reader->setStopFlag(stop);
                found.read = reader->loadMetadata(book.filePath) && !stop.isSet();
            }
            if (found.read) {
                found.title = reader->title();
                found.author = reader->author();
                found.cover = reader->coverImageUrl();
            }
        } catch (...) {
            found.read = false; // an unreadable book keeps an empty title, author and cover
        }
        if (model.isNull() || (!found.read && !found.folder && !fed))
            return;
        QMetaObject::invokeMethod(
            model.data(),
            [model, found, fed] {
                if (model)
                    model->applyMetadata(found, fed);
            },
            Qt::QueuedConnection);
    }));
}

void HistoryModel::applyMetadata(const Metadata &found, bool fed)
{
    if (fed) {
        --m_fedRunning;
        feedMetadataJobs();
    }
    const int row = rowOf(HistoryPath(found.filePath), found.row);
    if (row < 0)
        return; // removed while the job ran
    HistoryEntry &entry = m_entries[row];
    const QModelIndex changed = index(row);
    const quint32 folder = labelPlace(kFolderFormat);
    if (found.folder && entry.format != folder) {
        entry.format = folder;
        emit dataChanged(changed, changed, {FormatRole});
    }
    if (!found.read)
        return;
    entry.setDetails(found.title, found.author, found.cover);
    emit dataChanged(changed, changed, {TitleRole, AuthorRole, CoverImageUrlRole});
}

int HistoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant HistoryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_entries.size())
        return QVariant();
    const HistoryEntry &entry = m_entries.at(index.row());
    switch (role) {
    case FilePathRole:
        return entry.filePath.toString();
    case TitleRole:
        return entry.title().toString();
    case AuthorRole:
        return entry.author().toString();
    case FormatRole:
        return m_labels.value(entry.format);
    case ProgressRole:
        return entry.progress;
    case LastOpenedRole:
        return entry.lastOpened.isValid() ? entry.lastOpened.toString(Qt::ISODate) : QString();
    case CoverImageUrlRole:
        return entry.coverImageUrl().toString();
    default:
        return QVariant();
    }
}

bool HistoryModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_entries.size())
        return false;
    const int row = index.row();
    if (role == LastOpenedRole) {
        const QDateTime time
            = QMetaType::canConvert(value.metaType(), QMetaType::fromType<QDateTime>())
            ? value.toDateTime()
            : parseDateTime(value.toString());
        if (!time.isValid())
            return false;
        const HistoryEntry &entry = m_entries.at(row);
        addOrUpdateBook(entry.filePath.toString(), entry.progress, time);
        return true;
    }
    if (role == ProgressRole) {
        m_entries[row].progress = value.toDouble();
        m_changed = true;
        emit dataChanged(index, index, {ProgressRole});
        return true;
    }
    return false;
}

QHash<int, QByteArray> HistoryModel::roleNames() const
{
    static const QHash<int, QByteArray> kRoleNames {
        {FilePathRole, "filePath"},
        {TitleRole, "title"},
        {AuthorRole, "author"},
        {FormatRole, "format"},
        {ProgressRole, "progress"},
        {LastOpenedRole, "lastOpened"},
        {CoverImageUrlRole, "coverImageUrl"},
    };
    return kRoleNames;
}

QString HistoryModel::filePath(int row) const
{
    return row >= 0 && row < m_entries.size() ? m_entries.at(row).filePath.toString() : QString();
}

double HistoryModel::progress(int row) const
{
    return row >= 0 && row < m_entries.size() ? m_entries.at(row).progress : 0.0;
}

QDateTime HistoryModel::lastOpened(int row) const
{
    return row >= 0 && row < m_entries.size() ? m_entries.at(row).lastOpened : QDateTime();
}

quint32 HistoryModel::labelPlace(const QString &label)
{
    const auto found = m_labelPlaces.constFind(label);
    if (found != m_labelPlaces.cend())
        return *found;
    m_labels.append(label);
    return *m_labelPlaces.insert(label, quint32(m_labels.size() - 1));
}

void HistoryModel::shiftFeed(qsizetype removed, qsizetype inserted)
{
    for (qsizetype *mark : {&m_nextWaiting, &m_checkedEnd}) {
        if (removed >= 0 && removed < *mark)
            --*mark;
        if (inserted >= 0 && inserted < *mark)
            ++*mark;
    }
}

int HistoryModel::rowOf(const HistoryPath &filePath, int hint) const
{
    if (hint >= 0 && hint < m_entries.size() && m_entries.at(hint).filePath == filePath)
        return hint;
    for (int row = 0; row < m_entries.size(); ++row) {
        if (m_entries.at(row).filePath == filePath)
            return row;
    }
    return -1;
}

int HistoryModel::placeFor(const QDateTime &time, int skip) const
{
    int place = 0;
    for (int row = 0; row < m_entries.size(); ++row) {
        if (row == skip)
            continue;
        if (m_entries.at(row).lastOpened < time)
            break;
        ++place;
    }
    return place;
}
