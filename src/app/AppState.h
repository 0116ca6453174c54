#pragma once

// The settings store: a thin layer over the application's one QSettings
// object. It applies the schema version rule once, at construction, and
// offers group and array load/save for the state objects built on it.
//
// Writing the file costs in proportion to the whole file, since QSettings
// rewrites all of it, and a large file made every position report stall the
// window. So saves are handed to a writer on a thread of its own, which
// gathers them and writes at most once per write delay: a later save of a
// group or array replaces one still waiting. Until a save has reached the
// settings object, loads see it from here. A load while the writer is
// writing waits for that write (the settings object is shared); a save never
// waits. The writer writes through its own QSettings on the same file, so it
// also takes in what another instance wrote meanwhile.

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVariant>
#include <QVariantMap>

#include <functional>

class QSettings;
class SettingsWriter;

class AppState : public QObject
{
    Q_OBJECT

public:
    // The settings version this build reads and writes.
    static constexpr int kVersion = 4;
    // How many items of an array are read at most, whatever size it records.
    static constexpr int kMaxArrayItems = 10000;
    // At most one write of the file per this many milliseconds while running.
    static constexpr int kWriteDelayMs = 1000;

    // What an array save writes, from the items stored in the file at the
    // moment of writing and the items saved. Runs on the writer's thread.
    using ArrayMerge = std::function<QList<QVariantMap>(
        const QList<QVariantMap> &stored, const QList<QVariantMap> &saved)>;

    // Keeps a reference to `settings` (not owned). A file whose "version" is not
    // kVersion is first copied to "<file>.bak", then erased and stamped with
    // kVersion; that one write is made at once.
    explicit AppState(QSettings &settings, int writeDelayMs = kWriteDelayMs);
    // Writes what is still waiting.
    ~AppState() override;

    AppState(const AppState &) = delete;
    AppState &operator=(const AppState &) = delete;

    // Every key directly inside `group` (not those of subgroups) with its value;
    // an empty map when the group is absent.
    QVariantMap loadSection(const QString &group) const;
    // Replaces the whole content of `group`, subgroups included; an empty map
    // leaves the group absent.
    void saveSection(const QString &group, const QVariantMap &values);

    // The items of the array `name` in order: up to its recorded size, but no
    // further than the first missing item nor than kMaxArrayItems. An array
    // saved but not written yet gives the items saved, before any merge.
    QList<QVariantMap> loadArray(const QString &name) const;
    // Writes the items (or what `merge` makes of them) and records their count
    // as the array's size; items beyond it from an earlier, longer array stay
    // in the file unread.
    void saveArray(const QString &name, const QList<QMap<QString, QVariant>> &items,
        const ArrayMerge &merge = {});

    // Writes everything waiting now and returns once the write has ended;
    // true when the file holds it.
    bool flush();
    // Why the last write of the file failed; empty once a write succeeds.
    QString writeError() const { return m_writeError; }
    QString fileName() const;

    // Reads an array from `settings` the way loadArray does; `recorded` gets
    // the size the array records.
    static QList<QVariantMap> readArray(
        QSettings &settings, const QString &name, int *recorded = nullptr);

signals:
    // After every write of the file, with writeError() already current.
    void writeFinished(bool succeeded);
    void writeErrorChanged();

private:
    friend class SettingsWriter;

    void applyVersionRule();
    void backUpSettingsFile();
    void enqueue(int kind, const QString &name, const QVariantMap &values,
        const QList<QVariantMap> &items, const ArrayMerge &merge);
    // A write of the saves up to `sequence` ended with `error` (empty: written).
    void onWritten(quint64 sequence, const QString &error);
    void setWriteError(const QString &error);

    struct Unwritten
    {
        quint64 sequence = 0;
        QVariantMap values;
        QList<QVariantMap> items;
    };

    QSettings &m_settings;
    QString m_writeError;
    quint64 m_sequence = 0;
    // Groups and arrays saved but not yet handed to the settings object.
    QMap<QString, Unwritten> m_unwrittenSections;
    QMap<QString, Unwritten> m_unwrittenArrays;
    QThread m_thread;
    SettingsWriter *m_writer = nullptr;
};
