/*
 * Queues group and array saves, folding repeated ones, and writes them all in one go when a
 * single-shot timer fires or when write() is called directly. Each write takes the file's lock
 * file against other instances and rereads the file if its stamp moved. It then applies the
 * waiting saves to the document shared with the GUI thread, holding its mutex, and replaces the
 * file through QSaveFile. Saves taken by a failed write are kept and made again over any newer
 * file. A later write with nothing new retries while the last error stands.
 */
#include "SettingsWriter.h"

#include "IniDocument.h"
#include "SettingsDocument.h"
#include "WriteFailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>

SettingsWriter::SettingsWriter(QString fileName, int delayMs, QString lastError,
    SettingsDocument &document, FileStamp stamp, Written written)
    : m_fileName(std::move(fileName)), m_delayMs(delayMs), m_document(document),
      m_written(std::move(written)), m_stamp(stamp), m_lastError(std::move(lastError))
{ }

void SettingsWriter::add(Save save)
{
    // A later save of arrays replaces the waiting one; a later change of a
    // group adds to it.
    const auto waiting = std::find_if(m_waiting.begin(), m_waiting.end(),
        [&save](const Save &other) { return other.kind == save.kind && other.name == save.name; });
    if (waiting != m_waiting.end()) {
        if (save.kind == SectionSave)
            save = folded(std::move(*waiting), save);
        // The match is erased and the new save is appended rather than replaced in place, so the
        // entry added last is always last in the list, and write() reports its sequence.
        m_waiting.erase(waiting);
    }
    m_waiting.append(std::move(save));
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        // Writes fired by the timer report to the Written callback; a direct write(false) does
        // not.
        QObject::connect(m_timer, &QTimer::timeout, this, [this] { write(true); });
    }
    // Not restarted by later saves: steady reading still writes once per delay.
    if (!m_timer->isActive())
        m_timer->start(m_delayMs);
}

SettingsWriter::Outcome SettingsWriter::write(bool report)
{
    // Stopped first, so a direct write is not followed by a timer write that has nothing new to
    // do.
    if (m_timer)
        m_timer->stop();
    // Nothing waits and the last write succeeded, so no file access happens and wrote is false.
    if (m_waiting.isEmpty() && m_lastError.isEmpty())
        return {false, m_sequence, QString()};
    // With nothing waiting this is a retry, and it reports the same sequence as the write that
    // failed.
    if (!m_waiting.isEmpty())
        m_sequence = m_waiting.constLast().sequence;
    m_lastError = writeFile();
    const Outcome outcome {true, m_sequence, m_lastError};
    if (report && m_written)
        m_written(outcome.sequence, outcome.error);
    // What the write replaced goes once the file holds the change.
    const QMutexLocker locker(&m_document.mutex);
    m_document.document.dropRemoved();
    return outcome;
}

SettingsWriter::Save SettingsWriter::folded(Save earlier, const Save &later)
{
    // Example: earlier sets a=1 and removes b, and later sets b=2 and removes a. The first loop
    // gives values {a:1, b:2} and removed []. The second gives values {b:2} and removed [a]. No
    // key ends up both set and removed.
    for (auto it = later.values.cbegin(); it != later.values.cend(); ++it) {
        earlier.values.insert(it.key(), it.value());
        earlier.removed.removeAll(it.key());
    }
    for (const QString &key : later.removed) {
        earlier.values.remove(key);
        if (!earlier.removed.contains(key))
            earlier.removed.append(key);
    }
    earlier.sequence = later.sequence;
    return earlier;
}

QString SettingsWriter::writeFile()
{
    // Instances take turns on the file, as QSettings does.
    QLockFile lock(m_fileName + QStringLiteral(".lock"));
    // The folder is made first so the lock file can be created in it; when that fails, && skips
    // the lock attempt.
    const bool locked
        = QDir().mkpath(QFileInfo(m_fileName).absolutePath()) && lock.tryLock(kLockWaitMs);
    takeInOtherWrites(locked);
    // The saves go into the document even without the lock, so loads see them. They then sit in
    // m_unwritten until a commit succeeds, and every early return below leaves them there.
    const QList<QByteArray> pieces = applyWaiting();
    m_unwritten.append(m_waiting);
    m_waiting.clear();
    if (!locked) {
        // LockFailedError means another process holds the lock; any other failure is explained by
        // probing the file itself.
        return lock.error() == QLockFile::LockFailedError
            ? QStringLiteral("another program kept it locked")
            : writeFailureReason(m_fileName);
    }

    // Written whole beside the file, synced, then renamed over it.
    QSaveFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly))
        return writeFailureReason(m_fileName);
    for (const QByteArray &piece : pieces) {
        if (file.write(piece) != piece.size())
            return writeFailureReason(m_fileName);
    }
    if (!file.commit())
        return writeFailureReason(m_fileName);
    // The fresh stamp lets the next write tell its own file apart from one another instance
    // replaced.
    m_stamp = FileStamp::of(m_fileName);
    m_unwritten.clear();
    return QString();
}

void SettingsWriter::takeInOtherWrites(bool locked)
{
    // Another instance wrote meanwhile: its file is the base, with every
    // save not written yet made again over it.
    const FileStamp stamp = FileStamp::of(m_fileName);
    // Without the lock the file may be in the middle of another writer's rename, so it is not
    // read. An equal stamp means nobody else wrote since.
    if (!locked || stamp == m_stamp)
        return;
    QFile file(m_fileName);
    // A missing or unreadable file reads as empty text, which ofVersion turns into a document
    // holding only the version.
    IniDocument reread = SettingsDocument::ofVersion(
        stamp.exists && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    const QMutexLocker locker(&m_document.mutex);
    m_document.document = std::move(reread);
    m_stamp = stamp;
    // Unwritten saves are placed first because they were taken by earlier writes, so the waiting
    // ones still win key by key.
    m_waiting = m_unwritten + m_waiting;
    m_unwritten.clear();
}

QList<QByteArray> SettingsWriter::applyWaiting()
{
    IniDocument &document = m_document.document;
    {
        // These are the three array steps in the order SettingsArraysSave requires: readStored
        // under the mutex, make() outside it, then write() under it again.
        const QMutexLocker locker(&m_document.mutex);
        for (const Save &save : std::as_const(m_waiting)) {
            if (save.kind == ArraySave)
                save.arrays->readStored(document);
        }
    }
    // The arrays' merges run while loads may read the document.
    for (const Save &save : std::as_const(m_waiting)) {
        if (save.kind == ArraySave)
            save.arrays->make();
    }
    const QMutexLocker locker(&m_document.mutex);
    for (const Save &save : std::as_const(m_waiting)) {
        if (save.kind == SectionSave)
            writeSection(document, save);
        else
            save.arrays->write(document);
    }
    // Still under the mutex taken above, so the text is exactly the document with these saves
    // applied.
    return document.pieces();
}

void SettingsWriter::writeSection(IniDocument &document, const Save &save)
{
    // Removals run before values, so a key that is both removed and set ends up set.
    const QString prefix = save.name + u'/';
    for (const QString &key : save.removed) {
        if (!key.isEmpty()) // an empty key would remove the whole group
            document.remove(prefix + key);
    }
    for (auto it = save.values.cbegin(); it != save.values.cend(); ++it)
        document.setValue(prefix + it.key(), it.value());
}
