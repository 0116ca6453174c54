#include "SettingsWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

// Why `path` cannot be written, found the way QSettings writes it: the
// folder made if missing, a new file beside the old one, then the rename.
QString writeFailureReason(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return QStringLiteral("the folder %1 cannot be created")
            .arg(QDir::toNativeSeparators(folder));
    QSaveFile probe(path);
    if (!probe.open(QIODevice::WriteOnly))
        return probe.errorString();
    // Enough to meet a full disk, which accepts an empty file.
    if (probe.write(QByteArray(64 * 1024, '\n')) < 0 || !probe.flush())
        return probe.errorString();
    probe.cancelWriting();
    if (info.exists()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite))
            return file.errorString();
    }
    return QStringLiteral("the file could not be written");
}

FileStamp FileStamp::of(const QString &path)
{
    FileStamp stamp;
#ifdef Q_OS_UNIX
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return stamp;
    stamp.exists = true;
    stamp.size = status.st_size;
    stamp.modified = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    stamp.node = quint64(status.st_ino);
#else
    const QFileInfo info(path);
    stamp.exists = info.exists();
    stamp.size = info.size();
    stamp.modified = info.lastModified().toMSecsSinceEpoch();
#endif
    return stamp;
}

SettingsWriter::SettingsWriter(QString fileName, int delayMs, QString lastError, AppState *store,
    SettingsDocument &document, FileStamp stamp)
    : m_fileName(std::move(fileName)), m_delayMs(delayMs), m_store(store), m_document(document),
      m_stamp(stamp), m_lastError(std::move(lastError))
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
        m_waiting.erase(waiting);
    }
    m_waiting.append(std::move(save));
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        QObject::connect(m_timer, &QTimer::timeout, this, [this] { write(true); });
    }
    // Not restarted by later saves: steady reading still writes once per delay.
    if (!m_timer->isActive())
        m_timer->start(m_delayMs);
}

SettingsWriter::Outcome SettingsWriter::write(bool report)
{
    if (m_timer)
        m_timer->stop();
    if (m_waiting.isEmpty() && m_lastError.isEmpty())
        return {false, m_sequence, QString()};
    if (!m_waiting.isEmpty())
        m_sequence = m_waiting.constLast().sequence;
    m_lastError = writeFile();
    const Outcome outcome {true, m_sequence, m_lastError};
    if (report) {
        QMetaObject::invokeMethod(
            m_store,
            [store = m_store, outcome] { store->onWritten(outcome.sequence, outcome.error); },
            Qt::QueuedConnection);
    }
    // What the write replaced goes once the file holds the change.
    const QMutexLocker locker(&m_document.mutex);
    m_document.document.dropRemoved();
    return outcome;
}

void SettingsWriter::prepare()
{
    const QMutexLocker locker(&m_document.mutex);
    m_document.document.text();
}

void SettingsWriter::takeRead(
    const QString &name, const QList<QVariantMap> &items, quint64 generation)
{
    if (generation == m_document.generation && !m_written.contains(name))
        m_written.insert(name, items);
}

SettingsWriter::Save SettingsWriter::folded(Save earlier, const Save &later)
{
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
    const bool locked
        = QDir().mkpath(QFileInfo(m_fileName).absolutePath()) && lock.tryLock(kLockWaitMs);
    IniDocument &document = m_document.document;

    // Another instance wrote meanwhile: its file is the base, with every
    // save not written yet made again over it.
    const FileStamp stamp = FileStamp::of(m_fileName);
    if (locked && !(stamp == m_stamp)) {
        IniDocument reread;
        QFile file(m_fileName);
        if (stamp.exists && file.open(QIODevice::ReadOnly))
            reread.parse(file.readAll());
        if (reread.value(kSettingsVersionKey).toInt() != AppState::kVersion)
            reread.setValue(kSettingsVersionKey, AppState::kVersion);
        const QMutexLocker locker(&m_document.mutex);
        document = std::move(reread);
        ++m_document.generation;
        m_stamp = stamp;
        m_waiting = m_unwritten + m_waiting;
        m_unwritten.clear();
        m_written.clear();
    }

    // The arrays' merges run while loads may read the document.
    QList<AppState::Arrays> arrays;
    for (const Save &save : std::as_const(m_waiting)) {
        if (save.kind == ArraySave)
            arrays.append(arraysToWrite(document, save));
    }
    QByteArray text;
    {
        const QMutexLocker locker(&m_document.mutex);
        ++m_document.generation;
        qsizetype next = 0;
        for (const Save &save : std::as_const(m_waiting)) {
            if (save.kind == SectionSave)
                writeSection(document, save);
            else
                writeArrays(document, arrays.at(next++));
        }
        for (const AppState::Arrays &written : std::as_const(arrays)) {
            for (auto it = written.cbegin(); it != written.cend(); ++it)
                m_written.insert(it.key(),
                    it.value().first(
                        std::min<qsizetype>(it.value().size(), AppState::kMaxArrayItems)));
        }
        for (const Save &save : std::as_const(m_waiting)) {
            if (save.kind == SectionSave)
                m_written.remove(save.name.section(u'/', 0, 0));
        }
        text = document.text();
    }
    m_unwritten.append(m_waiting);
    m_waiting.clear();
    if (!locked) {
        return lock.error() == QLockFile::LockFailedError
            ? QStringLiteral("another program kept it locked")
            : writeFailureReason(m_fileName);
    }

    // Written whole beside the file, synced, then renamed over it.
    QSaveFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return writeFailureReason(m_fileName);
    m_stamp = FileStamp::of(m_fileName);
    m_unwritten.clear();
    return QString();
}

void SettingsWriter::writeSection(IniDocument &document, const Save &save)
{
    const QString prefix = save.name + u'/';
    for (const QString &key : save.removed) {
        if (!key.isEmpty()) // an empty key would remove the whole group
            document.remove(prefix + key);
    }
    for (auto it = save.values.cbegin(); it != save.values.cend(); ++it)
        document.setValue(prefix + it.key(), it.value());
}

AppState::Arrays SettingsWriter::arraysToWrite(const IniDocument &document, const Save &save) const
{
    AppState::Arrays arrays = save.source();
    if (save.merge) {
        AppState::Arrays stored;
        for (const QString &name : save.names) {
            const auto written = m_written.constFind(name);
            if (written != m_written.cend()) {
                stored.insert(name, *written);
            } else {
                // Reading may make entries of the document, as a load may.
                const QMutexLocker locker(&m_document.mutex);
                stored.insert(name, AppState::readArray(document, name));
            }
        }
        arrays = save.merge(stored, arrays);
    }
    return arrays;
}

void SettingsWriter::writeArrays(IniDocument &document, const AppState::Arrays &arrays)
{
    // Nothing of an array as written before stays: no item beyond the new
    // size (a removed book's path among them), no key an item has lost.
    for (auto it = arrays.cbegin(); it != arrays.cend(); ++it)
        document.setArray(it.key(), it.value());
}
