import QtQuick
import QtQuick.Controls.Basic
import Veloran

// Why the last book could not be opened, in a card over the whole window.
// Shown while the open book reports an error; only "Ok" (which clears it) or
// a new open dismisses it. A settings file that cannot be written shows here
// too, after any book error.
Rectangle {
    id: root

    visible: Book.errorMessage !== "" || UiState.saveError !== ""
    color: ThemeManager.currentTheme.overlayBg

    // Beneath the card: every click on the overlay, the card or the message
    // ends here instead of reaching the window below.
    MouseArea {
        objectName: "clickBlocker"
        anchors.fill: parent
        onClicked: {}
    }

    Rectangle {
        objectName: "card"
        anchors.centerIn: parent
        width: Math.min(root.width * 0.7, 440)
        height: dialogColumn.implicitHeight + 48
        color: ThemeManager.currentTheme.surface
        radius: 8

        Column {
            id: dialogColumn

            objectName: "dialogColumn"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 24
            spacing: 20

            Text {
                objectName: "message"
                width: dialogColumn.width
                text: Book.errorMessage !== "" ? Book.errorMessage : UiState.saveError
                font.pixelSize: 15
                color: ThemeManager.currentTheme.readingText
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }

            Button {
                id: okButton

                objectName: "okButton"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Ok"
                onClicked: Book.errorMessage !== "" ? Book.clearError() : UiState.saveError = ""

                contentItem: Text {
                    text: okButton.text
                    font.pixelSize: 14
                    color: "#ffffff"
                    horizontalAlignment: Text.AlignHCenter
                }
                background: Rectangle {
                    implicitWidth: 80
                    implicitHeight: 36
                    radius: 4
                    color: okButton.hovered ? Qt.lighter(ThemeManager.currentTheme.primaryAccent, 1.15) : ThemeManager.currentTheme.primaryAccent
                }
            }
        }
    }
}
