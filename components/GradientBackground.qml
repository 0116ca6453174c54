import QtQuick
import Veloran

// The reading backdrop: the theme's vertical gradient from gradientTop to
// gradientBottom, under the reader views and the start and theme pages.
Rectangle {
    id: root

    readonly property color _top: ThemeManager.currentTheme.gradientTop
    readonly property color _bottom: ThemeManager.currentTheme.gradientBottom

    gradient: Gradient {
        GradientStop {
            position: 0.0
            color: root._top
        }
        GradientStop {
            position: 1.0
            color: root._bottom
        }
    }

    // The same gradient as a column the renderer copies, over the
    // rectangle's: a resize repaints the whole window. A translucent one is
    // the rectangle's alone.
    GradientColumn {
        anchors.fill: parent
        topColor: root._top
        bottomColor: root._bottom
    }
}
