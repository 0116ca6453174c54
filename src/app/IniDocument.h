#pragma once

// A settings file in the INI format of QSettings, held in memory as the text
// of each key's line, so that a write costs what changed plus one copy of the
// rest: QSettings escapes and sorts every key of the file again at each sync,
// which for a long history took far longer than the write itself.
//
// Keys are paths as QSettings names them ("history/1/filePath"); a path's
// first part is its INI section, a path without one is in [General]. Keys,
// values and sections are escaped, ordered and read the way QSettings writes
// and reads them (IniText), so either can read what the other wrote; a
// section read from a file and not changed since is written back with its
// lines in the file's order. Whatever line the file held, what is written
// reads back through QSettings as the file did: a value whose quote or
// escape the end of the file left open is written anew, so that it does not
// run on into the lines written after it.

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>

class IniDocument
{
public:
    // Replaces everything by what `text` holds.
    void parse(QByteArrayView text);
    // The whole file; sections that did not change since the last call are
    // copied from then.
    QByteArray text();

    QVariant value(const QString &path) const;
    void setValue(const QString &path, const QVariant &value);
    // Removes the key `path` and every key under it.
    void remove(const QString &path);
    // Replaces every key under `name` by the array `items`, as QSettings
    // writes one: items numbered from 1, and a key "size".
    void setArray(const QString &name, const QList<QVariantMap> &items);
    // The items of the array `name` in order, as QSettings numbers them: every
    // item present up to its recorded size, missing ones skipped; every item
    // present when no size is recorded (a file cut short before it, or in
    // it). `recorded` gets the size the array records, or the items' count.
    QList<QVariantMap> array(const QString &name, int *recorded = nullptr) const;
    // Every key under `group` with its value, as paths below the group.
    QVariantMap group(const QString &group) const;
    // Sections removed since the last call: a large one is let go of after
    // the write, not while it is made.
    void dropRemoved() { m_removed.clear(); }

private:
    struct Entry
    {
        // "key=value\n", the key escaped and relative to its section.
        QByteArray line;
        // The value as saved here; invalid for one read from a file, which
        // is decoded from the line when asked for.
        QVariant saved;
        bool hasSaved = false;
        // Read from a last line without a line break, which may have been
        // cut short: an array's size there is not believed.
        bool atCut = false;

        QVariant value() const;
    };
    struct Section
    {
        QMap<QString, Entry> entries; // by path within the section
        QByteArray text; // as last written, while not dirty
        bool dirty = true;
        // Entries made only once a key is asked for: of a section read from
        // a file, from its lines, in the file's order (a later line of a key
        // wins), which are also written back as they are; of one made whole
        // by setArray, from its text, and its items are at hand.
        bool entriesPending = false;
        QList<std::pair<QString, Entry>> lines;
        QList<QVariantMap> array;
    };

    // The items of the top-level array `name` as setArray last gave them,
    // while nothing else changed it; null otherwise.
    const QList<QVariantMap> *arrayItems(const QString &name) const;

    // Calls `visit` with every key under `group`, as a path below the group,
    // in order.
    void forEachKey(const QString &group,
        const std::function<void(const QString &path, const Entry &entry)> &visit) const;

    // Removes every key under `path`, not the key itself.
    void removeUnder(const QString &path);
    static void split(const QString &path, QString &section, QString &key);
    static Entry entry(const QString &key, const QVariant &value);
    // The section with its entries made.
    static const Section &ready(const Section &section);
    static Section &ready(Section &section);

    // By name; "" for the keys of [General], which comes first. Entries are
    // made on demand, by const readers too.
    mutable QMap<QString, Section> m_sections;
    QList<Section> m_removed;
};
