import QtQuick
import Veloran

// One book of the history: cover (the file's icon until the cover is in),
// title, format, author and progress, and a remove button. It only asks:
// a click on the button requests removal, a click anywhere else on the card
// requests opening; the page answers.
Rectangle {
    id: root

    required property string filePath
    required property string coverImageUrl
    required property string title
    required property string format
    required property string author
    required property real progress

    signal openRequested
    signal removeRequested

    height: bookInfoCol.implicitHeight + 24
    color: ThemeManager.currentTheme.surface
    radius: 4

    // Beneath the row, so the remove button keeps its own clicks.
    MouseArea {
        objectName: "cardArea"
        anchors.fill: parent
        z: -1
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.openRequested()
    }

    Row {
        id: cardRow

        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 8

        Item {
            id: coverSlot

            objectName: "coverSlot"
            anchors.verticalCenter: parent.verticalCenter
            width: 60
            height: 80
            visible: root.filePath !== ""

            Image {
                objectName: "fileIcon"
                anchors.fill: parent
                fillMode: Image.PreserveAspectFit
                // The slot's size from the start: a size that changes
                // after creation would ask the provider twice.
                sourceSize.width: coverSlot.width
                sourceSize.height: coverSlot.height
                // The stored path as it is, but for "%": the URL turns
                // a bare one into "%25" and "%20" into a space on its
                // way to the provider, which decodes what it gets.
                source: root.filePath !== "" ? "image://fileicon/" + root.filePath.replace(/%/g, "%25") : ""
                visible: coverImage.status !== Image.Ready
            }

            Image {
                id: coverImage

                objectName: "coverImage"
                anchors.fill: parent
                fillMode: Image.PreserveAspectFit
                sourceSize.width: coverSlot.width
                sourceSize.height: coverSlot.height
                source: root.coverImageUrl
                visible: coverImage.status === Image.Ready
            }
        }

        Column {
            id: bookInfoCol

            objectName: "bookInfoCol"
            anchors.verticalCenter: parent.verticalCenter
            width: cardRow.width - removeBtn.width - cardRow.spacing
                - (coverSlot.visible ? coverSlot.width + cardRow.spacing : 0)
            spacing: 3

            Text {
                objectName: "titleText"
                width: bookInfoCol.width
                text: root.title !== "" ? root.title : "Unknown Title"
                font.pixelSize: 14
                font.bold: true
                color: ThemeManager.currentTheme.uiText
                elide: Text.ElideRight
            }

            Text {
                objectName: "formatText"
                width: bookInfoCol.width
                visible: root.format !== ""
                text: root.format
                font.pixelSize: 12
                color: ThemeManager.currentTheme.dimText
                elide: Text.ElideRight
            }

            Text {
                objectName: "authorText"
                width: bookInfoCol.width
                visible: root.author !== ""
                text: root.author
                font.pixelSize: 12
                color: ThemeManager.currentTheme.dimText
                elide: Text.ElideRight
            }

            Text {
                objectName: "progressText"
                text: Math.round(root.progress * 100) + "%"
                font.pixelSize: 12
                color: ThemeManager.currentTheme.buttonAccent
            }
        }

        FlatIconButton {
            id: removeBtn

            objectName: "removeButton"
            anchors.verticalCenter: parent.verticalCenter
            iconText: "\ue872"
            iconSize: 20
            onClicked: root.removeRequested()
        }
    }
}
