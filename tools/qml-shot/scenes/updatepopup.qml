import QtQuick
import Veloran

// The update card over a window, as the window's loader shows it.
Rectangle {
    id: root

    width: 800
    height: 560
    color: ThemeManager.currentTheme.backgroundDefault

    Rectangle {
        width: root.width
        height: ThemeManager.headerHeight
        color: ThemeManager.currentTheme.surface

        Text {
            x: 24
            anchors.verticalCenter: parent.verticalCenter
            text: "History"
            font.pixelSize: 18
            color: ThemeManager.currentTheme.headerText
        }
    }

    UpdatePopup {
        objectName: "updatePopup"
        anchors.fill: parent
    }
}
