import QtQuick
import Veloran

// The reader footer under a strip of the reading page, as the window shows
// it on the reader page with the bars shown. Books of page images are paired
// as in a landscape window.
Rectangle {
    id: root

    width: 480
    height: 72
    color: ThemeManager.currentTheme.backgroundDeepest

    Component.onCompleted: ReadingModel.setMangaLandscape(true)

    WindowCommands {
        id: windowCommands

        windowContent: root
        readerShown: true
    }

    Footer {
        objectName: "footer"
        anchors.bottom: parent.bottom
        width: root.width
        commands: windowCommands
    }
}
