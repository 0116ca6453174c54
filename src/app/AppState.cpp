#include "AppState.h"

#include <QDebug>
#include <QFile>
#include <QSettings>

namespace {

const QString kVersionKey = QStringLiteral("version");

} // namespace

AppState::AppState(QSettings &settings) : m_settings(settings)
{
    applyVersionRule();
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
    syncAndReport();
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

QVariantMap AppState::loadSection(const QString &group) const
{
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
    m_settings.beginGroup(group);
    m_settings.remove(QString());
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        m_settings.setValue(it.key(), it.value());
    m_settings.endGroup();
    syncAndReport();
}

QList<QVariantMap> AppState::loadArray(const QString &name) const
{
    QList<QVariantMap> items;
    const int size = m_settings.beginReadArray(name);
    items.reserve(qMax(size, 0));
    for (int i = 0; i < size; ++i) {
        m_settings.setArrayIndex(i);
        QVariantMap item;
        const QStringList keys = m_settings.childKeys();
        for (const QString &key : keys)
            item.insert(key, m_settings.value(key));
        items.append(item);
    }
    m_settings.endArray();
    return items;
}

void AppState::saveArray(const QString &name, const QList<QMap<QString, QVariant>> &items)
{
    m_settings.beginWriteArray(name, int(items.size()));
    for (int i = 0; i < items.size(); ++i) {
        m_settings.setArrayIndex(i);
        const QVariantMap &item = items.at(i);
        for (auto it = item.cbegin(); it != item.cend(); ++it)
            m_settings.setValue(it.key(), it.value());
    }
    m_settings.endArray();
    syncAndReport();
}

void AppState::syncAndReport()
{
    m_settings.sync();
    const bool failed = m_settings.status() == QSettings::AccessError;
    // One line per failure spell: positions are saved on every scroll report.
    if (failed && !m_writeFailed)
        qWarning() << "Settings could not be written:" << m_settings.fileName();
    m_writeFailed = failed;
}
