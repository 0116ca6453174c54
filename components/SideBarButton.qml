import QtQuick
import Veloran

// One row of the navigation drawer: glyph and title act as one button; an
// optional right glyph is a second button of its own.
Rectangle {
    id: root

    property string iconText: ""
    property string title: ""
    property string rightIconText: ""

    signal clicked
    signal rightIconClicked

    width: root.parent ? root.parent.width : 240
    height: 48
    color: mouseArea.containsMouse ? Qt.lighter(ThemeManager.currentTheme.headerBg, 1.3) : "transparent"

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        spacing: 16

        Text {
            objectName: "icon"
            anchors.verticalCenter: parent.verticalCenter
            text: root.iconText
            font.family: "Material Icons Outlined"
            font.pixelSize: 24
            color: ThemeManager.currentTheme.sidebarButtonText
        }

        Text {
            objectName: "title"
            anchors.verticalCenter: parent.verticalCenter
            text: root.title
            font.pixelSize: 14
            color: ThemeManager.currentTheme.sidebarButtonText
        }
    }

    Item {
        id: rightIconZone

        objectName: "rightIconZone"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        visible: root.rightIconText !== ""
        width: rightIconZone.visible ? 44 : 0

        Text {
            objectName: "rightIcon"
            anchors.centerIn: parent
            text: root.rightIconText
            font.family: "Material Icons Outlined"
            font.pixelSize: 18
            color: rightIconArea.containsMouse ? Qt.lighter(ThemeManager.currentTheme.sidebarButtonText, 1.3) : ThemeManager.currentTheme.sidebarButtonText
        }

        MouseArea {
            id: rightIconArea

            objectName: "rightIconArea"
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: root.rightIconClicked()
        }
    }

    MouseArea {
        id: mouseArea

        objectName: "mouseArea"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: root.width - rightIconZone.width
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
