pragma ComponentBehavior: Bound

import QtQuick
import Veloran

// The books opened before, newest first: one card each with cover (the
// file's icon until the cover is in), title, format, author and progress.
// A click on a card opens its book, its button removes it from the history.
Rectangle {
    id: root

    color: ThemeManager.currentTheme.backgroundDefault

    Text {
        objectName: "emptyHint"
        anchors.centerIn: parent
        visible: HistoryModel.count === 0
        text: "No books read yet.\nOpen a book to start your history."
        horizontalAlignment: Text.AlignHCenter
        color: ThemeManager.currentTheme.dimText
        font.pixelSize: 14
        lineHeight: 1.6
    }

    ListView {
        id: list

        objectName: "historyList"
        anchors.fill: parent
        anchors.margins: 16
        visible: HistoryModel.count > 0
        model: HistoryModel
        spacing: 8
        clip: true
        // Cards leaving the view serve the ones coming in: fewer creations,
        // steadier frames while a long history scrolls.
        reuseItems: true

        delegate: Rectangle {
            id: bookRow

            required property string filePath
            required property string coverImageUrl
            required property string title
            required property string format
            required property string author
            required property real progress

            width: list.width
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
                onClicked: Book.openFromPath(bookRow.filePath)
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
                    visible: bookRow.filePath !== ""

                    Image {
                        id: fileIcon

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
                        source: bookRow.filePath !== "" ? "image://fileicon/" + bookRow.filePath.replace(/%/g, "%25") : ""
                        visible: coverImage.status !== Image.Ready
                    }

                    Image {
                        id: coverImage

                        objectName: "coverImage"
                        anchors.fill: parent
                        fillMode: Image.PreserveAspectFit
                        sourceSize.width: coverSlot.width
                        sourceSize.height: coverSlot.height
                        source: bookRow.coverImageUrl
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
                        text: bookRow.title !== "" ? bookRow.title : "Unknown Title"
                        font.pixelSize: 14
                        font.bold: true
                        color: ThemeManager.currentTheme.uiText
                        elide: Text.ElideRight
                    }

                    Text {
                        objectName: "formatText"
                        width: bookInfoCol.width
                        visible: bookRow.format !== ""
                        text: bookRow.format
                        font.pixelSize: 12
                        color: ThemeManager.currentTheme.dimText
                        elide: Text.ElideRight
                    }

                    Text {
                        objectName: "authorText"
                        width: bookInfoCol.width
                        visible: bookRow.author !== ""
                        text: bookRow.author
                        font.pixelSize: 12
                        color: ThemeManager.currentTheme.dimText
                        elide: Text.ElideRight
                    }

                    Text {
                        objectName: "progressText"
                        text: Math.round(bookRow.progress * 100) + "%"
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
                    onClicked: HistoryModel.removeBook(bookRow.filePath)
                }
            }
        }
    }
}
