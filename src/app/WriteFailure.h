#pragma once

// Why a file cannot be written, told in words the user can act on.

#include <QString>

// Why `path` cannot be written, found the way QSettings writes it: the
// folder made if missing, a new file beside the old one, then the rename.
QString writeFailureReason(const QString &path);
