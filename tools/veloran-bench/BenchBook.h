#pragma once

// Opening a book the way the application does: an image file stands for its
// folder, the format table picks the reader, and the reader opens the path.

#include "FormatReader.h"

#include <QString>

#include <memory>

class FormatRegistry;

namespace BenchBook {

struct OpenedBook
{
    QString target; // the path actually opened
    QString format; // the format row: its extension, "folder", or empty when none matched
    std::unique_ptr<FormatReader> reader; // null when the open failed
    QString error; // why it failed
    double openMs = 0.0; // wall time of the reader's open
};

// The folder of an image file, else the path unchanged.
QString openTarget(const QString &path);

OpenedBook open(const FormatRegistry &registry, const QString &path);

// Wall time of a metadata-only open with a fresh reader; -1 when it fails,
// with the reader's error in error.
double timeMetadataOpen(const FormatRegistry &registry, const QString &target, QString *error);

// Pages as the reading model counts them: one per 1800 of chunk weight,
// rounded up; at least 1 for a book with chunks, 0 without.
qint64 textPageCount(const QList<ContentChunk> &chunks, qint64 *totalWeight);

} // namespace BenchBook
