#pragma once

// Loose markup text, HTML or bare, repaired into XML that may parse: bare
// text wrapped in a paragraph and a body, HTML entities made XML-safe.

#include "StopFlag.h"

#include <QDomDocument>
#include <QString>

namespace MarkupRepair {

// The html repaired and parsed for the walk (DomParse::setReadContent). A
// document without a document element means the markup did not parse (or
// went past what XmlLimits allows, or stop asked to give up).
QDomDocument parse(const QString &html, const StopFlag &stop = {});

} // namespace MarkupRepair
