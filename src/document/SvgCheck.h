#pragma once

// Bounds an SVG before Qt's SVG renderer reads it. Qt parses an SVG whole
// with its XML reader, whose cost grows with the square of one element's
// attributes, and draws every element, every <use> drawing its target again
// (a use of a group of uses multiplies), every style rule tried on every
// element, every embedded picture decoded. A scan at memory speed, without
// a parse, bounds all of these first; Qt's XML reader reads only what the
// scan cannot settle (a document type that declares entities), within the
// markup limits (XmlLimits).

#include <QByteArray>

#include <optional>

namespace SvgCheck {

// A picture's drawing is some kilobytes, a large map's some megabytes.
constexpr qsizetype kMaxBytes = 8 * 1024 * 1024;
// Elements drawn, each <use> counting what it draws again. Real drawings
// hold some thousands.
constexpr qint64 kMaxDrawnElements = 100000;
// Style rules times the elements they are tried on.
constexpr qint64 kMaxStyleChecks = qint64(1) << 24;
// A <use> of a <use> of ...: real drawings nest a few.
constexpr int kMaxUseNesting = 16;
constexpr int kMaxDepth = 256;

// The elements Qt draws for the SVG, each <use> counting what it draws
// again, when a bounded scan finds the SVG within every bound: its size, the
// markup limits, the elements drawn, the style rules times the elements, and
// pictures embedded as data that ImageHeader sizes within the pixel bound.
// Nothing when it is refused, and for a picture it would read from a file
// outside the book.
std::optional<qint64> drawingCost(const QByteArray &svg);

} // namespace SvgCheck
