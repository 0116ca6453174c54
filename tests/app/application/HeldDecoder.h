#pragma once

// An image plugin the program's test loads (QT_PLUGIN_PATH), whose reads of
// its pictures never return: a call nothing can stop, as Qt's SVG reader is
// on a root element of 300 000 attributes. Its pictures are GIFs by their
// header, so the program takes them for pictures a book may hold; the
// plugin, found before Qt's own, takes every GIF. Pictures made with
// kHeldHeader hold in QImageReader::size() and in the decode; those made
// with kHeldPixels give their size at once and hold in the decode. While
// a read holds, the variable kHeldVariable is set in the program.

#include <QByteArray>

namespace HeldDecoder {

inline constexpr char kHeldHeader[] = "VELORAN-HELD-HEADER";
inline constexpr char kHeldPixels[] = "VELORAN-HELD-PIXELS";
inline constexpr char kHeldVariable[] = "VELORAN_TEST_HELD_READ";
// The folder to add to QT_PLUGIN_PATH.
inline constexpr char kPluginPath[] = VELORAN_HELD_PLUGIN_PATH;

// A 40 x 30 picture of the plugin's: a GIF header, then `marker`.
inline QByteArray image(const char *marker)
{
    static const char kScreen[] = {'G', 'I', 'F', '8', '9', 'a', 40, 0, 30, 0, 0, 0, 0};
    return QByteArray(kScreen, sizeof kScreen) + marker + QByteArray(256, '.');
}

} // namespace HeldDecoder
