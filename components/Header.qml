import QtQuick
import QtQuick.Controls.Basic
import Veloran

// The strip above the pages: a menu button that asks for the drawer, the
// open book's title on the reader page and a clock with seconds. It folds
// to nothing while the window hides its bars.
Rectangle {
    id: root

    property bool sidebarOpen: false
    property string currentPage: "starter"
    property bool barsVisible: true

    signal menuClicked

    height: root.barsVisible ? ThemeManager.headerHeight : 0
    clip: true
    color: ThemeManager.currentTheme.surface

    // Always the 24-hour form with seconds, whatever the locale prefers.
    function _clockText(now: date): string {
        return Qt.formatTime(now, "hh:mm:ss");
    }

    Behavior on height {
        NumberAnimation {
            duration: 200
            easing.type: Easing.InOutQuad
        }
    }

    Button {
        id: menuButton

        objectName: "menuButton"
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        visible: !root.sidebarOpen
        flat: true
        text: "\u2630"
        background: Item {}
        contentItem: Text {
            text: menuButton.text
            font.pixelSize: 24
            color: ThemeManager.currentTheme.buttonAccent
        }
        onClicked: root.menuClicked()
    }

    Text {
        objectName: "title"
        anchors.centerIn: parent
        text: root.currentPage === "reader" ? Book.title : ""
        font.pixelSize: 16
        color: ThemeManager.currentTheme.headerText
    }

    Row {
        objectName: "clock"
        anchors.right: parent.right
        anchors.rightMargin: root.width * 0.02
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        Text {
            id: clockText

            objectName: "clockText"
            anchors.verticalCenter: parent.verticalCenter
            font.pixelSize: 16
            font.bold: true
            color: ThemeManager.currentTheme.dimText

            Timer {
                interval: 1000
                repeat: true
                running: true
                triggeredOnStart: true
                onTriggered: clockText.text = root._clockText(new Date())
            }
        }
    }
}
