import QtQuick
import QtTest
import Veloran
import VeloranTest

// Page navigation through the drawer's requests and the window's reactions
// to the open book, over the real window and real books.
MainTestCase {
    id: testCase

    name: "Navigation"

    // Every value UiState.lastPage takes, in order.
    property var lastPageWrites: []

    function recordLastPage() {
        testCase.lastPageWrites.push(UiState.lastPage);
    }

    SignalSpy {
        id: restoreSpy

        target: ReadingModel
        signalName: "restoreReady"
    }

    function initTest() {
        testCase.lastPageWrites = [];
        restoreSpy.clear();
    }

    function cleanupTest() {
        UiState.lastPageChanged.disconnect(testCase.recordLastPage);
    }

    // Brings the window to the page and book state of a row.
    function arrive(main, book: string, from: string) {
        const sidebar = part(main, "sidebar");
        if (book === "text" || book === "images" || book === "loadingOverBook")
            openBook(main, book === "images" ? newImageFolder(2) : newTextBook(40));
        else if (from !== "starter")
            sidebar.navigateTo(from);
        if (book === "loading" || book === "loadingOverBook") {
            Book.openFromPath(newTextBook(40));
            verify(Book.loading);
        }
        compare(main.currentPage, from, "arrived");
    }

    function test_navigation_data() {
        return [
            { tag: "history from the start page", book: "none", from: "starter", target: "history", page: "history", settings: false, update: false, closes: false, writes: ["history"] },
            { tag: "history from a text book", book: "text", from: "reader", target: "history", page: "history", settings: false, update: false, closes: true, writes: ["history"] },
            { tag: "history from page images", book: "images", from: "reader", target: "history", page: "history", settings: false, update: false, closes: true, writes: ["history"] },
            { tag: "custom theme from a text book", book: "text", from: "reader", target: "customTheme", page: "customTheme", settings: false, update: false, closes: true, writes: ["history", "customTheme"] },
            { tag: "history while a history row loads", book: "loading", from: "history", target: "history", page: "history", settings: false, update: false, closes: true, writes: [] },
            { tag: "custom theme while a book loads", book: "loading", from: "starter", target: "customTheme", page: "customTheme", settings: false, update: false, closes: true, writes: ["customTheme"] },
            { tag: "history while the next book loads on the reader", book: "loadingOverBook", from: "reader", target: "history", page: "history", settings: false, update: false, closes: true, writes: ["history"] },
            { tag: "settings with no book", book: "none", from: "history", target: "settings", page: "starter", settings: true, update: false, closes: false, writes: ["starter"] },
            { tag: "settings from the custom theme page", book: "none", from: "customTheme", target: "settings", page: "starter", settings: true, update: false, closes: false, writes: ["starter"] },
            { tag: "settings over the book", book: "text", from: "reader", target: "settings", page: "reader", settings: true, update: false, closes: false, writes: [] },
            { tag: "settings while a book loads", book: "loading", from: "history", target: "settings", page: "starter", settings: true, update: false, closes: false, writes: ["starter"] },
            { tag: "update over the book", book: "images", from: "reader", target: "update", page: "reader", settings: false, update: true, closes: false, writes: [] },
            { tag: "update over the history", book: "none", from: "history", target: "update", page: "history", settings: false, update: true, closes: false, writes: [] }
        ];
    }

    function test_navigation(data) {
        const main = createMain();
        arrive(main, data.book, data.from);
        const hadBook = Book.hasBook;
        const wasLoading = Book.loading;
        // Whichever panel the target does not open is open before.
        main.settingsOpen = data.target !== "settings";
        main.updateOpen = data.target === "settings";
        UiState.barsVisible = false;
        UiState.lastPageChanged.connect(testCase.recordLastPage);

        part(main, "sidebar").navigateTo(data.target);

        compare(main.currentPage, data.page);
        compare(main.settingsOpen, data.settings, "settings panel");
        compare(part(main, "settingsPopup").visible, data.settings);
        compare(main.updateOpen, data.update, "update card");
        compare(part(main, "updatePopupLoader").item !== null, data.update);
        compare(testCase.lastPageWrites, data.writes, "stored last page");
        compare(UiState.lastPage, data.writes.length > 0 ? data.page : data.from);
        if (data.closes) {
            verify(!Book.hasBook && !Book.loading, "book closed");
            compare(part(main, "busyIndicator").running, false, "busy indicator stopped at once");
            compare(UiState.barsVisible, hadBook, "bars shown when an open book goes");
        } else {
            compare(Book.hasBook, hadBook, "book kept");
            compare(Book.loading, wasLoading, "load kept");
        }
        if (wasLoading) {
            // A dropped load changes nothing when it ends; a kept one shows the reader.
            if (data.closes) {
                wait(300);
                verify(!Book.hasBook, "late result dropped");
                compare(main.currentPage, data.page);
            } else {
                tryCompare(main, "currentPage", "reader", Fixtures.patience);
                compare(main.settingsOpen, true, "panel stays over the book");
            }
        }
    }

    // The text view's place goes to the model before the book is closed, so
    // the book reopens where it was left.
    function test_leavingTheReaderReportsThePlaceFirst() {
        const main = createMain();
        const path = newTextBook(300);
        openBook(main, path);
        const list = part(main, "chunkListView");
        tryVerify(() => list.count > 0, Fixtures.patience);
        wait(300);
        // Inside the view's report interval: only the navigation reports this place.
        list.contentY = list.originY + 900;
        list.contentY = list.originY + 1337;
        const row = list.indexAt(list.width / 2, list.contentY + 10);
        const offset = list.contentY - list.itemAtIndex(row).y;
        verify(row > 0);

        const events = [];
        const onSaved = () => events.push("saved with " + (Book.hasBook ? "book" : "no book"));
        const onBook = () => events.push(Book.hasBook ? "book" : "closed");
        ReadingModel.positionSaved.connect(onSaved);
        Book.bookChanged.connect(onBook);
        part(main, "sidebar").navigateTo("history");
        ReadingModel.positionSaved.disconnect(onSaved);
        Book.bookChanged.disconnect(onBook);
        compare(events, ["saved with book", "closed"]);

        openBook(main, path);
        const view = part(main, "scrollPageView");
        tryCompare(view, "restoreReady", true, Fixtures.patience);
        compare(list.indexAt(list.width / 2, list.contentY + 10), row, "reopened at the chunk left");
        fuzzyCompare(list.contentY - list.itemAtIndex(row).y, offset, 1, "and at its offset");
    }

    function test_failedLoad_data() {
        return [
            { tag: "on the start page", from: "starter", page: "starter" },
            { tag: "on the history page", from: "history", page: "history" },
            { tag: "over a book on the reader", from: "reader", page: "history" }
        ];
    }

    function test_failedLoad(data) {
        const main = createMain();
        if (data.from === "reader")
            openBook(main, newTextBook(20));
        else if (data.from !== "starter")
            part(main, "sidebar").navigateTo(data.from);
        UiState.barsVisible = false;
        const busy = part(main, "busyIndicator");

        ignoreWarning(/^Book load failed: /);
        Book.openFromPath(Fixtures.textFile("broken.epub", "no zip archive"));
        compare(main.currentPage, data.from, "the page stays while the book loads");
        verify(busy.running && busy.visible, "busy indicator");
        tryVerify(() => Book.errorMessage !== "", Fixtures.patience);
        compare(main.currentPage, data.page);
        compare(UiState.barsVisible, true);
        verify(!busy.running && !busy.visible);
        verify(part(main, "errorPopup").visible, "the reason is shown");
    }

    function test_anotherBookFromTheReader() {
        const main = createMain();
        openBook(main, Fixtures.textFile("first.txt", "Title: First\n\nOne."));
        const header = part(main, "header");
        compare(findChild(header, "title").text, "First");
        const busy = part(main, "busyIndicator");
        restoreSpy.clear();

        Book.openFromPath(Fixtures.textFile("second.txt", "Title: Second\n\nTwo."));
        compare(main.currentPage, "reader", "the emptied reader stays");
        verify(busy.running);
        compare(findChild(header, "title").text, "");
        tryCompare(restoreSpy, "count", 1, Fixtures.patience);
        compare(main.currentPage, "reader");
        verify(!busy.running);
        compare(findChild(header, "title").text, "Second");
    }

    function test_closedBookLeavesTheReader() {
        const main = createMain();
        openBook(main, newImageFolder(1));
        UiState.barsVisible = false;
        Book.close();
        compare(main.currentPage, "history");
        compare(UiState.barsVisible, true);
        compare(UiState.lastPage, "history");
    }

    function test_restoreWithoutBookIsIgnored() {
        const main = createMain();
        part(main, "sidebar").navigateTo("history");
        ReadingModel.restoreReady(0, 0);
        compare(main.currentPage, "history");
    }

    function test_panelsCloseThemselves() {
        const main = createMain();
        const sidebar = part(main, "sidebar");
        sidebar.navigateTo("settings");
        mouseClick(findChild(part(main, "settingsPopup"), "closeButton"));
        verify(!main.settingsOpen);
        sidebar.navigateTo("update");
        verify(part(main, "updatePopupLoader").item.activeFocus, "the card has the keys");
        keyClick(Qt.Key_Escape);
        verify(!main.updateOpen);
        compare(part(main, "updatePopupLoader").item, null);
    }

    // Header, drawer and footer as the page and the stored chrome state give them.
    function test_chrome_data() {
        return [
            { tag: "start page, bars hidden", page: "starter", bars: false, drawer: true, header: true, drawerShown: true, footer: false },
            { tag: "history, drawer closed", page: "history", bars: false, drawer: false, header: true, drawerShown: false, footer: false },
            { tag: "reader, bars shown", page: "reader", bars: true, drawer: true, header: true, drawerShown: true, footer: true },
            { tag: "reader, bars shown, drawer closed", page: "reader", bars: true, drawer: false, header: true, drawerShown: false, footer: true },
            { tag: "reader, bars hidden", page: "reader", bars: false, drawer: true, header: false, drawerShown: false, footer: false }
        ];
    }

    function test_chrome(data) {
        const main = createMain();
        if (data.page === "reader")
            openBook(main, newImageFolder(1));
        else if (data.page !== "starter")
            part(main, "sidebar").navigateTo(data.page);
        UiState.barsVisible = data.bars;
        UiState.sidebarOpen = data.drawer;
        const header = part(main, "header");
        const sidebar = part(main, "sidebar");
        const footer = part(main, "footerLoader");
        const content = part(main, "contentArea");

        compare(header.barsVisible, data.header);
        compare(main.sidebarOpen, data.drawerShown);
        compare(footer.active, data.footer);
        tryCompare(header, "height", data.header ? ThemeManager.headerHeight : 0, Fixtures.patience);
        tryCompare(sidebar, "width", data.drawerShown ? ThemeManager.sidebarWidth : 0, Fixtures.patience);
        compare(UiState.sidebarOpen, data.drawer, "the stored drawer state is kept");
        compare(content.width, main.width - sidebar.width);
        compare(content.height, main.height - header.height - (data.footer ? ThemeManager.footerHeight : 0));
        if (data.footer) {
            compare(footer.item.height, ThemeManager.footerHeight);
            tryCompare(footer, "y", content.y + content.height, Fixtures.patience, "the footer under the pages");
        }

        // Showing the bars again brings back what the stored state asks for.
        UiState.barsVisible = true;
        tryCompare(header, "height", ThemeManager.headerHeight, Fixtures.patience);
        tryCompare(sidebar, "width", data.drawer ? ThemeManager.sidebarWidth : 0, Fixtures.patience);
    }

    function test_menuButtonAndCloseButton() {
        const main = createMain();
        const sidebar = part(main, "sidebar");
        tryCompare(sidebar, "width", ThemeManager.sidebarWidth, Fixtures.patience);
        const menu = findChild(part(main, "header"), "menuButton");
        verify(!menu.visible);
        mouseClick(findChild(sidebar, "closeButton"));
        verify(!UiState.sidebarOpen);
        verify(menu.visible, "the menu button returns while the drawer closes");
        tryCompare(sidebar, "width", 0, Fixtures.patience);
        mouseClick(menu);
        verify(UiState.sidebarOpen);
        tryCompare(sidebar, "width", ThemeManager.sidebarWidth, Fixtures.patience);
    }

    function test_toggleChrome_data() {
        return [
            { tag: "reader", page: "reader", flips: true },
            { tag: "start page", page: "starter", flips: false },
            { tag: "history", page: "history", flips: false },
            { tag: "custom theme page", page: "customTheme", flips: false }
        ];
    }

    function test_toggleChrome(data) {
        const main = createMain();
        if (data.page === "reader")
            openBook(main, newImageFolder(1));
        else if (data.page !== "starter")
            part(main, "sidebar").navigateTo(data.page);
        main.toggleChrome();
        compare(UiState.barsVisible, !data.flips);
        main.toggleChrome();
        compare(UiState.barsVisible, true);
    }

    // Each page fills the content area alone; the busy indicator and the
    // settings panel stack above them.
    function test_pagesAndStacking() {
        const main = createMain();
        const pages = { starter: "starterPage", reader: "readerPage", history: "historyPage", customTheme: "customThemePage" };
        const content = part(main, "contentArea");
        for (const page of ["history", "customTheme", "starter"]) {
            if (page === "starter")
                part(main, "sidebar").navigateTo("settings");
            else
                part(main, "sidebar").navigateTo(page);
            for (const other in pages) {
                const item = part(main, pages[other]);
                compare(item.visible, other === page, page + ": " + other);
                compare(item.width, content.width);
                compare(item.height, content.height);
            }
        }
        compare(part(main, "busyIndicator").z, 10);
        compare(part(main, "settingsPopup").z, 100);
        compare(part(main, "updatePopupLoader").z, 2000);
        compare(part(main, "errorPopup").z, 3000);
    }
}
