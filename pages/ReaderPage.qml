import QtQuick
import Veloran

// The page that shows the open book: both reader views live here for the
// window's life, and the one that fits the book is shown. The main window
// reaches the shown one through `pageView`, and hands both views its
// commands, which their clicks trigger.
Item {
    id: root

    required property WindowCommands commands
    property alias mangaView: internalPageView
    property alias scrollView: scrollPageView
    readonly property var pageView: ReadingModel.isTextMode ? scrollPageView : internalPageView

    MangaPageView {
        id: internalPageView

        objectName: "internalPageView"
        anchors.fill: parent
        visible: !ReadingModel.isTextMode
        focus: internalPageView.visible
        commands: root.commands
    }

    ScrollPageView {
        id: scrollPageView

        objectName: "scrollPageView"
        anchors.fill: parent
        visible: ReadingModel.isTextMode
        focus: scrollPageView.visible
        commands: root.commands
    }
}
