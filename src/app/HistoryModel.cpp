#include "HistoryModel.h"

#include "AppState.h"
#include "FormatReader.h"
#include "FormatRegistry.h"
#include "PoolJobs.h"

#include <QFileInfo>
#include <QPointer>

using HistoryRecords::kArrayName;
using HistoryRecords::kRemovalsName;
using HistoryRecords::parseDateTime;

namespace {

// The label the history page shows beside the title.
QString formatForPath(const QString &path)
{
    if (QFileInfo(path).isDir())
        return QStringLiteral("Folder");
    if (path.endsWith(QLatin1String(".fb2.zip"), Qt::CaseInsensitive))
        return QStringLiteral("FB2");
    if (path.endsWith(QLatin1String(".fbz"), Qt::CaseInsensitive))
        return QStringLiteral("FBZ");
    if (path.endsWith(QLatin1String(".fb2"), Qt::CaseInsensitive))
        return QStringLiteral("FB2");
    // The suffix of the file name: a dot in a folder name is no format, and a
    // name without a dot (a folder that has since gone) has none.
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1).toUpper();
}

// Above the metadata jobs, which take long for a long history.
constexpr int kHashPriority = PoolJobs::kMetadataPriority + 1;

} // namespace

HistoryModel::HistoryModel(FormatRegistry &registry, QObject *parent)
    : QAbstractListModel(parent), m_registry(registry)
{ }

HistoryModel::~HistoryModel()
{
    PoolJobs::cancelAndWait(m_jobs);
}

void HistoryModel::stopMetadataJobs()
{
    m_stop->store(true);
    PoolJobs::cancelQueued(m_jobs);
}

void HistoryModel::addOrUpdateBook(
    const QString &filePath, double progress, const QDateTime &lastOpened)
{
    if (filePath.isEmpty() || !lastOpened.isValid())
        return;
    const int from = rowOf(filePath);
    if (from < 0) {
        const int row = placeFor(lastOpened);
        beginInsertRows(QModelIndex(), row, row);
        m_entries.insert(row,
            HistoryEntry {filePath, progress, lastOpened, QString(), QString(),
                formatForPath(filePath), QString()});
        endInsertRows();
        emit countChanged();
        m_removed.remove(filePath); // opened again: the removal is over
        requestMetadata(filePath);
        return;
    }
    const int to = placeFor(lastOpened, from);
    if (to != from) {
        beginMoveRows(QModelIndex(), from, from, QModelIndex(), from < to ? to + 1 : to);
        m_entries.move(from, to);
        endMoveRows();
    }
    HistoryEntry &entry = m_entries[to];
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
    if (progress < 0) {
        const int row = rowOf(filePath);
        progress = row >= 0 ? m_entries.at(row).progress : -1.0;
        if (progress < 0)
            progress = 0.0;
    }
    // Books left and opened faster than the clock ticks share or pass "now":
    // the one opened now goes after them, so it is on top. A row stamped
    // further ahead (a clock set back since) keeps its place.
    const QDateTime clock = m_clock();
    QDateTime now = clock;
    for (const HistoryEntry &entry : std::as_const(m_entries)) {
        if (entry.filePath != filePath && entry.lastOpened >= now
            && entry.lastOpened <= clock.addSecs(1))
            now = entry.lastOpened.addMSecs(1);
    }
    addOrUpdateBook(filePath, progress, now);
}

void HistoryModel::removeBook(const QString &filePath)
{
    const int row = rowOf(filePath);
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_removed.insert(filePath, m_clock());
    m_entries.removeAt(row);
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
    endRemoveRows();
    emit countChanged();
}

void HistoryModel::load(AppState &state)
{
    QList<HistoryEntry> entries
        = HistoryRecords::entries({{kArrayName, state.loadArray(kArrayName)},
                                      {kRemovalsName, state.loadArray(kRemovalsName)}},
            m_clock());
    for (HistoryEntry &entry : entries)
        entry.format = formatForPath(entry.filePath);

    beginResetModel();
    m_entries = std::move(entries);
    m_removed.clear();
    m_clearedAt = QDateTime();
    endResetModel();
    emit countChanged();

    PoolJobs::dropFinished(m_jobs);
    m_jobs.reserve(m_jobs.size() + m_entries.size() + 1);
    // Ready before the first removal, whose write hashes every row.
    QStringList paths;
    paths.reserve(m_entries.size());
    for (const HistoryEntry &entry : std::as_const(m_entries))
        paths.append(entry.filePath);
    m_jobs.append(PoolJobs::start(kHashPriority, [paths] { HistoryRecords::hashAhead(paths); }));
    for (const HistoryEntry &entry : std::as_const(m_entries))
        startMetadataJob(entry.filePath);
}

void HistoryModel::save(AppState &state) const
{
    // The rows as they are now, made into items where the write is made: the
    // caller's share stays the same for ten rows or ten thousand.
    state.saveArrays(
        {kArrayName, kRemovalsName},
        [entries = m_entries, removed = m_removed, clearedAt = m_clearedAt] {
            return HistoryRecords::arrays(entries, removed, clearedAt);
        },
        // Judged by the clock when the write is made, as the file is then.
        [clock = m_clock](const AppState::Arrays &stored, const AppState::Arrays &saved) {
            return HistoryRecords::mergeStored(stored, saved, clock());
        });
}

void HistoryModel::requestMetadata(const QString &filePath)
{
    PoolJobs::dropFinished(m_jobs);
    startMetadataJob(filePath);
}

void HistoryModel::startMetadataJob(const QString &filePath)
{
    if (m_stop->load())
        return;
    // The model outlives the job (its destructor waits) and the registry
    // outlives the model; the weak pointer stops posts to a model going away.
    const QPointer<HistoryModel> model(this);
    const FormatRegistry *registry = &m_registry;
    const StopFlag stop = m_stop;
    m_jobs.append(PoolJobs::start(PoolJobs::kMetadataPriority, [model, registry, stop, filePath] {
        QString title;
        QString author;
        QString cover;
        try {
            const std::unique_ptr<FormatReader> reader = registry->createReader(filePath);
            if (!reader)
                return;
            reader->setStopFlag(stop);
            if (!reader->loadMetadata(filePath) || stop.isSet())
                return;
            title = reader->title();
            author = reader->author();
            cover = reader->coverImageUrl();
        } catch (...) {
            return; // an unreadable book keeps an empty title, author and cover
        }
        if (model.isNull())
            return;
        QMetaObject::invokeMethod(
            model.data(),
            [model, filePath, title, author, cover] {
                if (model)
                    model->applyMetadata(filePath, title, author, cover);
            },
            Qt::QueuedConnection);
    }));
}

void HistoryModel::applyMetadata(
    const QString &filePath, const QString &title, const QString &author, const QString &cover)
{
    const int row = rowOf(filePath);
    if (row < 0)
        return; // removed while the job ran
    HistoryEntry &entry = m_entries[row];
    entry.title = title;
    entry.author = author;
    entry.coverImageUrl = cover;
    const QModelIndex changed = index(row);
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
        return entry.filePath;
    case TitleRole:
        return entry.title;
    case AuthorRole:
        return entry.author;
    case FormatRole:
        return entry.format;
    case ProgressRole:
        return entry.progress;
    case LastOpenedRole:
        return entry.lastOpened.isValid() ? entry.lastOpened.toString(Qt::ISODate) : QString();
    case CoverImageUrlRole:
        return entry.coverImageUrl;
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
        addOrUpdateBook(entry.filePath, entry.progress, time);
        return true;
    }
    if (role == ProgressRole) {
        m_entries[row].progress = value.toDouble();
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
    return row >= 0 && row < m_entries.size() ? m_entries.at(row).filePath : QString();
}

double HistoryModel::progress(int row) const
{
    return row >= 0 && row < m_entries.size() ? m_entries.at(row).progress : 0.0;
}

QDateTime HistoryModel::lastOpened(int row) const
{
    return row >= 0 && row < m_entries.size() ? m_entries.at(row).lastOpened : QDateTime();
}

int HistoryModel::rowOf(const QString &filePath) const
{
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
