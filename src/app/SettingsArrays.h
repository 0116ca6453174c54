#pragma once

// Settings arrays as a save hands them to the settings writer: what it
// writes, made and merged with the same arrays as the file holds them when
// the write is made.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class IniDocument;

// Arrays by name, saved and merged together in one write.
using SettingsArrays = QMap<QString, QList<QVariantMap>>;
// What a save of several arrays writes, from the same arrays as stored in
// the file at the moment of writing; an array missing from the result is
// left as it is. Runs on the writer's thread.
using SettingsArraysMerge
    = std::function<SettingsArrays(const SettingsArrays &stored, const SettingsArrays &saved)>;
// Makes the arrays a save holds, when they are needed: on the writer's
// thread for the write, on the caller's for a load before it. Called on both
// at once, so it reads only what it captured.
using SettingsArraysSource = std::function<SettingsArrays()>;

// A save of arrays, as the writer carries it out: it reads what the file
// holds, makes what is written and puts it in the file. A save is made on
// the GUI thread and not changed there after it is handed over; the writer
// calls the three steps in order on its own thread, again for each try
// after a failed write, while the GUI thread may call items() for a load.
class SettingsArraysSave
{
public:
    virtual ~SettingsArraysSave() = default;

    // The arrays it writes.
    virtual QStringList names() const = 0;
    // The array `name` as saved, before any merge, for a load before the
    // write. Reads only what the save was made with.
    virtual QList<QVariantMap> items(const QString &name) const = 0;

    // Reads what it needs of the file as it is now, under its lock.
    virtual void readStored(IniDocument &document) = 0;
    // Makes what is written, without the lock: loads go on meanwhile.
    virtual void make() = 0;
    // Puts it in the document, under its lock.
    virtual void write(IniDocument &document) = 0;
};

// Arrays of maps, made by a source and merged by a function.
class SettingsMapArrays : public SettingsArraysSave
{
public:
    SettingsMapArrays(QStringList names, SettingsArraysSource source, SettingsArraysMerge merge);

    QStringList names() const override { return m_names; }
    QList<QVariantMap> items(const QString &name) const override;
    void readStored(IniDocument &document) override;
    void make() override;
    void write(IniDocument &document) override;

private:
    const QStringList m_names;
    const SettingsArraysSource m_source;
    const SettingsArraysMerge m_merge;
    SettingsArrays m_stored;
    SettingsArrays m_made;
};
