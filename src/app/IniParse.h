#pragma once

// Reads the text of a settings file into its sections, the way QSettings
// reads its INI format: each key goes to the section its path names, a
// line a reader cannot reach is dropped, and a value whose quote or escape
// the end of the file left open is written anew, so that it does not run on
// into the lines written after it. A pure function: safe on any thread.

#include "IniSection.h"

#include <QByteArrayView>
#include <QMap>
#include <QString>

namespace IniParse {

// The sections by name; "" for the keys of [General].
QMap<QString, IniSection> sections(QByteArrayView text);

} // namespace IniParse
