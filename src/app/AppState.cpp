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
        return QStringLiteral("the folder %1 cannot be created").arg(QDir::toNativeSeparators(folder));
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
        QString name;
        QVariantMap values;
        QList<QVariantMap> items;
        AppState::ArrayMerge merge;
        quint64 sequence = 0;
    };

    SettingsWriter(QString fileName, int delayMs, QString lastError, AppState *store)
        : m_fileName(std::move(fileName)), m_delayMs(delayMs), m_store(store),
          m_lastError(std::move(lastError))
    { }

    void add(Save save)
    {
        // Only the last save of a group or array matters.
        m_waiting.removeIf([&save](const Save &waiting) {
            return waiting.kind == save.kind && waiting.name == save.name;
        });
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
                writeArray(settings, save);
        }
        m_waiting.clear();
        settings.sync();
        m_lastError = settings.status() == QSettings::NoError ? QString()
                                                              : writeFailureReason(m_fileName);
        const Outcome outcome {true, m_sequence, m_lastError};
        if (report) {
            QMetaObject::invokeMethod(
                m_store, [store = m_store, outcome] { store->onWritten(outcome.sequence, outcome.error); },
                Qt::QueuedConnection);
        }
        return outcome;
    }

private:
    static void writeSection(QSettings &settings, const Save &save)
    {
        settings.beginGroup(save.name);
        settings.remove(QString());
        for (auto it = save.values.cbegin(); it != save.values.cend(); ++it)
            settings.setValue(it.key(), it.value());
        settings.endGroup();
    }

    static void writeArray(QSettings &settings, const Save &save)
    {
        const QList<QVariantMap> items
            = save.merge ? save.merge(AppState::readArray(settings, save.name), save.items)
                         : save.items;
        settings.beginWriteArray(save.name, int(items.size()));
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

AppState::AppState(QSettings &settings, int writeDelayMs) : m_settings(settings)
{
    applyVersionRule();
    m_writer = new SettingsWriter(m_settings.fileName(), writeDelayMs, m_writeError, this);
    m_writer->moveToThread(&m_thread);
    m_thread.setObjectName(QStringLiteral("settings writer"));
    m_thread.start();
}

AppState::~AppState()
{
    flush();
    QMetaObject::invokeMethod(
        m_writer, [writer = m_writer] { delete writer; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void AppState::applyVersionRule()
{
    if (m_settings.value(kVersionKey, 0).toInt() == kVersion)
        return;
    // A file of another version is erased whole; keep a copy first so that a
    // user's history and reading positions can still be recovered.
    backUpSettingsFile();
    m_settings.clear();
    m_settings.setValue(kVersionKey, kVersion);
    m_settings.sync();
    setWriteError(m_settings.status() == QSettings::NoError
            ? QString()
            : writeFailureReason(m_settings.fileName()));
}

void AppState::backUpSettingsFile()
{
    const QString fileName = m_settings.fileName();
    if (fileName.isEmpty() || !QFile::exists(fileName))
        return; // first start: nothing to lose
    const QString backup = fileName + QStringLiteral(".bak");
    if (QFile::exists(backup) && !QFile::remove(backup)) {
        qWarning() << "Settings backup failed:" << backup;
        return;
    }
    if (!QFile::copy(fileName, backup)) {
        qWarning() << "Settings backup failed:" << backup;
        return;
    }
    qInfo() << "Settings backed up to:" << backup;
}

QString AppState::fileName() const
{
    return m_settings.fileName();
}

QVariantMap AppState::loadSection(const QString &group) const
{
    const auto unwritten = m_unwrittenSections.constFind(group);
    if (unwritten != m_unwrittenSections.cend())
        return unwritten->values;
    QVariantMap values;
    m_settings.beginGroup(group);
    const QStringList keys = m_settings.childKeys();
    for (const QString &key : keys)
        values.insert(key, m_settings.value(key));
    m_settings.endGroup();
    return values;
}

void AppState::saveSection(const QString &group, const QVariantMap &values)
{
    enqueue(SectionSave, group, values, {}, {});
}

QList<QVariantMap> AppState::readArray(QSettings &settings, const QString &name, int *recorded)
{
    QList<QVariantMap> items;
    const int size = settings.beginReadArray(name);
    // The recorded size is not trusted: a damaged or edited file may claim
    // billions of items.
    const int bound = std::min(size, kMaxArrayItems);
    for (int i = 0; i < bound; ++i) {
        settings.setArrayIndex(i);
        const QStringList keys = settings.childKeys();
        if (keys.isEmpty())
            break;
        QVariantMap item;
        for (const QString &key : keys)
            item.insert(key, settings.value(key));
        items.append(item);
    }
    settings.endArray();
    if (recorded)
        *recorded = size;
    return items;
}

QList<QVariantMap> AppState::loadArray(const QString &name) const
{
    const auto unwritten = m_unwrittenArrays.constFind(name);
    if (unwritten != m_unwrittenArrays.cend())
        return unwritten->items;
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
    enqueue(ArraySave, name, {}, items, merge);
}

void AppState::enqueue(int kind, const QString &name, const QVariantMap &values,
    const QList<QVariantMap> &items, const ArrayMerge &merge)
{
    SettingsWriter::Save save {kind, name, values, items, merge, ++m_sequence};
    if (kind == SectionSave)
        m_unwrittenSections.insert(name, {save.sequence, values, {}});
    else
        m_unwrittenArrays.insert(name, {save.sequence, {}, items});
    QMetaObject::invokeMethod(
        m_writer, [writer = m_writer, save = std::move(save)] { writer->add(save); },
        Qt::QueuedConnection);
}

bool AppState::flush()
{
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
