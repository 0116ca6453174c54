#include "HtmlEntities.h"

namespace HtmlEntities {

QString toXmlSafe(const QString &text) { return text; }

} // namespace HtmlEntities
