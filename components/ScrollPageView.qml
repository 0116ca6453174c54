pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Veloran

// The reflowable book as one scrolling list, a painted row per chunk. It
// sends the layout metrics, restores the saved place when the model is
// ready, reports the place while the reader scrolls, scrolls by page or by
// three lines on the window's keys, and turns clicks into the bars toggle and
// double clicks into full screen.
//
// Positions are measured from the list's originY: with rows of varying
// height the list moves its origin away from 0 after a jump deep into the
// book, and its content then no longer starts at 0.
GradientBackground {
    id: root

    required property WindowCommands commands
    readonly property int scrollbarWidth: 16
    property bool contentReady: false
    property bool restoreReady: false
    property int initialIndex: 0
    property real initialOffset: 0
    property real lastScrollSyncTime: 0
    property bool _fills: false
    property bool _moved: false
    // A restored place the list could not reach yet: rows below it whose
    // layout is still on its way have a placeholder's height, and leave the
    // list too short to scroll there. Taken again as their heights arrive,
    // until the reader moves.
    property int _placeRow: -1
    property real _placeOffset: 0
    property bool _placing: false

    function syncScrollPosition() {
        const row = chunkListView.indexAt(chunkListView.width / 2, chunkListView.contentY + 10);
        if (row < 0)
            return;
        const item = root._rowItem(row);
        const offset = item !== null ? chunkListView.contentY - item.y : 0;
        ReadingModel.setScrollPosition(row, offset, root._proportion());
    }

    // Tells the model what the list shows at every move, so that it lays
    // out the rows ahead before they come into view.
    function showViewport() {
        if (!root.contentReady || !root.restoreReady)
            return;
        const row = chunkListView.indexAt(chunkListView.width / 2, chunkListView.contentY + 1);
        if (row < 0)
            return;
        const item = root._rowItem(row);
        ReadingModel.setViewport(row, item !== null ? chunkListView.contentY - item.y : 0, chunkListView.height);
    }

    function handlePageUp() {
        root.animateScrollTo(Math.max(root._minY(), chunkListView.contentY - 0.9 * chunkListView.height));
    }

    function handlePageDown() {
        root.animateScrollTo(Math.min(root._maxY(), chunkListView.contentY + 0.9 * chunkListView.height));
    }

    function handleScrollUp() {
        root.animateScrollTo(Math.max(root._minY(), chunkListView.contentY - root._lineStep()));
    }

    function handleScrollDown() {
        root.animateScrollTo(Math.min(root._maxY(), chunkListView.contentY + root._lineStep()));
    }

    function animateScrollTo(targetY: real) {
        root._placeRow = -1;
        scrollAnimation.stop();
        scrollAnimation.to = targetY;
        scrollAnimation.start();
    }

    function updateContentMetrics() {
        if (!(chunkListView.width > 0))
            return;
        const available = chunkListView.width - root.scrollbarWidth - 2 * ReadingPreferences.horizontalMargin;
        const reading = root.contentReady && root.restoreReady;
        let anchor = -1;
        let ratio = 0;
        if (reading) {
            anchor = chunkListView.indexAt(chunkListView.width / 2, chunkListView.contentY + 10);
            const item = root._rowItem(anchor);
            if (item !== null && item.height > 0)
                ratio = Math.min(1, Math.max(0, (chunkListView.contentY - item.y) / item.height));
        }
        ReadingModel.updateLayoutMetrics(Math.max(100, Math.floor(available)), ReadingPreferences.fontSize, ReadingPreferences.lineSpacing, anchor);
        if (!reading || anchor < 0)
            return;
        const anchored = root._rowItem(anchor);
        if (anchored !== null && anchored.height > 0)
            chunkListView.contentY = anchored.y + ratio * anchored.height;
    }

    function resetViewState() {
        scrollAnimation.stop();
        root._fills = false;
        root._moved = false;
        root._placeRow = -1;
        root.contentReady = false;
        root.restoreReady = false;
    }

    function _rowItem(row: int): Item {
        return row >= 0 ? chunkListView.itemAtIndex(row) : null;
    }

    // Scrolls to the restored place; whether the list got there. A place
    // past the end of a row still at a placeholder's height is set but not
    // reached: the list pulls back to its end at the next change.
    function _takePlace(): bool {
        root._placing = true;
        chunkListView.positionViewAtIndex(root._placeRow, ListView.Beginning);
        chunkListView.contentY += root._placeOffset;
        root._placing = false;
        const item = root._rowItem(root._placeRow);
        return item !== null && Math.abs(chunkListView.contentY - item.y - root._placeOffset) < 0.5
            && chunkListView.contentY <= root._maxY() + 0.5;
    }

    function _minY(): real {
        return chunkListView.originY;
    }

    function _maxY(): real {
        return chunkListView.originY + Math.max(0, chunkListView.contentHeight - chunkListView.height);
    }

    function _proportion(): real {
        const p = (chunkListView.contentY - chunkListView.originY) / Math.max(1, chunkListView.contentHeight - chunkListView.height);
        return Math.min(1, Math.max(0, p));
    }

    function _lineStep(): real {
        return ReadingPreferences.fontSize * ReadingPreferences.lineSpacing * 3;
    }

    focus: true

    onWidthChanged: root.updateContentMetrics()
    Component.onCompleted: root.updateContentMetrics()

    PropertyAnimation {
        id: scrollAnimation

        objectName: "scrollAnimation"
        target: chunkListView
        property: "contentY"
        duration: 180
        easing.type: Easing.OutQuad
        onFinished: {
            root.lastScrollSyncTime = Date.now();
            root.syncScrollPosition();
        }
    }

    Connections {
        target: ReadingPreferences

        function onFontSizeChanged() {
            root.updateContentMetrics();
        }

        function onLineSpacingChanged() {
            root.updateContentMetrics();
        }

        function onHorizontalMarginChanged() {
            root.updateContentMetrics();
        }
    }

    Component {
        id: rowDelegate

        KnuthPlassItem {
            id: chunkDelegate

            required property int index
            required property int pixelHeight
            required layout

            width: chunkListView.width
            height: chunkDelegate.pixelHeight > 0 ? chunkDelegate.pixelHeight : 30
            textColor: ThemeManager.currentTheme.readingText
            linkColor: ThemeManager.currentTheme.buttonAccent
            dimColor: ThemeManager.currentTheme.dimText
            surfaceColor: ThemeManager.currentTheme.surface
            useBookColours: ReadingModel.useBookColours
            horizontalMargin: ReadingPreferences.horizontalMargin

            // In view before its row's layout came from the pool: the model
            // lays it out now, for this frame.
            onLayoutMissing: ReadingModel.layOutShownRow(chunkDelegate.index)
            // The list keeps an item it pools where it stood, only culled:
            // hidden, it neither paints nor counts as a row in view.
            ListView.onPooled: chunkDelegate.visible = false
            ListView.onReused: chunkDelegate.visible = true

            Loader {
                active: AppInfo.isDebugBuild
                visible: AppInfo.isDebugBuild
                sourceComponent: Text {
                    x: 4
                    y: 2
                    z: 10
                    text: chunkDelegate.index
                    font.bold: true
                    font.family: "monospace"
                    font.pixelSize: 10
                    color: ThemeManager.currentTheme.buttonAccent
                    opacity: 0.85
                }
            }
        }
    }

    ListView {
        id: chunkListView

        objectName: "chunkListView"
        anchors.fill: parent
        anchors.topMargin: ReadingPreferences.verticalMargin
        anchors.bottomMargin: ReadingPreferences.verticalMargin
        model: root.contentReady ? ReadingModel : null
        // Until the restore the list fills no more than its first row (which
        // it makes anyway as its current row): a book opened deep inside
        // never makes, lays out or paints the rows below it.
        delegate: rowDelegate
        displayMarginEnd: root._fills ? 0 : -chunkListView.height
        // Once the reader moves, rows two screens either side are made before
        // they come into view: the model lays them out and their items paint
        // them on the pool. Not while the book is being measured: a row made
        // above the screen before its height is known would move the text
        // when it arrives. A row the list reads may start a job of its own,
        // which leaves the buffer as it is: it would make or drop rows while
        // the list reads them.
        cacheBuffer: root._moved && !ReadingModel.measuringBook ? Math.round(2 * chunkListView.height) : 0
        reuseItems: true
        clip: true
        maximumFlickVelocity: 99999
        // The list shows no highlight, but would still glide its empty one
        // after the current row at 400 px a second: across a long book that
        // is minutes of frames drawn with nothing moving.
        highlightFollowsCurrentItem: false

        onHeightChanged: root.showViewport()
        onContentHeightChanged: {
            if (root._placeRow < 0 || root._placing || !root.restoreReady || !root._takePlace())
                return;
            root._placeRow = -1;
            root.showViewport();
            // The model may have been told the place the list fell back to.
            root.syncScrollPosition();
        }
        onMovementStarted: root._placeRow = -1
        onContentYChanged: {
            if (!root.contentReady || !root.restoreReady || root._placing)
                return;
            root._moved = true;
            root.showViewport();
            const now = Date.now();
            if (now - root.lastScrollSyncTime >= 250) {
                root.lastScrollSyncTime = now;
                root.syncScrollPosition();
            }
        }
        onMovementEnded: {
            root.lastScrollSyncTime = Date.now();
            root.syncScrollPosition();
        }
        onFlickEnded: {
            root.lastScrollSyncTime = Date.now();
            root.syncScrollPosition();
        }

        ScrollBar.vertical: ScrollBar {
            id: vScrollBar

            objectName: "vScrollBar"
            policy: ScrollBar.AsNeeded
            padding: 0
            // With its own thumb the bar no longer hides by itself when the
            // whole book fits.
            visible: vScrollBar.size < 1.0
            onPressedChanged: {
                if (vScrollBar.pressed)
                    root._placeRow = -1;
            }

            contentItem: Rectangle {
                implicitWidth: root.scrollbarWidth
                radius: 3
                color: ThemeManager.currentTheme.scrollbarThumb
            }

            background: Rectangle {
                implicitWidth: root.scrollbarWidth
                color: ThemeManager.currentTheme.scrollbarTrack
            }
        }

        // Takes clicks only: drags still flick the list and the wheel still
        // scrolls it. Left of the scrollbar strip.
        MouseArea {
            id: clickArea

            objectName: "clickArea"
            anchors.fill: parent
            anchors.rightMargin: root.scrollbarWidth
            z: 1
            onClicked: clickDebounce.restart()
            onDoubleClicked: {
                clickDebounce.stop();
                root.commands.fullScreen.trigger();
            }
        }

        // Lets a double click cancel the bars toggle of its first click.
        Timer {
            id: clickDebounce

            objectName: "clickDebounce"
            interval: 150
            onTriggered: root.commands.bars.trigger()
        }
    }

    Connections {
        target: ReadingModel

        function onRestoreReady(chunkIndex: int, intraOffset: real) {
            root.contentReady = true;
            root.initialIndex = chunkIndex;
            root.initialOffset = intraOffset || 0;
            root._fills = true;
            root._placeRow = chunkIndex;
            root._placeOffset = root.initialOffset;
            if (root._takePlace())
                root._placeRow = -1;
            root.restoreReady = true;
            root.showViewport();
        }
    }

    ReaderReset {
        onResetRequested: root.resetViewState()
    }
}
