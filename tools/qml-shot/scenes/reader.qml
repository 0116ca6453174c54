import QtQuick
import Veloran

// The reader page filling a window, as the main window shows it, with the
// main window's reading keys.
Item {
    id: root

    width: 1280
    height: 1024

    WindowCommands {
        id: windowCommands

        windowContent: root
        readerShown: true
    }

    ReaderPage {
        id: readerPage

        objectName: "readerPage"
        anchors.fill: parent
        commands: windowCommands
    }

    Shortcut {
        sequences: ["PgDown"]
        onActivated: readerPage.pageView.handlePageDown()
    }

    Shortcut {
        sequences: ["PgUp"]
        onActivated: readerPage.pageView.handlePageUp()
    }

    Shortcut {
        sequence: "Right"
        onActivated: ReadingModel.mangaRTL ? readerPage.pageView.handleScrollUp() : readerPage.pageView.handleScrollDown()
    }

    Shortcut {
        sequence: "Left"
        onActivated: ReadingModel.mangaRTL ? readerPage.pageView.handleScrollDown() : readerPage.pageView.handleScrollUp()
    }
}
