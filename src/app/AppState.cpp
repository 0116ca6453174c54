#include "AppState.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QTimer>

#include <algorithm>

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

} // namespace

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

    SettingsWriter(QString fileName, int delayMs, QString lastError, AppState *store)
        : m_fileName(std::move(fileName)), m_delayMs(delayMs), m_store(store),
          m_lastError(std::move(lastError))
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
        // A settings object of its own, made now: it reads again what another
        // instance wrote since, and its status is this write's alone.
        QSettings settings(m_fileName, QSettings::IniFormat);
        for (const Save &save : std::as_const(m_waiting)) {
            if (save.kind == SectionSave)
                writeSection(settings, save);
            else
                writeArrays(settings, save);
        }
        m_waiting.clear();
        settings.sync();
        m_lastError
            = settings.status() == QSettings::NoError ? QString() : writeFailureReason(m_fileName);
        const Outcome outcome {true, m_sequence, m_lastError};
        if (report) {
            QMetaObject::invokeMethod(
                m_store,
                [store = m_store, outcome] { store->onWritten(outcome.sequence, outcome.error); },
                Qt::QueuedConnection);
        }
        return outcome;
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

    static void writeSection(QSettings &settings, const Save &save)
    {
        settings.beginGroup(save.name);
        for (const QString &key : save.removed) {
            if (!key.isEmpty()) // an empty key would remove the whole group
                settings.remove(key);
        }
        for (auto it = save.values.cbegin(); it != save.values.cend(); ++it)
            settings.setValue(it.key(), it.value());
        settings.endGroup();
    }

    static void writeArrays(QSettings &settings, const Save &save)
    {
        AppState::Arrays arrays = save.source();
        if (save.merge) {
            AppState::Arrays stored;
            for (const QString &name : save.names)
                stored.insert(name, AppState::readArray(settings, name));
            arrays = save.merge(stored, arrays);
        }
        for (auto it = arrays.cbegin(); it != arrays.cend(); ++it)
            writeArray(settings, it.key(), it.value());
    }

    static void writeArray(
        QSettings &settings, const QString &name, const QList<QVariantMap> &items)
    {
        // Nothing of the array as written before stays: no item beyond the new
        // size (a removed book's path among them), no key an item has lost.
        settings.remove(name);
        settings.beginWriteArray(name, int(items.size()));
        for (int i = 0; i < items.size(); ++i) {
            settings.setArrayIndex(i);
            const QVariantMap &item = items.at(i);
            for (auto it = item.cbegin(); it != item.cend(); ++it)
                settings.setValue(it.key(), it.value());
        }
        settings.endArray();
    }

    const QString m_fileName;
    const int m_delayMs;
    AppState *const m_store;
    QList<Save> m_waiting;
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
    if (!applyVersionRule())
        return;
    m_writer = new SettingsWriter(m_settings.fileName(), writeDelayMs, m_writeError, this);
    m_writer->moveToThread(&m_thread);
    m_thread.setObjectName(QStringLiteral("settings writer"));
    m_thread.start();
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
    QVariantMap values;
    m_settings.beginGroup(group);
    const QStringList keys = m_settings.allKeys();
    for (const QString &key : keys)
        values.insert(key, m_settings.value(key));
    m_settings.endGroup();
    return values;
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

QList<QVariantMap> AppState::loadArray(const QString &name) const
{
    const auto unwritten = m_unwrittenArrays.constFind(name);
    if (unwritten != m_unwrittenArrays.cend())
        return unwritten->source().value(name);
    if (!savesToFile())
        return QList<QVariantMap>();
    int recorded = 0;
    const QList<QVariantMap> items = readArray(m_settings, name, &recorded);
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
