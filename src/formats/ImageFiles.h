#pragma once

// The image file extensions that count as pages of a comic or an image
// folder, and that the open dialog offers: lower case, without dot.

#include <QSet>
#include <QString>

// "jpg", "jpeg", "png", "gif", "webp"; built once, then only read.
const QSet<QString> &imageFileExtensions();
