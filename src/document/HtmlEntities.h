#pragma once

// Makes HTML text safe for an XML parser: known HTML named entities become
// numeric references, and every "&" that does not start a reference XML
// accepts is escaped. Thread-safe; text without "&" is returned as is.

#include <QString>

namespace HtmlEntities {

QString toXmlSafe(const QString &text);

} // namespace HtmlEntities
