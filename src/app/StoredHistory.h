#pragma once

// The history as the settings file held it when this instance last read or
// wrote it: while the settings document still holds those very lines, a
// write takes the rows from here instead of reading 300 000 of them again.
//
// Threading: read() and wrote() run only while the settings document's lock
// is held (AppState::readArrays on the GUI thread, the writer's steps on its
// thread), which guards this object too.

#include "HistoryMerge.h"

#include <QByteArray>
#include <QString>

class IniDocument;

class StoredHistory
{
public:
    // The history's arrays as `document` holds them.
    HistoryMerge::Stored read(IniDocument &document);
    // `document` has just been given `merged`, whose lines are `rowLines`
    // and `removalLines`. Gives what it held before, for the caller to let
    // go of when it suits.
    HistoryMerge::Stored wrote(IniDocument &document, const HistoryMerge::Merged &merged);

private:
    // What the document held of one array when last seen here.
    struct Seen
    {
        QByteArray lines; // shared with the document's, not a copy
        bool absent = true;

        static Seen of(const IniDocument &document, const QString &name);
        bool stillIn(const IniDocument &document, const QString &name) const;
    };

    bool m_known = false;
    Seen m_rows;
    Seen m_removals;
    HistoryMerge::Stored m_stored;
};
