import QtQuick
import Veloran

// The page that shows the open book: both reader views live here for the
// window's life, and the one that fits the book is shown. The main window
// reaches the shown one through `pageView`.
Item {
    id: root

    property alias mangaView: internalPageView
    property alias scrollView: scrollPageView
    readonly property var pageView: ReadingModel.isTextMode ? scrollPageView : internalPageView

    MangaPageView {
        id: internalPageView

        objectName: "internalPageView"
        anchors.fill: parent
        visible: !ReadingModel.isTextMode
        focus: internalPageView.visible
    }

    ScrollPageView {
        id: scrollPageView

        objectName: "scrollPageView"
        anchors.fill: parent
        visible: ReadingModel.isTextMode
        focus: scrollPageView.visible
    }
}
