import QtQuick
import Veloran

// The custom theme page filling the content area of a window.
CustomThemePage {
    width: 760
    height: 900
}
