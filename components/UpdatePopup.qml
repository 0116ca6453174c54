import QtQuick
import QtQuick.Controls.Basic
import Veloran

// Which version is running, in a modal card over the whole window. Nothing is
// looked up anywhere. The card never closes itself: Escape, a click beside
// the card or "Ok" ask the window to close it.
FocusScope {
    id: root

    signal closeRequested

    focus: true
    Accessible.role: Accessible.Dialog
    Accessible.name: qsTr("Update")

    Keys.onEscapePressed: event => {
        event.accepted = true;
        root.closeRequested();
    }

    // Made by a loader when the popup opens: take the keyboard at once, so
    // Escape works before any click on the card.
    Component.onCompleted: root.forceActiveFocus()

    Rectangle {
        objectName: "backdrop"
        anchors.fill: parent
        color: ThemeManager.currentTheme.overlayBg

        MouseArea {
            objectName: "backdropArea"
            anchors.fill: parent
            onClicked: root.closeRequested()
        }

        Rectangle {
            id: card

            objectName: "card"
            anchors.centerIn: parent
            width: Math.min(root.width * 0.7, 360)
            height: dialogColumn.implicitHeight + 48
            color: ThemeManager.currentTheme.surface
            radius: 8

            // Clicks on the card's empty parts stop here.
            MouseArea {
                objectName: "cardArea"
                anchors.fill: parent
            }

            Column {
                id: dialogColumn

                objectName: "dialogColumn"
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.margins: 24
                spacing: 16

                Text {
                    objectName: "title"
                    width: dialogColumn.width
                    text: qsTr("Update")
                    font.pixelSize: 16
                    font.bold: true
                    color: ThemeManager.currentTheme.uiText
                    horizontalAlignment: Text.AlignHCenter
                }

                Text {
                    objectName: "versionText"
                    width: dialogColumn.width
                    text: qsTr("Current version: %1").arg(AppInfo.version)
                    font.pixelSize: 14
                    color: ThemeManager.currentTheme.readingText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }

                Button {
                    id: closeButton

                    objectName: "closeButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("Ok")
                    onClicked: root.closeRequested()

                    contentItem: Text {
                        text: closeButton.text
                        font.pixelSize: 14
                        color: ThemeManager.currentTheme.readingText
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        implicitWidth: 80
                        implicitHeight: 36
                        radius: 4
                        color: closeButton.hovered ? Qt.lighter(ThemeManager.currentTheme.primaryAccent, 1.15) : ThemeManager.currentTheme.primaryAccent
                    }
                }
            }
        }
    }
}
