import QtQuick
import QtTest
import Veloran
import VeloranTest
import "../support/Palettes.js" as Palettes

// The footer, the error and update cards and the custom theme page as the
// real window holds them, driven through the drawer, the cards' own
// controls and the colour dialogs.
MainTestCase {
    id: testCase

    name: "Chrome"

    readonly property string _unknownFormat: "No format reader available for this file type"

    SignalSpy {
        id: storedSpy

        target: UiState
        signalName: "customThemeColorsChanged"
    }

    function initTest() {
        UiState.customThemeColors = {};
        // Every custom colour and the revert target back to the dark ones.
        ThemeManager.loadCustomColors(Palettes.texts(DarkTheme, ThemeManager.colorKeys));
        storedSpy.clear();
    }

    // The window once its start-up has opened the drawer.
    function createStartedMain(): var {
        const main = createActiveMain();
        tryCompare(part(main, "sidebar"), "width", ThemeManager.sidebarWidth, Fixtures.patience);
        return main;
    }

    function drawerRow(main: var, name: string): var {
        const row = findChild(part(main, "sidebar"), name);
        verify(row, name);
        return row;
    }

    function clickRow(main: var, name: string) {
        mouseClick(testCase.drawerRow(main, name));
    }

    // The frame's column: header, content area and footer share its height.
    function columnHeight(main: var): real {
        return main.contentItem.height;
    }

    // --- Footer ----------------------------------------------------------

    // `page`: where the window is sent, "reader" staying where the book
    // opened. Five portrait pages in the landscape window make four pairs.
    function test_footerLoader_data() {
        return [
            { tag: "start page", book: "none", page: "starter", bars: true, footer: false },
            { tag: "start page, bars hidden", book: "none", page: "starter", bars: false, footer: false },
            { tag: "history", book: "none", page: "history", bars: true, footer: false },
            { tag: "custom theme page", book: "none", page: "customTheme", bars: true, footer: false },
            { tag: "reader, short text book", book: "text", page: "reader", bars: true, footer: true, counter: "1/1", toggles: false },
            { tag: "reader, short text book, bars hidden", book: "text", page: "reader", bars: false, footer: false },
            { tag: "reader, text book under the settings panel", book: "text", page: "settings", bars: true, footer: true, counter: "1/1", toggles: false },
            { tag: "reader, image folder", book: "images", page: "reader", bars: true, footer: true, counter: "1/4", toggles: true },
            { tag: "reader, image folder, bars hidden", book: "images", page: "reader", bars: false, footer: false }
        ];
    }

    function test_footerLoader(data) {
        const main = createStartedMain();
        if (data.book === "text")
            openBook(main, newTextBook(3));
        else if (data.book === "images")
            openBook(main, newImageFolder(5));
        if (data.page !== "starter" && data.page !== "reader")
            part(main, "sidebar").navigateTo(data.page);
        UiState.barsVisible = data.bars;
        const loader = part(main, "footerLoader");
        const content = part(main, "contentArea");
        const header = part(main, "header");
        tryCompare(header, "height", header.barsVisible ? ThemeManager.headerHeight : 0, Fixtures.patience);

        compare(loader.active, data.footer);
        compare(loader.item !== null, data.footer);
        compare(content.height, columnHeight(main) - header.height - (data.footer ? 28 : 0), "the footer's 28 px come off the pages");
        if (data.footer) {
            const footer = loader.item;
            compare(footer.height, ThemeManager.footerHeight);
            compare(footer.width, content.width);
            // The column places a new footer at its next polish.
            tryCompare(loader, "y", content.y + content.height, Fixtures.patience, "right under the pages");
            const counter = findChild(footer, "pageCounter");
            if (data.book === "images")
                tryCompare(counter, "text", data.counter, Fixtures.patience, "pairs of the landscape window");
            compare(counter.text, data.counter);
            compare(findChild(footer, "directionToggle").visible, data.toggles);
            compare(findChild(footer, "pageShiftToggle").visible, data.toggles);
            verify(!findChild(footer, "spinner").visible, "nothing left to measure");
        }

        // The bars flipped on the reader bring or take the footer; elsewhere
        // they change nothing.
        const onReader = main.currentPage === "reader";
        UiState.barsVisible = !data.bars;
        compare(loader.active, onReader && !data.bars);
        tryCompare(header, "height", header.barsVisible ? ThemeManager.headerHeight : 0, Fixtures.patience);
        compare(content.height, columnHeight(main) - header.height - (loader.active ? 28 : 0));
        if (loader.active && data.counter)
            compare(findChild(loader.item, "pageCounter").text, data.counter, "a new footer shows the model's values at once");
    }

    // Portrait pages in a landscape window: with the shift off the pairs are
    // the cover, 1-2, 3-4, 5; with it on the cover, 1, 2-3, 4-5. In a
    // portrait window every page is a pair of its own.
    function test_pageShiftThroughTheFooter_data() {
        return [
            { tag: "landscape window", width: 1024, height: 768, pairs: 4, counters: ["1/4", "2/4", "3/4", "2/4"], shown: [[1, 2], [2, 3], [1, 2]] },
            { tag: "portrait window", width: 600, height: 900, pairs: 6, counters: ["1/6", "2/6", "2/6", "2/6"], shown: [[1], [1], [1]] }
        ];
    }

    function test_pageShiftThroughTheFooter(data) {
        const main = createStartedMain();
        main.width = data.width;
        main.height = data.height;
        openBook(main, newImageFolder(6));
        const view = part(main, "internalPageView");
        // The view reports its orientation a moment after it settles.
        tryCompare(ReadingModel, "totalPagePairs", data.pairs, Fixtures.patience);
        const footer = part(main, "footerLoader").item;
        const shift = findChild(footer, "pageShiftToggle");
        const counter = findChild(footer, "pageCounter");
        verify(ReadingModel.pageShift, "a new book starts with the shift on");
        verify(Qt.colorEqual(shift.iconColor, ThemeManager.currentTheme.buttonAccent));

        mouseClick(shift);
        verify(!ReadingModel.pageShift);
        verify(Qt.colorEqual(shift.iconColor, ThemeManager.currentTheme.dimText));
        compare(counter.text, data.counters[0]);
        view.handleScrollDown();
        compare(counter.text, data.counters[1]);
        compare(ReadingModel.pagePair(view.currentPair), data.shown[0]);
        mouseClick(shift);
        verify(ReadingModel.pageShift);
        compare(counter.text, data.counters[2]);
        compare(ReadingModel.pagePair(view.currentPair), data.shown[1], "the view follows the new pairing");
        mouseClick(shift);
        verify(!ReadingModel.pageShift);
        compare(counter.text, data.counters[3]);
        compare(ReadingModel.pagePair(view.currentPair), data.shown[2]);

        const direction = findChild(footer, "directionToggle");
        const rightToLeft = ReadingModel.mangaRTL;
        mouseClick(direction);
        compare(ReadingModel.mangaRTL, !rightToLeft);
        compare(counter.text, data.counters[3], "the direction keeps the pairs");
    }

    // --- Error card --------------------------------------------------------

    function test_errorCard_data() {
        return [
            { tag: "unknown extension from the start page", from: "starter", file: "notes.xyz", width: 1024, card: 440, page: "starter" },
            { tag: "missing file from the start page", from: "starter", file: "gone/book.txt", width: 1024, card: 440, page: "starter" },
            { tag: "unknown extension from the reader", from: "reader", file: "notes.xyz", width: 1024, card: 440, page: "history" },
            { tag: "missing file from the reader, narrow window", from: "reader", file: "gone/book.txt", width: 600, card: 420, page: "history" }
        ];
    }

    function test_errorCard(data) {
        const main = createStartedMain();
        main.width = data.width;
        if (data.from === "reader")
            openBook(main, newTextBook(20));
        const popup = part(main, "errorPopup");
        verify(!popup.visible);
        const path = Fixtures.textBook(1).replace(/[^/]*$/, "") + data.file;

        ignoreWarning(/^Book load failed: /);
        Book.openFromPath(path);
        tryVerify(() => popup.visible, Fixtures.patience, "the card shows");
        const expected = data.file.endsWith(".xyz") ? testCase._unknownFormat : "Cannot open file: " + path;
        compare(findChild(popup, "message").text, expected);
        compare(findChild(popup, "card").width, data.card);
        compare(main.currentPage, data.page, "a failed open leaves only the reader");

        // Nothing but "Ok" dismisses it, and nothing reaches the window
        // below: not even the drawer's History row under the overlay.
        const history = testCase.drawerRow(main, "historyRow");
        const historyCentre = history.mapToItem(popup, history.width / 2, history.height / 2);
        mouseClick(popup, historyCentre.x, historyCentre.y);
        mouseClick(findChild(popup, "card"), 8, 8);
        mouseClick(findChild(popup, "message"));
        keyClick(Qt.Key_Escape);
        verify(popup.visible, "still shown");
        compare(Book.errorMessage, expected);
        compare(main.currentPage, data.page);

        mouseClick(findChild(popup, "okButton"));
        verify(!popup.visible);
        compare(Book.errorMessage, "");
        compare(main.currentPage, data.page);
        compare(UiState.barsVisible, true);
    }

    // The failed open lands its card over the open update card, which takes
    // no input until "Ok"; then the update card is still there.
    function test_errorCardAboveUpdateCard() {
        const main = createStartedMain();
        clickRow(main, "updateRow");
        const updateLoader = part(main, "updatePopupLoader");
        verify(main.updateOpen);
        verify(updateLoader.item);
        const popup = part(main, "errorPopup");

        ignoreWarning(/^Book load failed: /);
        Book.openFromPath(Fixtures.textFile("broken.epub", "no zip archive"));
        tryVerify(() => popup.visible, Fixtures.patience);
        verify(popup.z > updateLoader.z);
        // Beside both cards: the update backdrop would close its card.
        mouseClick(main.contentItem, 10, 10);
        verify(main.updateOpen, "the error overlay took the click");
        verify(popup.visible, "and kept its card");
        const updateOk = findChild(findChild(updateLoader.item, "card"), "closeButton");
        const okCentre = updateOk.mapToItem(main.contentItem, updateOk.width / 2, updateOk.height / 2);
        compare(main.contentItem.childAt(okCentre.x, okCentre.y), popup, "the update card's Ok lies under the error card");

        mouseClick(findChild(popup, "okButton"));
        verify(!popup.visible);
        verify(main.updateOpen);
        mouseClick(main.contentItem, 10, 10);
        verify(!main.updateOpen, "the update card takes input again");
    }

    // --- Update card -------------------------------------------------------

    function test_updateCard_data() {
        return [
            { tag: "Escape at once", input: "escape", closes: true },
            { tag: "click beside the card", input: "backdrop", closes: true },
            { tag: "click on the card", input: "card", closes: false },
            { tag: "Ok", input: "ok", closes: true }
        ];
    }

    function test_updateCard(data) {
        const main = createStartedMain();
        part(main, "sidebar").navigateTo("history");
        clickRow(main, "updateRow");
        const loader = part(main, "updatePopupLoader");
        tryVerify(() => loader.item !== null && findChild(loader.item, "card") !== null, Fixtures.patience, "the card loads");
        const card = findChild(loader.item, "card");
        compare(findChild(card, "versionText").text, "Current version: " + AppInfo.version);
        compare(card.width, 360);

        if (data.input === "escape")
            keyClick(Qt.Key_Escape);
        else if (data.input === "backdrop")
            mouseClick(main.contentItem, 10, 10);
        else if (data.input === "card")
            mouseClick(card, 8, 8);
        else
            mouseClick(findChild(card, "closeButton"));
        compare(main.updateOpen, !data.closes);
        compare(loader.item === null, data.closes);
        compare(main.currentPage, "history", "the page stays");
    }

    // --- Custom theme page -------------------------------------------------

    // Picks a new surface colour in its row's dialog, as a user does, and
    // returns its text.
    function pickSurface(main: var): string {
        const before = String(ThemeManager.customTheme.surface);
        mouseClick(findChild(part(main, "colorRow_surface"), "swatchArea"));
        const dialog = Palettes.shownDialog(testCase, main);
        const hue = findChild(dialog, "hueSlider");
        waitForItemPolished(dialog);
        mouseClick(hue, hue.width * 0.3, hue.height / 2);
        const picked = String(ThemeManager.customTheme.surface);
        verify(picked !== before, "the palette follows the dialog");
        mouseClick(Palettes.button(dialog, "OK"));
        tryVerify(() => !dialog.visible, Fixtures.patience);
        return picked;
    }

    function openCustomPage(main: var) {
        mouseClick(findChild(testCase.drawerRow(main, "customRow"), "rightIconArea"));
        compare(main.currentPage, "customTheme");
        compare(ThemeManager.currentThemeName, "custom");
        waitForItemPolished(part(main, "topPanel"));
    }

    // Edited on the page reached through the drawer, then left through
    // another row: applied only under the custom theme.
    function test_customPageLeft_data() {
        return [
            { tag: "to History", theme: "custom", row: "historyRow", page: "history", applied: true },
            { tag: "to Settings", theme: "custom", row: "settingsRow", page: "starter", applied: true },
            { tag: "Update keeps the page", theme: "custom", row: "updateRow", page: "customTheme", applied: false },
            { tag: "to History under the dark theme", theme: "dark", row: "historyRow", page: "history", applied: false }
        ];
    }

    function test_customPageLeft(data) {
        const main = createStartedMain();
        openCustomPage(main);
        if (data.theme === "dark")
            clickRow(main, "darkRow");
        const picked = testCase.pickSurface(main);
        compare(storedSpy.count, 0, "a pick alone stores nothing");

        clickRow(main, data.row);
        compare(main.currentPage, data.page);
        compare(ThemeManager.currentThemeName, data.theme);
        const expected = Palettes.texts(DarkTheme, ThemeManager.colorKeys);
        expected.surface = picked;
        compare(Palettes.texts(ThemeManager.customTheme, ThemeManager.colorKeys), expected, "the pick stays in the palette");
        if (data.applied) {
            compare(storedSpy.count, 1);
            compare(UiState.customThemeColors, expected, "the 20 colour texts");
            compare(String(part(main, "header").color), picked, "the window paints with it");
        } else {
            compare(storedSpy.count, 0);
            compare(UiState.customThemeColors, {});
        }
    }

    // Quitting closes the window with the page as it is: the picked colours
    // are kept as leaving the page would keep them, and only then.
    function test_closingKeepsPickedColours_data() {
        return [
            { tag: "page shown under the custom theme", dark: false, leave: false, applied: true },
            { tag: "page shown under the dark theme", dark: true, leave: false, applied: false },
            { tag: "picked under dark, custom chosen on the history page", dark: true, leave: true, applied: false }
        ];
    }

    function test_closingKeepsPickedColours(data) {
        const main = createStartedMain();
        openCustomPage(main);
        if (data.dark)
            clickRow(main, "darkRow");
        const picked = testCase.pickSurface(main);
        if (data.leave) {
            clickRow(main, "historyRow");
            clickRow(main, "customRow");
            compare(ThemeManager.currentThemeName, "custom");
        }
        compare(storedSpy.count, 0);

        main.close();
        verify(!main.visible);
        compare(storedSpy.count, data.applied ? 1 : 0);
        compare(UiState.customThemeColors.surface, data.applied ? picked : undefined);
    }
}
