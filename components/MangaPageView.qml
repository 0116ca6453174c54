import QtQuick
import QtQuick.Controls.Basic
import Veloran

// A book of page images, one pair at a time: a single page, or a spread of
// two meeting at the spine in the reading direction. It turns pairs on the
// window's keys, on swipes and on taps in the side thirds, flips the bars on
// a tap in the middle third, toggles full screen on a double click, and
// reports its orientation and every pair it shows to the reading model.
GradientBackground {
    id: root

    required property WindowCommands commands
    readonly property bool landscape: root.width > root.height
    property bool contentReady: false
    property int currentPair: 0

    // The page restoreReady announced, until the user turns a page or the
    // first re-pairing has shown it. The window reports its orientation
    // only after the restore (it is 0 x 0 when the view is made), and the
    // spreads that report brings must still show the saved page.
    property int _restoredPage: -1
    // The release that ends a double click is no tap.
    property bool _doubleClickRelease: false

    function showPair(pairIndex: int) {
        root.currentPair = pairIndex;
        pageArea.pair = root.contentReady ? ReadingModel.pagePair(pairIndex) : [];
        if (pageArea.pair.length === 0)
            return;
        ReadingModel.setScrollInfo(pageArea.pair[0], pairIndex / Math.max(1, ReadingModel.totalPagePairs - 1));
    }

    function nextPair() {
        if (root.currentPair < ReadingModel.totalPagePairs - 1) {
            root._restoredPage = -1;
            root.showPair(root.currentPair + 1);
        }
    }

    function previousPair() {
        if (root.currentPair > 0) {
            root._restoredPage = -1;
            root.showPair(root.currentPair - 1);
        }
    }

    function handlePageDown() {
        root.nextPair();
    }

    function handlePageUp() {
        root.previousPair();
    }

    function handleScrollDown() {
        root.nextPair();
    }

    function handleScrollUp() {
        root.previousPair();
    }

    function resetViewState() {
        clickDebounce.stop();
        root.contentReady = false;
        pageArea.pair = [];
        root.currentPair = 0;
        root._restoredPage = -1;
    }

    // The side to which the reading advances turns forward: the right in
    // left-to-right books, the left in right-to-left ones.
    function _turnToward(forward: bool) {
        if (forward)
            root.nextPair();
        else
            root.previousPair();
    }

    focus: true

    onLandscapeChanged: landscapeDebounce.restart()
    Component.onCompleted: ReadingModel.setMangaLandscape(root.landscape)

    // Each report may pair the whole book anew: only the orientation a
    // resize ends on is sent.
    Timer {
        id: landscapeDebounce

        objectName: "landscapeDebounce"
        interval: 150
        onTriggered: ReadingModel.setMangaLandscape(root.landscape)
    }

    Item {
        id: pageArea

        property var pair: []
        readonly property int leftChunk: {
            if (pageArea.pair.length === 0)
                return -1;
            if (pageArea.pair.length === 1)
                return pageArea.pair[0];
            return ReadingModel.mangaRTL ? pageArea.pair[1] : pageArea.pair[0];
        }
        readonly property int rightChunk: {
            if (pageArea.pair.length < 2)
                return -1;
            return ReadingModel.mangaRTL ? pageArea.pair[0] : pageArea.pair[1];
        }
        readonly property bool hasTwoPages: pageArea.pair.length === 2

        objectName: "pageArea"
        anchors.fill: parent
        anchors.margins: ReadingPreferences.verticalMargin

        Image {
            id: leftImg

            objectName: "leftImg"
            x: 0
            y: 0
            width: pageArea.hasTwoPages ? pageArea.width / 2 : pageArea.width
            height: pageArea.height
            visible: pageArea.leftChunk >= 0
            fillMode: Image.PreserveAspectFit
            horizontalAlignment: pageArea.hasTwoPages ? Image.AlignRight : Image.AlignHCenter
            asynchronous: true
            cache: true
            sourceSize.width: leftImg.width
            sourceSize.height: leftImg.height
            source: pageArea.leftChunk >= 0 ? ReadingModel.imageUrlForChunk(pageArea.leftChunk) : ""
        }

        Image {
            id: rightImg

            objectName: "rightImg"
            x: pageArea.width / 2
            y: 0
            width: pageArea.width / 2
            height: pageArea.height
            visible: pageArea.rightChunk >= 0
            fillMode: Image.PreserveAspectFit
            horizontalAlignment: Image.AlignLeft
            asynchronous: true
            cache: true
            sourceSize.width: rightImg.width
            sourceSize.height: rightImg.height
            source: pageArea.rightChunk >= 0 ? ReadingModel.imageUrlForChunk(pageArea.rightChunk) : ""
        }

        BusyIndicator {
            objectName: "busyIndicator"
            anchors.centerIn: parent
            z: 5
            running: leftImg.status === Image.Loading || (rightImg.visible && rightImg.status === Image.Loading)
            visible: running
        }
    }

    MouseArea {
        id: inputArea

        property real startPressX: 0
        property bool dragging: false

        objectName: "inputArea"
        anchors.fill: parent
        z: 10

        onPressed: mouse => {
            inputArea.startPressX = mouse.x;
            inputArea.dragging = false;
            root._doubleClickRelease = false;
        }
        onPositionChanged: mouse => {
            if (Math.abs(mouse.x - inputArea.startPressX) > 8)
                inputArea.dragging = true;
        }
        onReleased: mouse => {
            const dx = mouse.x - inputArea.startPressX;
            const endsDoubleClick = root._doubleClickRelease;
            root._doubleClickRelease = false;
            if (Math.abs(dx) > 0.12 * root.width) {
                root._turnToward(ReadingModel.mangaRTL ? dx < 0 : dx > 0);
                return;
            }
            if (inputArea.dragging || endsDoubleClick)
                return;
            clickDebounce.clickX = mouse.x;
            clickDebounce.restart();
        }
        onDoubleClicked: {
            clickDebounce.stop();
            root._doubleClickRelease = true;
            root.commands.fullScreen.trigger();
        }
    }

    // Lets a double click cancel the tap of its first click.
    Timer {
        id: clickDebounce

        property real clickX: 0

        objectName: "clickDebounce"
        interval: 150
        onTriggered: {
            const third = root.width / 3;
            if (clickDebounce.clickX < third)
                root._turnToward(ReadingModel.mangaRTL);
            else if (clickDebounce.clickX > root.width - third)
                root._turnToward(!ReadingModel.mangaRTL);
            else
                root.commands.bars.trigger();
        }
    }

    Connections {
        target: ReadingModel

        function onRestoreReady(chunkIndex: int, intraOffset: real) {
            root.contentReady = true;
            root.showPair(ReadingModel.pairIndexForChunk(chunkIndex));
            root._restoredPage = pageArea.pair.length > 0 ? chunkIndex : -1;
        }

        function onTotalPagePairsChanged() {
            const restored = root._restoredPage;
            root._restoredPage = -1;
            if (restored >= 0)
                root.showPair(ReadingModel.pairIndexForChunk(restored));
            else
                root.showPair(Math.min(root.currentPair, Math.max(0, ReadingModel.totalPagePairs - 1)));
        }

        function onPagePairsRebuilt(newPairIndex: int) {
            root._restoredPage = -1;
            root.showPair(newPairIndex);
        }
    }

    ReaderReset {
        onResetRequested: root.resetViewState()
    }
}
