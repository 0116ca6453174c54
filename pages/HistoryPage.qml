pragma ComponentBehavior: Bound

import QtQuick
import Veloran

// The books opened before, newest first, one card each. A card asks; the
// page opens its book, or removes it from the history.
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

        delegate: HistoryCard {
            id: card

            width: list.width
            onOpenRequested: Book.openFromPath(card.filePath)
            onRemoveRequested: HistoryModel.removeBook(card.filePath)
        }
    }
}
