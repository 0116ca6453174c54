#pragma once

// The one writer of the settings file. It lives on a thread of its own;
// saves wait here until the write delay has passed since the first of them,
// then one write takes them all.

#include "FileStamp.h"
#include "SettingsArrays.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class IniDocument;
class QTimer;
struct SettingsDocument;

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
        // Arrays: what makes and writes them.
        std::shared_ptr<SettingsArraysSave> arrays;
        quint64 sequence = 0;
    };

    // Called on the writer's thread after each write asked to report:
    // the last save the write took, and why it failed (empty: written).
    using Written = std::function<void(quint64 sequence, const QString &error)>;

    // `document` (not owned) is the file as last read or written, at `stamp`.
    SettingsWriter(QString fileName, int delayMs, QString lastError, SettingsDocument &document,
        FileStamp stamp, Written written);

    void add(Save save);

    struct Outcome
    {
        bool wrote = false;
        quint64 sequence = 0; // the last save the write took
        QString error; // empty: the file holds it
    };

    // Writes what waits, or tries again after a failed write; with `report`,
    // tells the one given at construction.
    Outcome write(bool report);

private:
    // Two changes of one group as one, the later winning key by key.
    static Save folded(Save earlier, const Save &later);

    // Writes the waiting saves over the file as it is now; why not, or empty.
    QString writeFile();

    // Reads the file again when another instance replaced it; false when
    // it is locked by another.
    void takeInOtherWrites(bool locked);
    // Applies the waiting saves to the document and returns its text, in
    // pieces (IniDocument::pieces).
    QList<QByteArray> applyWaiting();
    static void writeSection(IniDocument &document, const Save &save);

    // How long a write waits for another instance's.
    static constexpr int kLockWaitMs = 10000;

    const QString m_fileName;
    const int m_delayMs;
    SettingsDocument &m_document;
    const Written m_written;
    // The file as last read or written here.
    FileStamp m_stamp;
    QList<Save> m_waiting;
    // Taken by a write that failed: made again over the file another instance
    // writes before the next one succeeds.
    QList<Save> m_unwritten;
    QTimer *m_timer = nullptr;
    quint64 m_sequence = 0;
    QString m_lastError;
};
