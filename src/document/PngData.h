#pragma once

// A PNG's image data, checked before libpng decodes it. libpng inflates the
// whole of the data, the part past the picture's rows too, and a megabyte of
// deflated zeros inflates to a gigabyte: seconds of decoding for a picture
// of a hundred by a hundred pixels, minutes for a larger file, and nothing
// can stop a decode once started.

#include <QByteArray>

namespace PngData {

// What the data may inflate to past the rows the header says.
constexpr qint64 kMostSurplus = 1024 * 1024;

// Whether the PNG's image data, inflated up to one past kMostSurplus beyond
// its rows, stays within it. A file whose header or data cannot be read
// passes: libpng refuses it as cheaply.
bool withinRows(const QByteArray &bytes);

} // namespace PngData
