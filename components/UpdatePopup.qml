import QtQuick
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

    ModalCard {
        id: backdrop

        objectName: "backdrop"
        anchors.fill: parent
        maximumCardWidth: 360
        spacing: 16
        button.objectName: "closeButton"
        button.text: qsTr("Ok")

        onBackdropClicked: root.closeRequested()
        onAccepted: root.closeRequested()

        Text {
            objectName: "title"
            width: backdrop.contentWidth
            text: qsTr("Update")
            font.pixelSize: 16
            font.bold: true
            color: ThemeManager.currentTheme.uiText
            horizontalAlignment: Text.AlignHCenter
        }

        Text {
            objectName: "versionText"
            width: backdrop.contentWidth
            text: qsTr("Current version: %1").arg(AppInfo.version)
            font.pixelSize: 14
            color: ThemeManager.currentTheme.readingText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }
}
