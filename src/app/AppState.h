#pragma once

// The settings store: a thin layer over the application's one QSettings
// object. It applies the schema version rule once, at construction, and
// offers group and array load/save for the state objects built on it.

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class QSettings;

class AppState
{
public:
    // The settings version this build reads and writes.
    static constexpr int kVersion = 4;

    // Keeps a reference to `settings` (not owned). A file whose "version" is not
    // kVersion is first copied to "<file>.bak", then erased and stamped with
    // kVersion.
    explicit AppState(QSettings &settings);

    AppState(const AppState &) = delete;
    AppState &operator=(const AppState &) = delete;

    // Every key directly inside `group` (not those of subgroups) with its value;
    // an empty map when the group is absent.
    QVariantMap loadSection(const QString &group) const;
    // Replaces the whole content of `group`, subgroups included; an empty map
    // leaves the group absent.
    void saveSection(const QString &group, const QVariantMap &values);

    // The items of the array `name` up to its recorded size, in order.
    QList<QVariantMap> loadArray(const QString &name) const;
    // Writes the items and records their count as the array's size; items
    // beyond it from an earlier, longer array stay in the file unread.
    void saveArray(const QString &name, const QList<QMap<QString, QVariant>> &items);

private:
    void applyVersionRule();
    void backUpSettingsFile();
    // Writes pending changes and logs when the file could not be written, so
    // a read-only or full disk does not lose state silently.
    void syncAndReport();

    QSettings &m_settings;
    bool m_writeFailed = false;
};
