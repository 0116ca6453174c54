#pragma once

// Encoding detection and decoding for plain-text and FictionBook books:
// byte-order marks, a charset declared in the first kilobyte, strict UTF-8,
// the uchardet detector, then a Cyrillic single-byte guess. Decoding uses
// Qt's decoders where Qt knows the name and iconv otherwise. Stateless and
// safe to call from several threads. A whole book goes through a megabyte at
// a time, asking the stop flag in between: once it says stop, the work
// ends with an empty result.

#include "StopFlag.h"

#include <QByteArray>
#include <QString>

namespace TextEncoding {

// An encoding name for data; empty for empty data or a blank declared charset.
QString detectEncoding(const QByteArray &data, const StopFlag &stop = {});

// The data decoded as encoding; empty when the data is empty or the encoding
// is unknown. Bytes iconv cannot map become U+FFFD.
QString decodeWithEncoding(
    const QByteArray &data, const QString &encoding, const StopFlag &stop = {});

// The text of data: by byte-order mark, else declaredEncoding, else the
// detected encoding, with UTF-8 as the last resort. Empty declaredEncoding
// means "detect".
QString decode(const QByteArray &data, const QString &declaredEncoding, const StopFlag &stop = {});

// "UTF-16LE" or "UTF-16BE" for text in UTF-16 without a byte-order mark:
// its zero bytes (the high bytes of spaces, line ends and Latin letters)
// all on one side of each unit, and its units whole, without a lone
// surrogate; empty otherwise. Binary data has zero bytes on both sides.
QString bomlessUtf16(const QByteArray &data);

// True when data is well-formed UTF-8 (empty data is).
bool isValidUtf8(const QByteArray &data);

} // namespace TextEncoding
