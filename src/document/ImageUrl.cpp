#include "ImageUrl.h"

namespace ImageUrl {

QString querySuffix(const QString &) { return {}; }
QString build(const QString &, const QString &, const QString &) { return {}; }
QString resolve(const QString &, const QString &, const QString &, const QString &) { return {}; }
Parsed parseProviderId(const QString &) { return {}; }

} // namespace ImageUrl
