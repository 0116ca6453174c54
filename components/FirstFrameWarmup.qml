import QtQuick
import Veloran

// Drawn in the window's first frame only, left of the window where nobody
// sees it: the kinds of drawing the reader page brings that the start page
// lacks. Mesa's software GL compiles a shader the first time each kind is
// drawn, for 40–130 ms; compiled before the window shows, they no longer
// hold the window once a book opens.
Item {
    x: -200
    width: 100
    height: 100

    // The footer's spinner: text turned by an animator is drawn apart from
    // the other text, with a shader of its own.
    Text {
        rotation: 45
        text: "\ue863"
        font.family: "Material Icons Outlined"
        font.pixelSize: 16
        color: ThemeManager.currentTheme.dimText
    }

    // The scroll bar's thumb: a rounded rectangle, smoothed at its edges.
    Rectangle {
        y: 40
        width: 6
        height: 40
        radius: 3
        color: ThemeManager.currentTheme.scrollbarThumb
    }
}
