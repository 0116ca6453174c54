#include "AppState.h"

#include "IniDocument.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QSaveFile>
#include <QSettings>
#include <QTimer>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

const QString kVersionKey = QStringLiteral("version");

enum Kind { SectionSave, ArraySave };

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

// Which file is at a path: a write by any instance replaces it by a new one.
struct FileStamp
{
    bool exists = false;
    qint64 size = 0;
    qint64 modified = 0;
    quint64 node = 0;

    static FileStamp of(const QString &path)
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

    bool operator==(const FileStamp &other) const = default;
};

} // namespace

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

// Lives on the store's thread. Saves wait here until the write delay has
// passed since the first of them; then one write takes them all.
class SettingsWriter : public QObject
{
public:
    struct Save
    {
        int kind = SectionSave;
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
        SettingsDocument &document, FileStamp stamp)
        : m_fileName(std::move(fileName)), m_delayMs(delayMs), m_store(store), m_document(document),
          m_stamp(stamp), m_lastError(std::move(lastError))
    { }

    void add(Save save)
    {
        // A later save of arrays replaces the waiting one; a later change of a
        // group adds to it.
        const auto waiting
            = std::find_if(m_waiting.begin(), m_waiting.end(), [&save](const Save &other) {
                  return other.kind == save.kind && other.name == save.name;
              });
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

    struct Outcome
    {
        bool wrote = false;
        quint64 sequence = 0; // the last save the write took
        QString error; // empty: the file holds it
    };

    // Writes what waits, or tries again after a failed write; with `report`,
    // the store hears of it through its event loop.
    Outcome write(bool report)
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

    // Makes the file's text once while nothing waits: the first write, often
    // a removal's, then makes only what changed.
    void prepare()
    {
        const QMutexLocker locker(&m_document.mutex);
        m_document.document.text();
    }

    // The array `name` as a load read it from the document of `generation`:
    // what a merge would read, as long as the document is still that one.
    void takeRead(const QString &name, const QList<QVariantMap> &items, quint64 generation)
    {
        if (generation == m_document.generation && !m_written.contains(name))
            m_written.insert(name, items);
    }

private:
    // Two changes of one group as one, the later winning key by key.
    static Save folded(Save earlier, const Save &later)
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

    QString writeFile()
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
            if (reread.value(kVersionKey).toInt() != AppState::kVersion)
                reread.setValue(kVersionKey, AppState::kVersion);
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

    static void writeSection(IniDocument &document, const Save &save)
    {
        const QString prefix = save.name + u'/';
        for (const QString &key : save.removed) {
            if (!key.isEmpty()) // an empty key would remove the whole group
                document.remove(prefix + key);
        }
        for (auto it = save.values.cbegin(); it != save.values.cend(); ++it)
            document.setValue(prefix + it.key(), it.value());
    }

    AppState::Arrays arraysToWrite(const IniDocument &document, const Save &save) const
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

    static void writeArrays(IniDocument &document, const AppState::Arrays &arrays)
    {
        // Nothing of an array as written before stays: no item beyond the new
        // size (a removed book's path among them), no key an item has lost.
        for (auto it = arrays.cbegin(); it != arrays.cend(); ++it)
            document.setArray(it.key(), it.value());
    }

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

namespace {

void post(SettingsWriter *writer, SettingsWriter::Save save)
{
    QMetaObject::invokeMethod(
        writer, [writer, save = std::move(save)] { writer->add(save); }, Qt::QueuedConnection);
}

// Whether the file would hold the same text for both: what was read back
// from the file is text, what is saved has its own type.
bool sameStoredValue(const QVariant &a, const QVariant &b)
{
    if (a == b)
        return true;
    const auto plain = [](const QVariant &value) {
        switch (value.typeId()) {
        case QMetaType::QString:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Bool:
            return true;
        default:
            return false;
        }
    };
    return plain(a) && plain(b) && a.toString() == b.toString();
}

} // namespace

AppState::AppState(QSettings &settings, int writeDelayMs) : m_settings(settings)
{
    const bool erases = m_settings.value(kVersionKey, 0).toInt() != kVersion;
    if (!applyVersionRule())
        return;
    // Read once here; from now on this instance knows the file through its
    // own writes, and through the writer when another instance wrote. An
    // erased file holds only the version, even if that write failed.
    m_document = std::make_unique<SettingsDocument>();
    const FileStamp stamp = FileStamp::of(m_settings.fileName());
    QFile file(m_settings.fileName());
    if (!erases && file.open(QIODevice::ReadOnly))
        m_document->document.parse(file.readAll());
    if (m_document->document.value(kVersionKey).toInt() != kVersion)
        m_document->document.setValue(kVersionKey, kVersion);
    m_writer = new SettingsWriter(
        m_settings.fileName(), writeDelayMs, m_writeError, this, *m_document, stamp);
    m_writer->moveToThread(&m_thread);
    m_thread.setObjectName(QStringLiteral("settings writer"));
    m_thread.start();
    QMetaObject::invokeMethod(
        m_writer, [writer = m_writer] { writer->prepare(); }, Qt::QueuedConnection);
}

AppState::~AppState()
{
    if (!m_writer)
        return;
    flush();
    QMetaObject::invokeMethod(
        m_writer, [writer = m_writer] { delete writer; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

bool AppState::applyVersionRule()
{
    if (m_settings.value(kVersionKey, 0).toInt() == kVersion)
        return true;
    // A file of another version is erased whole, but only once a copy is
    // safe on disk: a user's history and reading positions can be recovered.
    const QString failure = backUpSettingsFile();
    if (!failure.isEmpty()) {
        const QString backup = m_settings.fileName() + QStringLiteral(".bak");
        m_writeError = QStringLiteral("its settings of another version could not be copied to "
                                      "\"%1\": %2")
                           .arg(backup, failure);
        qWarning("Settings in \"%s\" left as they are, nothing saved this run: %s",
            qUtf8Printable(m_settings.fileName()), qUtf8Printable(m_writeError));
        return false;
    }
    m_settings.clear();
    m_settings.setValue(kVersionKey, kVersion);
    m_settings.sync();
    setWriteError(m_settings.status() == QSettings::NoError
            ? QString()
            : writeFailureReason(m_settings.fileName()));
    return true;
}

QString AppState::backUpSettingsFile()
{
    const QString fileName = m_settings.fileName();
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
    if (written.readAll() != bytes)
        return QStringLiteral("the copy does not hold what the file holds");
    qInfo() << "Settings backed up to:" << backup;
    return QString();
}

QString AppState::fileName() const
{
    return m_settings.fileName();
}

QVariantMap AppState::readGroup(const QString &group) const
{
    const QMutexLocker locker(&m_document->mutex);
    return m_document->document.group(group);
}

QVariantMap AppState::loadSection(const QString &group) const
{
    const auto unwritten = m_unwrittenSections.constFind(group);
    if (unwritten != m_unwrittenSections.cend())
        return unwritten->values;
    if (!savesToFile())
        return QVariantMap(); // the file is of another version
    const QVariantMap known = readGroup(group);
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
        m_unwrittenSections.insert(group, {0, values, {}});
        return;
    }
    const auto known = m_knownSections.constFind(group);
    const QVariantMap before = known != m_knownSections.cend() ? *known : readGroup(group);
    SettingsWriter::Save save;
    save.kind = SectionSave;
    save.name = group;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const auto was = before.constFind(it.key());
        if (was == before.cend() || !sameStoredValue(*was, it.value()))
            save.values.insert(it.key(), it.value());
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!values.contains(it.key()))
            save.removed.append(it.key());
    }
    m_knownSections.insert(group, values);
    if (save.values.isEmpty() && save.removed.isEmpty())
        return;
    if (keys == GroupKeys::Together)
        save.values = values;
    save.sequence = ++m_sequence;
    m_unwrittenSections.insert(group, {save.sequence, values, {}});
    post(m_writer, std::move(save));
}

QList<QVariantMap> AppState::readArray(QSettings &settings, const QString &name, int *recorded)
{
    const int size = settings.beginReadArray(name);
    settings.endArray();
    // The recorded size is not trusted: a damaged or edited file may claim
    // billions of items. An item missing on the way is skipped, not taken
    // for the end, so the items after it are not lost at the next save.
    const int bound = std::min(size, kMaxArrayItems);
    QList<int> numbers;
    settings.beginGroup(name);
    const QStringList groups = settings.childGroups();
    for (const QString &group : groups) {
        bool isNumber = false;
        const int number = group.toInt(&isNumber);
        // As QSettings numbers items: from 1, in plain decimal.
        if (isNumber && number >= 1 && number <= bound && group == QString::number(number))
            numbers.append(number);
    }
    std::sort(numbers.begin(), numbers.end());
    QList<QVariantMap> items;
    items.reserve(numbers.size());
    for (const int number : std::as_const(numbers)) {
        settings.beginGroup(QString::number(number));
        QVariantMap item;
        const QStringList keys = settings.childKeys();
        for (const QString &key : keys)
            item.insert(key, settings.value(key));
        settings.endGroup();
        if (!item.isEmpty())
            items.append(item);
    }
    settings.endGroup();
    if (recorded)
        *recorded = size;
    return items;
}

QList<QVariantMap> AppState::readArray(
    const IniDocument &document, const QString &name, int *recorded)
{
    if (const QList<QVariantMap> *written = document.arrayItems(name)) {
        // As written, without reading it back; empty items are not in the file.
        QList<QVariantMap> items;
        items.reserve(std::min<qsizetype>(written->size(), kMaxArrayItems));
        for (qsizetype i = 0; i < written->size() && i < kMaxArrayItems; ++i) {
            if (!written->at(i).isEmpty())
                items.append(written->at(i));
        }
        if (recorded)
            *recorded = int(written->size());
        return items;
    }
    // As from a settings object: the recorded size bounds the items, and an
    // item missing on the way is skipped.
    const int size = document.value(name + QStringLiteral("/size")).toInt();
    const int bound = std::min(size, kMaxArrayItems);
    QMap<int, QVariantMap> numbered;
    document.forEachKey(name, [&](const QString &path, const QVariant &value) {
        const qsizetype slash = path.indexOf(u'/');
        if (slash <= 0 || path.indexOf(u'/', slash + 1) >= 0)
            return; // not a key of an item
        const QStringView group = QStringView(path).first(slash);
        // As QSettings numbers items: from 1, in plain decimal.
        const bool plain = group.front() != u'0'
            && std::all_of(group.begin(), group.end(), [](QChar ch) { return ch.isDigit(); });
        bool isNumber = false;
        const int number = plain ? group.toInt(&isNumber) : 0;
        if (isNumber && number >= 1 && number <= bound)
            numbered[number].insert(path.sliced(slash + 1), value);
    });
    QList<QVariantMap> items;
    items.reserve(numbered.size());
    for (const QVariantMap &item : std::as_const(numbered))
        items.append(item);
    if (recorded)
        *recorded = size;
    return items;
}

QList<QVariantMap> AppState::loadArray(const QString &name) const
{
    const auto unwritten = m_unwrittenArrays.constFind(name);
    if (unwritten != m_unwrittenArrays.cend())
        return unwritten->source().value(name);
    if (!savesToFile())
        return QList<QVariantMap>();
    int recorded = 0;
    QList<QVariantMap> items;
    quint64 generation = 0;
    {
        const QMutexLocker locker(&m_document->mutex);
        items = readArray(m_document->document, name, &recorded);
        generation = m_document->generation;
    }
    // The first write of a long history need not read it again.
    QMetaObject::invokeMethod(
        m_writer,
        [writer = m_writer, name, items, generation] { writer->takeRead(name, items, generation); },
        Qt::QueuedConnection);
    if (items.size() < recorded) {
        qWarning().noquote() << QStringLiteral("Settings array \"%1\" records %2 items; %3 read")
                                    .arg(name)
                                    .arg(recorded)
                                    .arg(items.size());
    }
    return items;
}

void AppState::saveArray(
    const QString &name, const QList<QMap<QString, QVariant>> &items, const ArrayMerge &merge)
{
    ArraysMerge merged;
    if (merge) {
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
    if (!savesToFile()) {
        for (const QString &name : names)
            m_unwrittenArrays.insert(name, {0, {}, source});
        return;
    }
    SettingsWriter::Save save;
    save.kind = ArraySave;
    save.name = names.join(u'\n');
    save.names = names;
    save.source = source;
    save.merge = merge;
    save.sequence = ++m_sequence;
    for (const QString &name : names)
        m_unwrittenArrays.insert(name, {save.sequence, {}, source});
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

bool AppState::flush()
{
    if (!m_writer)
        return false;
    SettingsWriter::Outcome outcome;
    QMetaObject::invokeMethod(
        m_writer, [writer = m_writer, &outcome] { outcome = writer->write(false); },
        Qt::BlockingQueuedConnection);
    if (outcome.wrote)
        onWritten(outcome.sequence, outcome.error);
    return m_writeError.isEmpty();
}

void AppState::onWritten(quint64 sequence, const QString &error)
{
    // The settings object holds these saves now, written or not.
    const auto taken = [sequence](const std::pair<const QString &, Unwritten &> &entry) {
        return entry.second.sequence <= sequence;
    };
    m_unwrittenSections.removeIf(taken);
    m_unwrittenArrays.removeIf(taken);
    setWriteError(error);
    emit writeFinished(error.isEmpty());
}

void AppState::setWriteError(const QString &error)
{
    if (error == m_writeError)
        return;
    if (!error.isEmpty())
        qWarning().noquote() << QStringLiteral("Settings could not be written to \"%1\": %2")
                                    .arg(m_settings.fileName(), error);
    m_writeError = error;
    emit writeErrorChanged();
}
