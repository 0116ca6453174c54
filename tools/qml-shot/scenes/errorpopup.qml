import QtQuick
import Veloran

// The error card over a window whose book could not be opened: the scene
// asks for a book that is not there.
Rectangle {
    id: root

    width: 800
    height: 560
    color: ThemeManager.currentTheme.backgroundDefault

    Component.onCompleted: Book.openFromPath("/home/reader/Books/Bobby_Make-Believe_and_the_Very_Long_Missing_Volume_1915.cbz")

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

    ErrorPopup {
        objectName: "errorPopup"
        anchors.fill: parent
    }
}
