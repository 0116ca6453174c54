import QtQuick
import QtQuick.Controls.Basic
import Veloran

// The application window. It owns the page state of the whole interface:
// which page shows, whether the settings panel or the update card is open,
// whether a book is being prepared. The drawer asks for places; only the
// window decides, and it turns the open book's signals into page changes.
// At start it comes back at its stored geometry and theme and reopens the
// last book, or the page the user was on.
ApplicationWindow {
    id: root

    readonly property bool barsVisible: UiState.barsVisible
    // While the last book is reopened at start the chrome already follows the
    // reader's stored state, before the reader page comes up.
    readonly property bool inReader: root.currentPage === "reader" || (root._startupRestore && UiState.lastPage === "reader")
    readonly property bool sidebarOpen: (!root.inReader || root.barsVisible) && UiState.sidebarOpen
    property string currentPage: "starter"
    property bool settingsOpen: false
    property bool updateOpen: false
    // The first assignment replaces the binding for good.
    property bool _startupRestore: UiState.lastFilePath !== ""
    property bool _bookInitializing: false
    property bool _firstFrameShown: false

    readonly property int _defaultWidth: 1024
    readonly property int _defaultHeight: 768
    // A stored geometry is applied only when the window comes up usable.
    readonly property int _minimumStoredWidth: 400
    readonly property int _minimumStoredHeight: 300
    readonly property int _minimumVisibleWidth: 100
    readonly property int _minimumVisibleHeight: 50

    width: root._defaultWidth
    height: root._defaultHeight
    opacity: 0
    visible: true
    title: "Veloran"
    color: ThemeManager.currentTheme.backgroundDeepest

    // Flips the bars on the reader page; does nothing elsewhere.
    function toggleChrome() {
        windowCommands.bars.trigger();
    }

    function _navigate(page: string) {
        if (page === "settings") {
            root.currentPage = Book.hasBook ? "reader" : "starter";
            root.updateOpen = false;
            root.settingsOpen = true;
            return;
        }
        if (page === "update") {
            root.settingsOpen = false;
            root.updateOpen = true;
            return;
        }
        root.settingsOpen = false;
        root.updateOpen = false;
        // Stored at once by the model, before the book goes.
        if (root.currentPage === "reader" && ReadingModel.isTextMode && readerPage.scrollView)
            readerPage.scrollView.syncScrollPosition();
        if (Book.hasBook || Book.loading)
            Book.close();
        root.currentPage = page;
    }

    // A monitor unplugged since the last run, or a value edited by hand, must
    // not open a window nobody can reach or see.
    function _restoreGeometry() {
        const width = UiState.windowWidth;
        const height = UiState.windowHeight;
        const sizeFits = width >= root._minimumStoredWidth && height >= root._minimumStoredHeight;
        root.width = sizeFits ? width : root._defaultWidth;
        root.height = sizeFits ? height : root._defaultHeight;
        const x = UiState.windowX;
        const y = UiState.windowY;
        if (x >= 0 && y >= 0 && root._reachable(Qt.rect(x, y, root.width, root.height))) {
            root.x = x;
            root.y = y;
        }
    }

    function _reachable(frame: rect): bool {
        // The screen list belongs to Qt Quick's application object, which qmllint does not see.
        const screens = Qt.application.screens; // qmllint disable type
        for (let i = 0; i < screens.length; ++i) {
            const screen = screens[i];
            const left = Math.max(frame.x, screen.virtualX);
            const right = Math.min(frame.x + frame.width, screen.virtualX + screen.width);
            const top = Math.max(frame.y, screen.virtualY);
            const bottom = Math.min(frame.y + frame.height, screen.virtualY + screen.height);
            if (right - left >= root._minimumVisibleWidth && bottom - top >= root._minimumVisibleHeight)
                return true;
        }
        return false;
    }

    function _saveGeometry() {
        UiState.windowWidth = root.width;
        UiState.windowHeight = root.height;
        UiState.windowX = root.x;
        UiState.windowY = root.y;
    }

    // The view that shows the book, for the reading keys; null off the reader page.
    function _shownView(): var {
        return root.currentPage === "reader" ? readerPage.pageView : null;
    }

    // A line, or a page image, toward the end of the book under Right.
    // Page images read right to left turn the other way.
    function _stepToward(right: bool) {
        const view = root._shownView();
        if (!view)
            return;
        const turnsBackward = !ReadingModel.isTextMode && ReadingModel.mangaRTL;
        if (right !== turnsBackward)
            view.handleScrollDown();
        else
            view.handleScrollUp();
    }

    onCurrentPageChanged: UiState.lastPage = root.currentPage
    onWidthChanged: geometrySaveTimer.restart()
    onHeightChanged: geometrySaveTimer.restart()
    onXChanged: geometrySaveTimer.restart()
    onYChanged: geometrySaveTimer.restart()

    Component.onCompleted: {
        root._restoreGeometry();
        ThemeManager.loadCustomColors(UiState.customThemeColors);
        if (UiState.themeName !== "")
            ThemeManager.currentThemeName = UiState.themeName;
    }

    WindowCommands {
        id: windowCommands

        windowContent: root.contentItem
        readerShown: root.currentPage === "reader"
    }

    FontLoader {
        id: materialIcons

        source: "qrc:/Veloran/src/assets/MaterialIconsOutlined-Regular.otf"
    }

    Connections {
        target: UiState

        function onThemeNameChanged() {
            ThemeManager.currentThemeName = UiState.themeName;
        }
    }

    Connections {
        target: Book

        function onLoadingChanged() {
            if (Book.loading)
                root._bookInitializing = true;
            else if (!Book.hasBook)
                root._bookInitializing = false;
        }

        function onErrorMessageChanged() {
            if (Book.errorMessage === "")
                return;
            root._bookInitializing = false;
            root._startupRestore = false;
            UiState.barsVisible = true;
            if (!Book.hasBook && root.currentPage === "reader")
                root.currentPage = "history";
        }

        // A book dropped because another starts loading keeps the page.
        function onBookChanged() {
            if (Book.hasBook || Book.loading)
                return;
            UiState.barsVisible = true;
            if (root.currentPage === "reader")
                root.currentPage = "history";
        }
    }

    // Folds a drag or resize into one write, a quarter second after it settles.
    Timer {
        id: geometrySaveTimer

        interval: 250
        onTriggered: root._saveGeometry()
    }

    Row {
        anchors.fill: parent

        SideBar {
            id: sidebar

            objectName: "sidebar"
            height: parent.height
            sidebarOpen: root.sidebarOpen
            onCloseDrawer: UiState.sidebarOpen = false
            onNavigateTo: page => root._navigate(page)
            onOpenFile: Book.browseAndOpen()
        }

        Column {
            id: mainColumn

            width: parent.width - sidebar.width
            height: parent.height

            Header {
                id: header

                objectName: "header"
                width: mainColumn.width
                sidebarOpen: root.sidebarOpen
                currentPage: root.currentPage
                barsVisible: !root.inReader || root.barsVisible
                onMenuClicked: UiState.sidebarOpen = true
            }

            Item {
                id: contentArea

                objectName: "contentArea"
                width: mainColumn.width
                height: mainColumn.height - header.height - (footerLoader.active ? ThemeManager.footerHeight : 0)

                StarterPage {
                    objectName: "starterPage"
                    anchors.fill: parent
                    visible: root.currentPage === "starter"
                }

                ReaderPage {
                    id: readerPage

                    objectName: "readerPage"
                    anchors.fill: parent
                    visible: root.currentPage === "reader"
                    commands: windowCommands
                }

                HistoryPage {
                    objectName: "historyPage"
                    anchors.fill: parent
                    visible: root.currentPage === "history"
                }

                CustomThemePage {
                    objectName: "customThemePage"
                    anchors.fill: parent
                    visible: root.currentPage === "customTheme"
                }

                BusyIndicator {
                    objectName: "busyIndicator"
                    anchors.centerIn: parent
                    z: 10
                    running: root._bookInitializing
                    visible: running
                }

                SettingsPopup {
                    id: settingsPopup

                    objectName: "settingsPopup"
                    visible: root.settingsOpen
                    onCloseRequested: root.settingsOpen = false
                }
            }

            Loader {
                id: footerLoader

                objectName: "footerLoader"
                width: mainColumn.width
                active: root.currentPage === "reader" && root.barsVisible
                sourceComponent: Footer {
                    // Bound components fail in a Loader on this Qt: reach the commands by their id.
                    commands: windowCommands // qmllint disable unqualified
                }
            }
        }
    }

    Loader {
        objectName: "firstFrameWarmup"
        active: !root._firstFrameShown
        sourceComponent: FirstFrameWarmup {}
    }

    Connections {
        target: root
        enabled: !root._firstFrameShown
        function onFrameSwapped() {
            root._firstFrameShown = true;
        }
    }

    Loader {
        id: updatePopupLoader

        objectName: "updatePopupLoader"
        anchors.fill: parent
        z: 2000
        active: root.updateOpen
        sourceComponent: Component {
            UpdatePopup {
                // Bound components fail in a Loader on this Qt: reach the window by its id.
                onCloseRequested: root.updateOpen = false // qmllint disable unqualified
            }
        }
    }

    ErrorPopup {
        objectName: "errorPopup"
        anchors.fill: parent
        z: 3000
    }

    // Makes Qt Quick's image loader start on this thread: created first by
    // the render thread, it would warn about a parent in another thread.
    Image {
        objectName: "warmUpImage"
        width: 0
        height: 0
        visible: false
        source: "image://web/__warmup__"
        sourceSize.width: 1
        sourceSize.height: 1
    }

    Connections {
        target: ReadingModel

        // A queued restore that arrives after the book went is stale.
        function onRestoreReady() {
            if (!Book.hasBook)
                return;
            root._bookInitializing = false;
            root._startupRestore = false;
            root.currentPage = "reader";
        }
    }

    Shortcut {
        sequences: ["F", "F11"]
        context: Qt.ApplicationShortcut
        onActivated: windowCommands.fullScreen.trigger()
    }

    Shortcut {
        sequence: "Left"
        context: Qt.ApplicationShortcut
        onActivated: root._stepToward(false)
    }

    Shortcut {
        sequence: "Right"
        context: Qt.ApplicationShortcut
        onActivated: root._stepToward(true)
    }

    Shortcut {
        sequences: ["PgUp", "Prior"]
        context: Qt.ApplicationShortcut
        onActivated: root._shownView()?.handlePageUp()
    }

    Shortcut {
        sequences: ["PgDown", "Next"]
        context: Qt.ApplicationShortcut
        onActivated: root._shownView()?.handlePageDown()
    }

    Shortcut {
        sequence: "Space"
        context: Qt.ApplicationShortcut
        onActivated: root.toggleChrome()
    }

    Shortcut {
        sequence: "M"
        context: Qt.ApplicationShortcut
        onActivated: windowCommands.direction.trigger()
    }

    Shortcut {
        sequence: "S"
        context: Qt.ApplicationShortcut
        onActivated: windowCommands.pageShift.trigger()
    }

    // Fires once, at the event loop's first chance, after the geometry and
    // theme are in place.
    Timer {
        interval: 1
        running: true
        onTriggered: {
            root.opacity = 1;
            if (UiState.lastFilePath !== "") {
                root._startupRestore = true;
                Book.openFromPath(UiState.lastFilePath);
                return;
            }
            if (UiState.lastPage === "history")
                root.currentPage = "history";
            UiState.sidebarOpen = true;
            UiState.barsVisible = true;
        }
    }
}
