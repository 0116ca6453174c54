import QtQuick
import QtTest
import Veloran
import VeloranTest

// The window's keys, typed into the real window over real books.
MainTestCase {
    id: testCase

    name: "Shortcuts"

    SignalSpy {
        id: savedSpy

        target: ReadingModel
        signalName: "positionSaved"
    }

    function openTextBook(main) {
        openBook(main, newTextBook(300));
        const view = part(main, "scrollPageView");
        tryCompare(view, "restoreReady", true, Fixtures.patience);
        const list = part(main, "chunkListView");
        tryVerify(() => list.contentHeight > 3 * list.height, Fixtures.patience);
        return list;
    }

    function openImages(main, rightToLeft: bool) {
        openBook(main, newImageFolder(9));
        ReadingModel.setMangaRTL(rightToLeft);
        const view = part(main, "internalPageView");
        tryVerify(() => ReadingModel.totalPagePairs > 3, Fixtures.patience);
        return view;
    }

    // Where a text view's list ends up after a key: a line or a page step
    // from where it was, or unchanged.
    function test_textKeys_data() {
        return [
            { tag: "Left: a line up", key: Qt.Key_Left, step: "line", sign: -1 },
            { tag: "Right: a line down", key: Qt.Key_Right, step: "line", sign: 1 },
            { tag: "Page Up", key: Qt.Key_PageUp, step: "page", sign: -1 },
            { tag: "Page Down", key: Qt.Key_PageDown, step: "page", sign: 1 },
            { tag: "Up is not bound", key: Qt.Key_Up, step: "none", sign: 0 },
            { tag: "Down is not bound", key: Qt.Key_Down, step: "none", sign: 0 },
            { tag: "Home is not bound", key: Qt.Key_Home, step: "none", sign: 0 },
            { tag: "End is not bound", key: Qt.Key_End, step: "none", sign: 0 }
        ];
    }

    function test_textKeys(data) {
        const main = createActiveMain();
        const list = openTextBook(main);
        verify(ReadingModel.mangaRTL, "a new book is stored right to left, which text ignores");
        list.contentY = list.originY + list.height * 1.5;
        waitForItemPolished(list);
        const start = list.contentY;
        const steps = { line: ReadingPreferences.fontSize * ReadingPreferences.lineSpacing * 3, page: 0.9 * list.height, none: 0 };
        savedSpy.clear();
        keyClick(data.key);
        const target = start + data.sign * steps[data.step];
        if (data.step === "none") {
            // A fixed wait, only to show that nothing moves.
            wait(300);
            compare(list.contentY, start);
        } else {
            tryVerify(() => Math.abs(list.contentY - target) < 0.5, Fixtures.patience, "scrolled to " + target);
            // Within half a pixel may still be a step of the animation, whose
            // end reports the place.
            tryCompare(findChild(part(main, "scrollPageView"), "scrollAnimation"), "running", false, Fixtures.patience);
            tryVerify(() => savedSpy.count > 0, Fixtures.patience, "the place is reported");
            waitForItemPolished(list);
            compare(ReadingModel.currentChunk, list.indexAt(list.width / 2, list.contentY + 10), "where the scroll ended");
        }
    }

    function test_textBoundsStopSteps_data() {
        return [
            { tag: "top, Page Up", key: Qt.Key_PageUp, atEnd: false },
            { tag: "top, Left", key: Qt.Key_Left, atEnd: false },
            { tag: "end, Page Down", key: Qt.Key_PageDown, atEnd: true },
            { tag: "end, Right", key: Qt.Key_Right, atEnd: true }
        ];
    }

    function test_textBoundsStopSteps(data) {
        const main = createActiveMain();
        const list = openTextBook(main);
        if (data.atEnd) {
            // Rows still measured have a placeholder's height: the end is
            // where it stays only once every row has its own.
            tryCompare(ReadingModel, "measuring", false, Fixtures.patience);
            list.positionViewAtEnd();
            waitForItemPolished(list);
        }
        const start = list.contentY;
        keyClick(data.key);
        wait(300);
        fuzzyCompare(list.contentY, start, 0.5);
    }

    // Which pair shows after a key, from the third pair (index 2).
    function test_imageKeys_data() {
        return [
            { tag: "left to right, Left", rtl: false, key: Qt.Key_Left, pair: 1 },
            { tag: "left to right, Right", rtl: false, key: Qt.Key_Right, pair: 3 },
            { tag: "left to right, Page Up", rtl: false, key: Qt.Key_PageUp, pair: 1 },
            { tag: "left to right, Page Down", rtl: false, key: Qt.Key_PageDown, pair: 3 },
            { tag: "right to left, Left", rtl: true, key: Qt.Key_Left, pair: 3 },
            { tag: "right to left, Right", rtl: true, key: Qt.Key_Right, pair: 1 },
            { tag: "right to left, Page Up", rtl: true, key: Qt.Key_PageUp, pair: 1 },
            { tag: "right to left, Page Down", rtl: true, key: Qt.Key_PageDown, pair: 3 }
        ];
    }

    function test_imageKeys(data) {
        const main = createActiveMain();
        const view = openImages(main, data.rtl);
        keyClick(Qt.Key_PageDown);
        keyClick(Qt.Key_PageDown);
        compare(view.currentPair, 2);
        keyClick(data.key);
        compare(view.currentPair, data.pair);
        compare(ReadingModel.currentPage, data.pair + 1, "reported to the model");
    }

    function test_imageBoundsStopSteps() {
        const main = createActiveMain();
        const view = openImages(main, false);
        keyClick(Qt.Key_PageUp);
        keyClick(Qt.Key_Left);
        compare(view.currentPair, 0, "before the first pair");
        const last = ReadingModel.totalPagePairs - 1;
        for (let i = 0; i < last + 2; ++i)
            keyClick(Qt.Key_Right);
        compare(view.currentPair, last, "past the last pair");
    }

    // Space, M and S by page and book: what each flips.
    function test_readerToggles_data() {
        return [
            { tag: "Space on the reader", key: Qt.Key_Space, book: "images", page: "reader", flips: "bars" },
            { tag: "Space on a text book", key: Qt.Key_Space, book: "text", page: "reader", flips: "bars" },
            { tag: "Space on the start page", key: Qt.Key_Space, book: "none", page: "starter", flips: "" },
            { tag: "Space on the history page", key: Qt.Key_Space, book: "none", page: "history", flips: "" },
            { tag: "M on page images", key: "M", book: "images", page: "reader", flips: "rtl" },
            { tag: "M on a text book", key: "M", book: "text", page: "reader", flips: "" },
            { tag: "M on the history page", key: "M", book: "none", page: "history", flips: "" },
            { tag: "S on page images", key: "S", book: "images", page: "reader", flips: "shift" },
            { tag: "S on a text book", key: "S", book: "text", page: "reader", flips: "" },
            { tag: "S on the custom theme page", key: "S", book: "none", page: "customTheme", flips: "" }
        ];
    }

    function test_readerToggles(data) {
        const main = createActiveMain();
        if (data.book === "images")
            openImages(main, true);
        else if (data.book === "text")
            openTextBook(main);
        else if (data.page !== "starter")
            part(main, "sidebar").navigateTo(data.page);
        wait(300);
        const before = { bars: UiState.barsVisible, rtl: ReadingModel.mangaRTL, shift: ReadingModel.pageShift, page: ReadingModel.currentPage };
        savedSpy.clear();
        keyClick(data.key);
        compare(UiState.barsVisible, data.flips === "bars" ? !before.bars : before.bars, "bars");
        compare(ReadingModel.mangaRTL, data.flips === "rtl" ? !before.rtl : before.rtl, "reading direction");
        compare(ReadingModel.pageShift, data.flips === "shift" ? !before.shift : before.shift, "page shift");
        compare(savedSpy.count > 0, data.flips === "rtl" || data.flips === "shift", "saved with the book");
        if (data.book === "text")
            compare(ReadingModel.currentPage, before.page, "the counter stays");
    }

    // S keeps the page in view: the anchor is the pair the view shows.
    function test_pageShiftKeepsThePage() {
        const main = createActiveMain();
        const view = openImages(main, false);
        // Shift on: the cover, page 1, then 2-3, 4-5 ...
        compare(ReadingModel.pageShift, true);
        keyClick(Qt.Key_Right);
        keyClick(Qt.Key_Right);
        compare(ReadingModel.pagePair(view.currentPair), [2, 3]);
        keyClick("S");
        compare(ReadingModel.pageShift, false);
        compare(ReadingModel.pagePair(view.currentPair), [1, 2], "the first page of the spread stays");
        keyClick("S");
        compare(ReadingModel.pagePair(view.currentPair), [2, 3], "the second page of the spread stays");
    }

    function test_fullScreen_data() {
        return [
            { tag: "F from windowed", from: Window.Windowed, key: Qt.Key_F, to: Window.FullScreen },
            { tag: "F11 from windowed", from: Window.Windowed, key: Qt.Key_F11, to: Window.FullScreen },
            { tag: "F from maximised", from: Window.Maximized, key: Qt.Key_F, to: Window.FullScreen },
            { tag: "F11 from maximised", from: Window.Maximized, key: Qt.Key_F11, to: Window.FullScreen },
            { tag: "F from full screen gives a normal window", from: Window.FullScreen, key: Qt.Key_F, to: Window.Windowed },
            { tag: "F11 from full screen", from: Window.FullScreen, key: Qt.Key_F11, to: Window.Windowed },
            { tag: "Escape does not leave full screen", from: Window.FullScreen, key: Qt.Key_Escape, to: Window.FullScreen }
        ];
    }

    function test_fullScreen(data) {
        const main = createActiveMain();
        main.visibility = data.from;
        tryCompare(main, "visibility", data.from, Fixtures.patience);
        keyClick(data.key);
        compare(main.visibility, data.to);
    }

    // The keys act whatever lies over the page and whatever has the focus.
    function test_keysUnderPanels_data() {
        return [
            { tag: "settings panel", panel: "settings" },
            { tag: "update card", panel: "update" },
            { tag: "error card", panel: "error" }
        ];
    }

    function test_keysUnderPanels(data) {
        const main = createActiveMain();
        const view = openImages(main, false);
        if (data.panel === "error") {
            ignoreWarning(/^Book load failed: /);
            // A failed open leaves the reader: reach it again under the card.
            Book.openFromPath(Fixtures.textFile("broken.cbz", "no zip archive"));
            tryVerify(() => Book.errorMessage !== "", Fixtures.patience);
            keyClick(Qt.Key_F);
            compare(main.visibility, Window.FullScreen);
            return;
        }
        part(main, "sidebar").navigateTo(data.panel);
        keyClick(Qt.Key_PageDown);
        compare(view.currentPair, 1);
        keyClick(Qt.Key_F11);
        compare(main.visibility, Window.FullScreen);
    }
}
