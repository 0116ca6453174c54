pragma Singleton

import QtQuick

// The dark palette is the palette type's own defaults.
ThemePalette {
}
