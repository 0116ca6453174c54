#pragma once

// The settings store over the application's one settings file. It applies
// the schema version rule once, at construction; from then on the store
// holds the file itself (IniDocument: the same INI text QSettings reads and
// writes; no QSettings keeps a parsed copy of a long history beside it) and offers group and array
// load/save for the state objects built on it.
//
// Writing the file costs in proportion to the whole file, and a large file
// made every position report stall the window. So saves are handed to a
// writer on a thread of its own, which gathers them and writes at most once
// per write delay: a later save of an array replaces one still waiting, a
// later change of a group adds to it. A save that must not wait for the
// delay (a removal) asks for a write at once; the writer still writes every
// save in the order they were made, the ones waiting before it included.
// Until a save has reached the store's copy of the file, loads see it from
// here. A load while the writer changes that copy waits for it; a save never
// waits. Before each write the writer reads the file again if another
// instance replaced it since, so it also takes in what that one wrote, and
// holds the same lock file as QSettings while it writes.
//
// Several instances may share the file, so a group save writes only the keys
// whose values differ from what this instance last loaded or saved: a key it
// never changed keeps what another instance wrote there. A group whose keys
// make one record (a reading position) is written whole whenever any of its
// keys changed, so that two instances leave one record or the other, never a
// mix of both. An array save rewrites the array whole, from a merge with what
// the file holds when the write is made.
//
// A file of another version is erased only once a whole copy of it is on
// disk. When no copy can be made (a folder in the way, a full disk), the
// file is left exactly as it is and this run writes nothing to it: saves are
// kept in memory, loads see them or nothing, and a next start tries again.

#include "SettingsArrays.h"
#include "SettingsDocument.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <future>
#include <memory>

class IniDocument;
class QSettings;
class SettingsWriter;

class AppState : public QObject
{
    Q_OBJECT

public:
    // The settings version this build reads and writes.
    static constexpr int kVersion = SettingsDocument::kVersion;
    // At most one write of the file per this many milliseconds while running.
    static constexpr int kWriteDelayMs = 1000;

    // What an array save writes, from the items stored in the file at the
    // moment of writing and the items saved. Runs on the writer's thread.
    using ArrayMerge = std::function<QList<QVariantMap>(
        const QList<QVariantMap> &stored, const QList<QVariantMap> &saved)>;
    using Arrays = SettingsArrays;
    using ArraysMerge = SettingsArraysMerge;
    using ArraysSource = SettingsArraysSource;

    // The INI file at `fileName`. A file whose "version" is not kVersion is
    // first copied to "<file>.bak", then erased and stamped with kVersion;
    // that one write is made at once. Without the copy, nothing is written
    // this run (see savesToFile()).
    explicit AppState(const QString &fileName, int writeDelayMs = kWriteDelayMs);
    // The file `settings` names: `settings` itself is not kept.
    explicit AppState(const QSettings &settings, int writeDelayMs = kWriteDelayMs);
    // Writes what is still waiting.
    ~AppState() override;

    AppState(const AppState &) = delete;
    AppState &operator=(const AppState &) = delete;

    // How a group's keys are written when some of them changed.
    enum class GroupKeys {
        // Each on its own: only the changed ones.
        Independent,
        // As one record: all of them.
        Together,
    };

    // Every key directly inside `group` (not those of subgroups) with its value;
    // an empty map when the group is absent. Not const: what it read is kept,
    // for the next save of the group to compare with.
    QVariantMap loadSection(const QString &group);
    // Makes `group` hold `values` as far as this instance knows it: keys whose
    // value differs from the one last loaded or saved here are written (with
    // GroupKeys::Together, every key of `values` then), keys known here but
    // missing from `values` (subgroups included) are removed, and the others
    // are left to whatever the file holds. A group not loaded before is
    // compared with what the settings object holds now, so an empty map
    // leaves it absent.
    void saveSection(
        const QString &group, const QVariantMap &values, GroupKeys keys = GroupKeys::Independent);

    // The items of the array `name` in order, as IniDocument::array reads
    // them. An array saved but not written yet gives the items saved, before
    // any merge.
    QList<QVariantMap> loadArray(const QString &name) const;
    // Writes the items (or what `merge` makes of them) and records their count
    // as the array's size; nothing of an earlier, longer array stays behind.
    void saveArray(const QString &name, const QList<QMap<QString, QVariant>> &items,
        const ArrayMerge &merge = {});
    // Saves the arrays together: one merge sees them all as stored, and one
    // write takes what it makes of them. A later save of the same names
    // replaces one still waiting.
    void saveArrays(const Arrays &arrays, const ArraysMerge &merge = {});
    // The same for the arrays `names`, made by `source` (which must give
    // exactly those): the caller's cost does not grow with the arrays.
    void saveArrays(const QStringList &names, ArraysSource source, const ArraysMerge &merge = {});
    // The same for arrays that make, merge and write themselves in the file's
    // own form (SettingsArraysSave), without maps of their items.
    void saveArrays(std::shared_ptr<SettingsArraysSave> arrays);
    // Calls `read` with the file as this instance knows it, for reading the
    // arrays `names` in its own form, under the lock the writer takes; or,
    // when some of them are saved and not written yet (or nothing is saved
    // to the file), with a document that holds them as loads see them:
    // `isFile` tells which.
    void readArrays(const QStringList &names,
        const std::function<void(IniDocument &document, bool isFile)> &read) const;

    // Warns when the array `name` records more items than were read.
    static void warnIfShort(const QString &name, qsizetype recorded, qsizetype read);

    // Has everything saved until now written without waiting for the write
    // delay, after the writes already asked for; returns at once.
    void writeSoon();

    // The same; the future is set once that write has ended, true when the
    // file holds it, for a thread that must not go on before.
    std::shared_future<bool> writeSoonAwaitable();

    // Writes everything waiting now and returns once the write has ended;
    // true when the file holds it.
    bool flush();
    // Why the last write of the file failed; empty once a write succeeds.
    // While nothing is saved to the file, why not.
    QString writeError() const { return m_writeError; }
    // False when a file of another version could not be copied aside: it is
    // left as it is and this run keeps every save in memory only.
    bool savesToFile() const { return m_writer != nullptr; }
    QString fileName() const;

signals:
    // After every write of the file, with writeError() already current.
    void writeFinished(bool succeeded);
    void writeErrorChanged();

private:
    // A file of another version erased, once backed up. False when the
    // file is to be left as it is this run.
    bool eraseOtherVersion();
    // Copies the file to "<file>.bak" whole, or leaves an older backup as
    // it was; why it could not, or empty.
    QString backUpSettingsFile();
    // Every key inside `group` (subgroup keys as paths) as the settings
    // object holds it.
    QVariantMap readGroup(const QString &group) const;
    // A write of the saves up to `sequence` ended with `error` (empty: written).
    void onWritten(quint64 sequence, const QString &error);
    void setWriteError(const QString &error);

    struct Unwritten
    {
        quint64 sequence = 0;
        QVariantMap values;
        // An array: what makes it, with the others saved with it.
        std::shared_ptr<const SettingsArraysSave> arrays;
    };

    const QString m_fileName;
    QString m_writeError;
    quint64 m_sequence = 0;
    // Groups and arrays saved but not yet handed to the settings object;
    // every one saved, while nothing is saved to the file.
    QMap<QString, Unwritten> m_unwrittenSections;
    QMap<QString, Unwritten> m_unwrittenArrays;
    // Each group as this instance last loaded or saved it: what a save
    // compares with to find the keys it changed.
    QMap<QString, QVariantMap> m_knownSections;
    // The file as this instance knows it; none while nothing is saved to it.
    std::unique_ptr<SettingsDocument> m_document;
    QThread m_thread;
    // None while nothing is saved to the file (savesToFile()).
    SettingsWriter *m_writer = nullptr;
};
