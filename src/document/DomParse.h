#pragma once

// Parsing a book's markup into a DOM so that a stop request cuts it short.
// QDomDocument::setContent runs to the end of the markup in one call, and
// the largest markup XmlLimits admits takes seconds, too long for a quit to
// wait on.

#include "StopFlag.h"
#include "XmlLimits.h"

#include <QDomDocument>
#include <QString>

namespace DomParse {

// Parses text into document as QDomDocument::setContent(text) does, the
// encoding named in an XML declaration ignored as the text is decoded
// already, but keeping the text nodes of white space only inside the
// document element that Qt drops (as CDATA sections, which read as text).
// Asks stop every few kilobytes of markup. The parse reads no further than
// the limits allow, whatever was checked before: markup past them does not
// parse. False when the markup does not parse or the parse was stopped, the
// document then empty.
bool setContent(QDomDocument &document, const QString &text, const StopFlag &stop,
    const XmlLimits::Limits &limits = {});

// The same, for the walk and the readers, within the default limits, but
// leaving out of the tree the attributes nothing reads and the comments
// with no text beside them (MarkupTrim): in markup of many small elements
// most of the parse's work. What the walk makes of the tree is the same.
bool setReadContent(QDomDocument &document, const QString &text, const StopFlag &stop);

} // namespace DomParse
