#pragma once

// A JPEG's scans, bounded before libjpeg decodes them. libjpeg goes over
// every block of the picture for each scan, however few bytes the scan
// holds: a 10 kB file of a thousand empty scans over 16 million pixels
// decodes for two seconds, a megabyte of them for minutes, and nothing can
// stop a decode once started. Ordinary pictures have one scan, or ten or so
// when progressive.

#include <QByteArray>

namespace JpegScans {

// Pixels times scans: what a picture's decode may cost.
constexpr qint64 kMaxScanWork = qint64(1) << 31;

// The most scans decoded of a picture of `pixels`: at least one.
qint64 mostScans(qint64 pixels);

// The JPEG's scans, counted up to one past `most`.
qint64 scansOf(const QByteArray &bytes, qint64 most);

// Where the first scan past mostScans(pixels) starts in the JPEG `bytes`;
// -1 when there is none. Scans are walked as libjpeg reads them: segments
// by their lengths, a scan's coded data up to the first marker that is no
// restart.
qsizetype cutAt(const QByteArray &bytes, qint64 pixels);

// `bytes` without the scans past the bound, an end marker after those
// kept: a progressive picture decodes from its first scans, as it shows
// part-loaded. `bytes` themselves when within the bound.
QByteArray withinBound(const QByteArray &bytes, qint64 pixels);

} // namespace JpegScans
