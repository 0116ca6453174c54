#pragma once

// A settings file in the INI format of QSettings, held in memory section by
// section (IniSection), so that a write costs what changed plus one copy of
// the rest: QSettings escapes and sorts every key of the file again at each
// sync, which for a long history took far longer than the write itself.
//
// Keys are paths as QSettings names them ("history/1/filePath"); a path's
// first part is its INI section, a path without one is in [General]. Keys,
// values and sections are escaped, ordered and read the way QSettings writes
// and reads them (IniText, IniParse), so either can read what the other
// wrote; a section read from a file and not changed since is written back
// with its lines in the file's order.
//
// Threading: not thread-safe; one owner at a time (SettingsDocument: the
// settings writer's thread and the loads of the GUI thread, under its
// mutex). Readers are not const: the first read of a key sorts its section's
// keys, and later reads use them.

#include "IniArray.h"
#include "IniSection.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

class IniDocument
{
public:
    // Replaces everything by what `text` holds.
    void parse(QByteArrayView text);
    // The whole file.
    QByteArray text();
    // The same in pieces, to be written one after the other: the lines of
    // sections are shared, not copied into one text.
    QList<QByteArray> pieces();

    QVariant value(const QString &path);
    void setValue(const QString &path, const QVariant &value);
    // Removes the key `path` and every key under it.
    void remove(const QString &path);

    // Replaces every key under `name` by the array `items`, as QSettings
    // writes one: items numbered from 1, and a key "size".
    void setArray(const QString &name, const QList<QVariantMap> &items);
    // The same for the top-level array `name` written by the caller: the
    // section's lines, as IniArray::lines makes them.
    void setArrayLines(const QString &name, QByteArray lines);
    // The items of the array `name` in order (IniArrayReader).
    IniArrayItems arrayItems(const QString &name);
    // The same, each item as the map of its keys. `recorded` gets the size
    // the array records, or the items' count.
    QList<QVariantMap> array(const QString &name, int *recorded = nullptr);
    // The lines of the top-level section `name` while they are as read or
    // set whole (IniSection::lines); null otherwise.
    const QByteArray *sectionLines(const QString &name) const;
    bool hasSection(const QString &name) const { return m_sections.contains(name); }

    // Every key under `group` with its value, as paths below the group.
    QVariantMap group(const QString &group);

    // Sections removed since the last call: a large one is let go of after
    // the write, not while it is made.
    void dropRemoved() { m_removed.clear(); }

private:
    // Calls `visit` with every key under `group`, as a path below the group,
    // in order.
    void forEachKey(const QString &group,
        const std::function<void(const QString &path, const IniEntry &entry)> &visit);
    // Removes every key under `path`, not the key itself.
    void removeUnder(const QString &path);
    static void split(const QString &path, QString &section, QString &key);

    // By name; "" for the keys of [General], which comes first.
    QMap<QString, IniSection> m_sections;
    QList<IniSection> m_removed;
};
