#pragma once

// An image format of the test's own, read through Qt's image plugins like
// any other, whose reads never return: a call nothing can stop, as Qt's SVG
// reader is on a root element of 300 000 attributes. Bytes that begin with
// kHeldHeader hold in QImageReader::size(), and in the decode; bytes that
// begin with kHeldPixels give their size at once and hold in the decode.

#include <QByteArray>

namespace HeldDecoder {

inline constexpr char kHeldHeader[] = "VELORAN-HELD-HEADER";
inline constexpr char kHeldPixels[] = "VELORAN-HELD-PIXELS";

// An image of the format: `magic` padded to well past what a reader reads
// to tell a format by.
QByteArray image(const char *magic);

// The reads holding now.
int held();

} // namespace HeldDecoder
