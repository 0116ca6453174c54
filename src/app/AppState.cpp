/*
 * Keeps the program's INI settings file. The file is read and its version checked once, at
 * construction; after that it is held in memory as a shared document, which a SettingsWriter on
 * its own thread updates and writes. Saves made on the owner's thread are diffed or wrapped,
 * numbered with a rising sequence and kept as unwritten, so that loads see them at once, then
 * posted to the writer. The writer's report comes back queued to onWritten, which drops the
 * unwritten entries up to the reported sequence and records the error. When a file of another
 * version cannot be backed up, no writer is made: saves live only in memory for the run.
 */
#include "AppState.h"

#include "FileStamp.h"
#include "IniDocument.h"
#include "IniText.h"
#include "SettingsWriter.h"
#include "WriteFailure.h"

#include <QDebug>
#include <QFile>
#include <QMutex>
#include <QSaveFile>
#include <QSettings>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// Runs add on the writer's thread, queued behind every save and write posted before it, so the
// writer takes saves in the order they were made.
void post(SettingsWriter *writer, SettingsWriter::Save save)
{
    QMetaObject::invokeMethod(
        writer, [writer, save = std::move(save)] { writer->add(save); }, Qt::QueuedConnection);
}

} // namespace

AppState::AppState(const QSettings &settings, int writeDelayMs)
    : AppState(settings.fileName(), writeDelayMs)
{ }

AppState::AppState(const QString &fileName, int writeDelayMs) : m_fileName(fileName)
{
    // Read once here, by the program's own reader. From now on this instance
    // knows the file through its own writes, and through the writer when
    // another instance wrote.
    FileStamp stamp = FileStamp::of(m_fileName);
    IniDocument stored;
    {
        QFile file(m_fileName);
        if (file.open(QIODevice::ReadOnly))
            stored.parse(file.readAll());
    }
    // A missing file or a file without the key reads as 0 here; its backup step then finds nothing
    // to copy, and the erase writes the version.
    if (stored.value(SettingsDocument::kVersionKey).toInt() != kVersion) {
        // On failure there is no document and no writer, so every save below only stays in memory
        // and every write call returns at once.
        if (!eraseOtherVersion())
            return;
        // An erased file holds only the version, even if that write failed.
        stamp = FileStamp::of(m_fileName);
        stored = SettingsDocument::ofVersion(QByteArrayView());
    }
    m_document = std::make_unique<SettingsDocument>();
    m_document->document = std::move(stored);
    // Heard on the writer's thread, taken in on this one.
    const auto written = [this](quint64 sequence, const QString &error) {
        QMetaObject::invokeMethod(
            this, [this, sequence, error] { onWritten(sequence, error); }, Qt::QueuedConnection);
    };
    m_writer
        = new SettingsWriter(m_fileName, writeDelayMs, m_writeError, *m_document, stamp, written);
    m_writer->moveToThread(&m_thread);
    m_thread.setObjectName(QStringLiteral("settings writer"));
    m_thread.start();
}

AppState::~AppState()
{
    if (!m_writer)
        return;
    // Writes what is still pending, then deletes the writer on its own thread while that thread
    // still runs its event loop; only then is the thread stopped.
    flush();
    QMetaObject::invokeMethod(
        m_writer, [writer = m_writer] { delete writer; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

bool AppState::eraseOtherVersion()
{
    // A file of another version is erased whole, but only once a copy is
    // safe on disk: a user's history and reading positions can be recovered.
    const QString failure = backUpSettingsFile();
    if (!failure.isEmpty()) {
        const QString backup = m_fileName + QStringLiteral(".bak");
        // This error marks the run as saving nothing; the coordinator shows the other-version text
        // for it.
        m_writeError = QStringLiteral("its settings of another version could not be copied to "
                                      "\"%1\": %2")
                           .arg(backup, failure);
        qWarning("Settings in \"%s\" left as they are, nothing saved this run: %s",
            qUtf8Printable(m_fileName), qUtf8Printable(m_writeError));
        return false;
    }
    QSettings settings(m_fileName, QSettings::IniFormat);
    settings.clear();
    settings.setValue(SettingsDocument::kVersionKey, kVersion);
    settings.sync();
    // The erase counts as done even if the sync failed: the backup exists, and the failure is only
    // reported.
    setWriteError(
        settings.status() == QSettings::NoError ? QString() : writeFailureReason(m_fileName));
    return true;
}

QString AppState::backUpSettingsFile()
{
    const QString fileName = m_fileName;
    // An empty result means success or nothing to back up; any other string is the reason the copy
    // failed.
    if (fileName.isEmpty() || !QFile::exists(fileName))
        return QString(); // first start: nothing to lose
    QFile original(fileName);
    if (!original.open(QIODevice::ReadOnly))
        return original.errorString();
    const QByteArray bytes = original.readAll();
    if (original.error() != QFileDevice::NoError)
        return original.errorString();
    // Written under a temporary name beside it, synced, then renamed over any
    // older backup: the backup is whole or the older one stays.
    const QString backup = fileName + QStringLiteral(".bak");
    QSaveFile copy(backup);
    if (!copy.open(QIODevice::WriteOnly))
        return copy.errorString();
    // No more readable by others than the file it copies.
    copy.setPermissions(original.permissions());
    if (copy.write(bytes) != bytes.size() || !copy.commit())
        return copy.errorString();
    // The erase relies on what the backup holds, not on what was handed over.
    QFile written(backup);
    if (!written.open(QIODevice::ReadOnly))
        return written.errorString();
    // Read back from disk, so a short or altered write fails the backup and keeps the erase from
    // running.
    if (written.readAll() != bytes)
        return QStringLiteral("the copy does not hold what the file holds");
    qInfo() << "Settings backed up to:" << backup;
    return QString();
}

QString AppState::fileName() const
{
    return m_fileName;
}

QVariantMap AppState::readGroup(const QString &group) const
{
    // The writer's thread changes this document, so every read takes the same mutex.
    const QMutexLocker locker(&m_document->mutex);
    return m_document->document.group(group);
}

QVariantMap AppState::loadSection(const QString &group)
{
    // A save not yet written wins over the document, which may still hold the older values.
    const auto unwritten = m_unwrittenSections.constFind(group);
    if (unwritten != m_unwrittenSections.cend())
        return unwritten->values;
    if (!savesToFile())
        return QVariantMap(); // the file is of another version
    const QVariantMap known = readGroup(group);
    // Remembered whole, subgroup keys included, as the base that the next saveSection diffs
    // against.
    m_knownSections.insert(group, known);
    QVariantMap values;
    for (auto it = known.cbegin(); it != known.cend(); ++it) {
        if (!it.key().contains(u'/')) // keys of subgroups are not the group's
            values.insert(it.key(), it.value());
    }
    return values;
}

void AppState::saveSection(const QString &group, const QVariantMap &values, GroupKeys keys)
{
    if (!savesToFile()) {
        // Sequence 0: with no writer, no report ever clears this entry, so loads keep returning it
        // for the whole run.
        m_unwrittenSections.insert(group, {0, values, {}});
        return;
    }
    const auto known = m_knownSections.constFind(group);
    // Diffed against the last values loaded or saved. For example, before {a:1,b:2} and values
    // {a:1,c:3} send c:3 and remove b.
    const QVariantMap before = known != m_knownSections.cend() ? *known : readGroup(group);
    SettingsWriter::Save save;
    save.kind = SettingsWriter::SectionSave;
    save.name = group;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const auto was = before.constFind(it.key());
        if (was == before.cend() || !IniText::storedAlike(*was, it.value()))
            save.values.insert(it.key(), it.value());
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!values.contains(it.key()))
            save.removed.append(it.key());
    }
    m_knownSections.insert(group, values);
    // An unchanged section posts nothing and takes no sequence number.
    if (save.values.isEmpty() && save.removed.isEmpty())
        return;
    if (keys == GroupKeys::Together)
        save.values = values;
    save.sequence = ++m_sequence;
    m_unwrittenSections.insert(group, {save.sequence, values, {}});
    post(m_writer, std::move(save));
}

QList<QVariantMap> AppState::loadArray(const QString &name) const
{
    const auto unwritten = m_unwrittenArrays.constFind(name);
    // The save object answers for itself, so a load sees exactly what the writer will be given.
    if (unwritten != m_unwrittenArrays.cend())
        return unwritten->arrays->items(name);
    if (!savesToFile())
        return QList<QVariantMap>();
    int recorded = 0;
    QList<QVariantMap> items;
    {
        const QMutexLocker locker(&m_document->mutex);
        items = m_document->document.array(name, &recorded);
    }
    // Fewer items read than the file records are only logged; the items read are still returned.
    warnIfShort(name, recorded, items.size());
    return items;
}

void AppState::warnIfShort(const QString &name, qsizetype recorded, qsizetype read)
{
    if (read < recorded) {
        qWarning().noquote() << QStringLiteral("Settings array \"%1\" records %2 items; %3 read")
                                    .arg(name)
                                    .arg(recorded)
                                    .arg(read);
    }
}

void AppState::readArrays(const QStringList &names,
    const std::function<void(IniDocument &document, bool isFile)> &read) const
{
    const bool unwritten = std::any_of(names.cbegin(), names.cend(),
        [this](const QString &name) { return m_unwrittenArrays.contains(name); });
    // A copy of the arrays built from loads is handed over with isFile false; otherwise the
    // callback reads the live document under the lock.
    if (unwritten || !savesToFile()) {
        // As loads see them: saved and not written yet, or from the file.
        IniDocument arrays;
        for (const QString &name : names)
            arrays.setArray(name, loadArray(name));
        read(arrays, false);
        return;
    }
    const QMutexLocker locker(&m_document->mutex);
    read(m_document->document, true);
}

void AppState::saveArray(
    const QString &name, const QList<QMap<QString, QVariant>> &items, const ArrayMerge &merge)
{
    ArraysMerge merged;
    if (merge) {
        // Lifts the single-array merge into a merge over a map of arrays that touches only this
        // array.
        merged = [name, merge](const Arrays &stored, const Arrays &saved) {
            return Arrays {{name, merge(stored.value(name), saved.value(name))}};
        };
    }
    saveArrays({{name, items}}, merged);
}

void AppState::saveArrays(const Arrays &arrays, const ArraysMerge &merge)
{
    saveArrays(
        arrays.keys(), [arrays] { return arrays; }, merge);
}

void AppState::saveArrays(const QStringList &names, ArraysSource source, const ArraysMerge &merge)
{
    saveArrays(std::make_shared<SettingsMapArrays>(names, std::move(source), merge));
}

void AppState::saveArrays(std::shared_ptr<SettingsArraysSave> arrays)
{
    const QStringList names = arrays->names();
    if (!savesToFile()) {
        for (const QString &name : names)
            m_unwrittenArrays.insert(name, {0, {}, arrays});
        return;
    }
    SettingsWriter::Save save;
    save.kind = SettingsWriter::ArraySave;
    save.name = names.join(u'\n');
    save.arrays = arrays;
    save.sequence = ++m_sequence;
    // Each name shares one save object, so any of them being unwritten sends loads to that object.
    for (const QString &name : names)
        m_unwrittenArrays.insert(name, {save.sequence, {}, arrays});
    post(m_writer, std::move(save));
}

void AppState::writeSoon()
{
    if (!m_writer)
        return;
    // Queued behind the saves posted before it, so the write takes them.
    QMetaObject::invokeMethod(
        m_writer, [writer = m_writer] { writer->write(true); }, Qt::QueuedConnection);
}

std::shared_future<bool> AppState::writeSoonAwaitable()
{
    auto written = std::make_shared<std::promise<bool>>();
    std::shared_future<bool> future = written->get_future().share();
    // Without a writer the future is ready at once with false, so a waiter never blocks.
    if (!m_writer) {
        written->set_value(false);
        return future;
    }
    // If this queued call never runs, its promise is destroyed unset and the future's get throws
    // broken_promise.
    QMetaObject::invokeMethod(
        m_writer,
        [writer = m_writer, written] { written->set_value(writer->write(true).error.isEmpty()); },
        Qt::QueuedConnection);
    return future;
}

bool AppState::flush()
{
    if (!m_writer)
        return false;
    SettingsWriter::Outcome outcome;
    QMetaObject::invokeMethod(
        m_writer, [writer = m_writer, &outcome] { outcome = writer->write(false); },
        Qt::BlockingQueuedConnection);
    // Taken in here at once, rather than through the queued report, so the result returned below
    // already reflects this write.
    if (outcome.wrote)
        onWritten(outcome.sequence, outcome.error);
    return m_writeError.isEmpty();
}

void AppState::onWritten(quint64 sequence, const QString &error)
{
    // The settings object holds these saves now, written or not.
    const auto taken = [sequence](const std::pair<const QString &, Unwritten &> &entry) {
        // Saves 3, 4 and 5 pending with 4 reported: 3 and 4 go, while 5 stays visible to loads
        // until a later report.
        return entry.second.sequence <= sequence;
    };
    m_unwrittenSections.removeIf(taken);
    m_unwrittenArrays.removeIf(taken);
    setWriteError(error);
    emit writeFinished(error.isEmpty());
}

void AppState::setWriteError(const QString &error)
{
    // Repeated reports of the same error warn and signal only once; a success after a failure
    // clears it and signals.
    if (error == m_writeError)
        return;
    if (!error.isEmpty())
        qWarning().noquote()
            << QStringLiteral("Settings could not be written to \"%1\": %2").arg(m_fileName, error);
    m_writeError = error;
    emit writeErrorChanged();
}
