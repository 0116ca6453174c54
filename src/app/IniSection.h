#pragma once

// One section of a settings file in memory. Read from a file, or written
// whole as an array, it is held as the text of its lines ("key=value\n",
// keys escaped and relative to the section, in the order they are written),
// which costs what the file does and no more, and written back as they are.
// Once a key is asked for or changed, its keys are sorted into entries
// instead, and written in that order, as QSettings writes them.
//
// Not thread-safe: the owner of the document guards it. Readers that make
// the entries are not const.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

#include <functional>

struct IniEntry
{
    // "key=value\n", the key escaped and relative to its section.
    QByteArray line;
    // The value as saved here; for one read from a file, decoded from the
    // line when asked for.
    QVariant saved;
    bool hasSaved = false;

    QVariant value() const;
    static IniEntry made(const QString &key, const QVariant &value);
};

class IniSection
{
public:
    // Adds a line read from a file after the others; `atCut`: the file's
    // last, without a line break, which may have been cut short.
    void appendRead(const QByteArray &line, bool atCut);
    // The same for the file's last line, whose value a quote or an escape
    // left open: `line` is written anew, and `value` is what the file's
    // line reads as (which the line written may not hold whole).
    void appendOpen(const QByteArray &line, const QVariant &value);
    // Replaces every key by `lines`, made whole elsewhere (an array).
    void setLines(QByteArray lines);

    bool isEmpty() const;
    // The lines as they will be written, while no key was asked for or
    // changed since they were read or set; null otherwise (see entries()).
    const QByteArray *lines() const { return m_linesCurrent ? &m_lines : nullptr; }
    // Whether the last line is the file's last, read without a line break.
    bool endsAtCut() const { return m_linesCurrent && m_endsAtCut; }
    // What the last line's value reads as, when it is not what its text
    // reads as (appendOpen); invalid otherwise.
    const QVariant *openValue() const { return m_endsOpen ? &m_openValue : nullptr; }

    // The keys in order, made from the lines when first asked for.
    const QMap<QString, IniEntry> &entries();
    QVariant value(const QString &key);
    void setValue(const QString &key, const QVariant &value);
    // Removes `key` itself, or with `under` every key below it instead.
    // Whether anything went.
    bool remove(const QString &key);
    bool removeUnder(const QString &key);

    // Appends the section as the file holds it, its "[name]" line first, as
    // pieces to be written one after the other (the lines are shared, not
    // copied); nothing without keys. The text made from entries is kept
    // until a key changes.
    void appendPieces(const QString &name, QList<QByteArray> &out);
    // Frees what reading the file left over.
    void squeeze() { m_lines.squeeze(); }

private:
    // The lines sorted into entries, which are what is written from now on.
    void makeEntries();
    void changed();

    QByteArray m_lines;
    bool m_linesCurrent = true;
    bool m_endsAtCut = false;
    bool m_endsOpen = false;
    QVariant m_openValue;
    QMap<QString, IniEntry> m_entries;
    // The entries' lines, while no key changed.
    QByteArray m_entriesText;
    bool m_entriesTextCurrent = false;
};
