#pragma once

// A GIF's first picture, bounded before Qt's reader decodes it. Its coded
// data may expand far past the picture: each code stands for a run of up to
// 4 096 pixels, so a megabyte of codes draws over a billion, and Qt's reader
// goes over every one of them, whatever the picture's size (five seconds for
// half a megabyte, a hundred by a hundred pixels), and nothing can stop it.
// Qt reads only the first picture of a GIF.

#include <QByteArray>

namespace GifData {

// The pixels the first picture's codes draw, counted as the decoder takes
// them, up to the picture's own pixels and at most `most`; where the data is
// cut when codes that draw follow.
struct Reading
{
    qint64 pixels = 0; // drawn by the codes kept
    qsizetype block = -1; // the sub-block the cut falls in, by its length byte
    qsizetype cut = -1; // the offset of the first byte past those codes; -1 when none
};
Reading read(const QByteArray &bytes, qint64 most);

// `bytes` with the first picture's codes past its own pixels (or `most`)
// cut, its data ended there and the file after it: `bytes` themselves when
// within.
QByteArray withinBound(const QByteArray &bytes, qint64 most);

} // namespace GifData
