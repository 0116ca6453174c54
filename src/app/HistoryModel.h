#pragma once

// The books the user has opened, newest first, handed to QML as the singleton
// HistoryModel: path, progress and last-opened time, a format label taken
// from the path, and title, author and cover read back by one background job
// per entry. Persisted as the settings array "history"; the model never
// saves by itself, and a save with nothing changed since the last one, or
// since the load, writes nothing. Removals are saved with the rows
// (HistoryRecords), so that no save brings a removed book back.

#include "AppState.h"
#include "HistoryRecords.h"
#include "StopFlag.h"
#include "StoredHistory.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class FormatRegistry;

class HistoryModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)

public:
    enum HistoryRoles {
        FilePathRole = Qt::UserRole + 1,
        TitleRole,
        AuthorRole,
        FormatRole,
        ProgressRole,
        LastOpenedRole,
        CoverImageUrlRole,
    };
    Q_ENUM(HistoryRoles)

    // The time now, in UTC.
    using Clock = std::function<QDateTime()>;

    // An empty model; `registry` (not owned) makes the metadata jobs' readers.
    explicit HistoryModel(FormatRegistry &registry, QObject *parent = nullptr);
    // Stops the metadata jobs (stopMetadataJobs) and waits for those running.
    ~HistoryModel() override;

    // For quitting: the metadata jobs that have not started never run, the
    // running ones stop at their next step, and none starts any more. Does
    // not wait; nothing they post afterwards changes a row.
    void stopMetadataJobs();

    HistoryModel(const HistoryModel &) = delete;
    HistoryModel &operator=(const HistoryModel &) = delete;

    // The clock that stamps opens and removals and tells which times are
    // ahead of it: the system's unless a test sets another. Called on the
    // settings writer's thread too.
    void setClock(Clock clock) { m_clock = std::move(clock); }

    int count() const { return int(m_entries.size()); }

    // Records `filePath` as opened at `lastOpened` with `progress`: a known
    // row takes both and moves to its place, a new one is inserted there.
    // Ignored for an empty path or an invalid time.
    Q_INVOKABLE void addOrUpdateBook(
        const QString &filePath, double progress, const QDateTime &lastOpened);
    // The time as ISO 8601 text (a date alone is local midnight).
    Q_INVOKABLE void addOrUpdateBook(
        const QString &filePath, double progress, const QString &lastOpened);
    // Opened now; a negative progress keeps the stored one (0 for a new row).
    Q_INVOKABLE void addOrUpdateBook(const QString &filePath, double progress);
    Q_INVOKABLE void removeBook(const QString &filePath);
    Q_INVOKABLE void clear();

    // Replaces the rows from the settings array "history", skipping items
    // with an empty, repeated or undated path and books removed since they
    // were opened, and starts their metadata jobs.
    void load(AppState &state);
    // Writes the rows and this run's removals, merged with what the file
    // holds then (HistorySave), unless nothing changed since the last save
    // or the load. They become the file's lines on the writer's thread, so a
    // call costs the same for ten rows or 300 000: cheap enough after every
    // change that must survive a crash.
    void save(AppState &state);
    // Reads title, author and cover of `filePath` on the pool.
    void requestMetadata(const QString &filePath);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QHash<int, QByteArray> roleNames() const override;

    // Fields of a row; empty, 0 and invalid out of range.
    QString filePath(int row) const;
    double progress(int row) const;
    QDateTime lastOpened(int row) const;

signals:
    void countChanged();

private:
    // What a metadata job found for a path.
    struct Metadata
    {
        QString filePath;
        int row = -1; // where the path was when asked for: looked at first
        bool read = false; // title, author and cover
        QString title;
        QString author;
        QString cover;
        bool folder = false; // looked up by the job: the path is a folder
    };

    // The row of `filePath`, looked for at `hint` first.
    int rowOf(const HistoryPath &filePath, int hint = -1) const;
    // Where a row dated `time` goes among the rows other than `skip`: before
    // the first one strictly older.
    int placeFor(const QDateTime &time, int skip = -1) const;
    // Reads the metadata of `book` in a job of its own, looking up whether
    // its path is a folder where its `folder` asks for it. A job `fed` from
    // the loaded rows reports its end, which feeds the next.
    void startMetadataJob(const Metadata &book, bool fed);
    // Starts jobs for the loaded rows waiting, while fewer than the pool's
    // threads run.
    void feedMetadataJobs();
    void applyMetadata(const Metadata &found, bool fed);
    // The place of `label` in m_labels, added there when new.
    quint32 labelPlace(const QString &label);
    // Keeps the feed's marks on their rows when the row at `removed` goes
    // and one comes in at `inserted` (-1: none).
    void shiftFeed(qsizetype removed, qsizetype inserted);

    QList<HistoryEntry> m_entries;
    // Books removed in this run and not opened again, with when, and when
    // this run cleared the history: saved with the rows, so that a save does
    // not take them back from the file.
    QHash<QString, QDateTime> m_removed;
    QDateTime m_clearedAt;
    // Whether the rows or removals changed since the last save or load.
    bool m_changed = false;
    // What the file held when last read or written; shared with the saves.
    std::shared_ptr<StoredHistory> m_stored = std::make_shared<StoredHistory>();
    FormatRegistry &m_registry;
    Clock m_clock = &QDateTime::currentDateTimeUtc;
    QList<QFuture<void>> m_jobs;
    // The format labels the rows name by their place, each once; the first
    // is empty.
    QStringList m_labels {QString()};
    QHash<QString, quint32> m_labelPlaces {{QString(), 0}};
    // The loaded rows' metadata jobs start in row order from the row at
    // m_nextWaiting, while fewer than the pool's threads run, so loading a
    // long history costs the same for a hundred rows or a hundred thousand,
    // and the pool is free while the window is made. Rows before
    // m_checkedEnd took the folder lookup at load. Both follow the rows as
    // they are added, moved and removed.
    bool m_feeding = false;
    qsizetype m_nextWaiting = 0;
    qsizetype m_checkedEnd = 0;
    int m_fedRunning = 0;
    // Shared with the jobs, which may outlive a stop.
    StopSource m_stop;
};
