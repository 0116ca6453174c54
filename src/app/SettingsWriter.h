#pragma once

// The one writer of the settings file, on the settings store's thread, and
// the file as the store knows it.

#include "AppState.h"
#include "IniDocument.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QTimer;

inline const QString kSettingsVersionKey = QStringLiteral("version");

// Which file is at a path: a write by any instance replaces it by a new one.
struct FileStamp
{
    bool exists = false;
    qint64 size = 0;
    qint64 modified = 0;
    quint64 node = 0;

    static FileStamp of(const QString &path);

    bool operator==(const FileStamp &other) const = default;
};

// The settings file as this instance knows it: read at start, then changed
// by each write, and read again when another instance replaced the file.
// The writer changes it under the mutex; loads read it under the mutex.
struct SettingsDocument
{
    QMutex mutex;
    IniDocument document;
    // Counts the writer's changes of the document.
    quint64 generation = 0;
};

// Why `path` cannot be written, found the way QSettings writes it: the
// folder made if missing, a new file beside the old one, then the rename.
QString writeFailureReason(const QString &path);

// Lives on the store's thread. Saves wait here until the write delay has
// passed since the first of them; then one write takes them all.
class SettingsWriter : public QObject
{
public:
    enum Kind { SectionSave, ArraySave };

    struct Save
    {
        Kind kind = SectionSave;
        // The group, or the names of the arrays saved together.
        QString name;
        // A group: the keys to write and the keys to remove.
        QVariantMap values;
        QStringList removed;
        // Arrays: their names, and what makes them.
        QStringList names;
        AppState::ArraysSource source;
        AppState::ArraysMerge merge;
        quint64 sequence = 0;
    };

    SettingsWriter(QString fileName, int delayMs, QString lastError, AppState *store,
        SettingsDocument &document, FileStamp stamp);

    void add(Save save);

    struct Outcome
    {
        bool wrote = false;
        quint64 sequence = 0; // the last save the write took
        QString error; // empty: the file holds it
    };

    // Writes what waits, or tries again after a failed write; with `report`,
    // the store hears of it through its event loop.
    Outcome write(bool report);

    // Makes the file's text once while nothing waits: the first write, often
    // a removal's, then makes only what changed.
    void prepare();

    // The array `name` as a load read it from the document of `generation`:
    // what a merge would read, as long as the document is still that one.
    void takeRead(const QString &name, const QList<QVariantMap> &items, quint64 generation);

private:
    // Two changes of one group as one, the later winning key by key.
    static Save folded(Save earlier, const Save &later);

    QString writeFile();

    static void writeSection(IniDocument &document, const Save &save);

    AppState::Arrays arraysToWrite(const IniDocument &document, const Save &save) const;

    static void writeArrays(IniDocument &document, const AppState::Arrays &arrays);

    // How long a write waits for another instance's.
    static constexpr int kLockWaitMs = 10000;

    const QString m_fileName;
    const int m_delayMs;
    AppState *const m_store;
    SettingsDocument &m_document;
    // The file as last read or written here.
    FileStamp m_stamp;
    QList<Save> m_waiting;
    // Taken by a write that failed: made again over the file another instance
    // writes before the next one succeeds.
    QList<Save> m_unwritten;
    // Arrays as this writer last wrote them, or as a load read them, while
    // the file still holds them so: a merge need not read them back.
    AppState::Arrays m_written;
    QTimer *m_timer = nullptr;
    quint64 m_sequence = 0;
    QString m_lastError;
};
