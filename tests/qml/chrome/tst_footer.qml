import QtQuick
import QtTest
import Veloran
import VeloranTest
import "Colours.js" as Colours
import "../support/Palettes.js" as Palettes

// The footer over real books, placed as the window places it: in a loader
// that gives it a width and takes its height.
TestCase {
    id: testCase

    name: "Footer"
    when: windowShown
    visible: true
    width: 640
    height: 120

    Component {
        id: loaderComponent

        Loader {
            // Bound components fail in a Loader on this Qt: reach the outer item by its id.
            width: testCase.width // qmllint disable unqualified
            sourceComponent: Footer {
                // The window's commands on the reader page, as the main window's.
                commands: WindowCommands {
                    windowContent: testCase // qmllint disable unqualified
                    readerShown: true
                }
            }
        }
    }

    SignalSpy {
        id: restoreSpy

        target: ReadingModel
        signalName: "restoreReady"
    }

    SignalSpy {
        id: rebuiltSpy

        target: ReadingModel
        signalName: "pagePairsRebuilt"
    }

    function init() {
        failOnWarning(/.?/);
        Book.close();
        Book.clearError();
        ReadingModel.setMangaLandscape(false);
        ThemeManager.currentThemeName = "dark";
        ThemeManager.loadCustomColors(Palettes.texts(DarkTheme, ThemeManager.colorKeys));
        restoreSpy.clear();
        rebuiltSpy.clear();
    }

    function cleanup() {
        Book.close();
    }

    function createFooter() {
        const loader = createTemporaryObject(loaderComponent, testCase);
        verify(loader);
        verify(loader.item);
        return loader;
    }

    function part(loader, name) {
        const item = findChild(loader.item, name);
        verify(item, name);
        return item;
    }

    function openAndWait(path) {
        Book.openFromPath(path);
        tryVerify(() => restoreSpy.count > 0, Fixtures.patience, "restored");
        verify(Book.hasBook);
    }

    function test_sizeInTheLoader() {
        const loader = createFooter();
        compare(loader.item.width, testCase.width);
        compare(loader.item.height, 28);
        compare(loader.height, 28, "the loader takes the footer's height");
        const divider = part(loader, "divider");
        compare(divider.y, 0);
        compare(divider.width, testCase.width);
    }

    function test_whatShows_data() {
        return [
            { tag: "no book", book: "none", counter: "", toggles: true },
            { tag: "short text book", book: "text", counter: "1/1", toggles: false },
            { tag: "image folder, portrait", book: "images", counter: "1/3", toggles: true }
        ];
    }

    // Toggles only without a text book; the counter only with a book.
    function test_whatShows(data) {
        if (data.book === "text")
            openAndWait(Fixtures.textBook(3));
        else if (data.book === "images")
            openAndWait(Fixtures.imageFolder([Qt.size(60, 90), Qt.size(60, 90), Qt.size(60, 90)]));
        const loader = createFooter();
        const counter = part(loader, "pageCounter");
        compare(counter.visible, data.book !== "none");
        compare(counter.text, data.counter);
        compare(part(loader, "directionToggle").visible, data.toggles);
        compare(part(loader, "pageShiftToggle").visible, data.toggles);
        verify(!part(loader, "spinner").visible, "nothing left to measure");
        verify(!part(loader, "spinnerAnimation").running);
        if (data.book !== "none") {
            // The counter's right edge keeps 16 px from the footer's.
            compare(counter.x + counter.width, loader.item.width - 16);
        }
    }

    // Far more rows than are laid out at once around the reading position:
    // the rest is measured in the background once the book is installed.
    function test_spinnerWhileMeasuring() {
        const loader = createFooter();
        const spinner = part(loader, "spinner");
        const animation = part(loader, "spinnerAnimation");
        let seen = null;
        const look = () => seen = {
            "measuring": ReadingModel.measuring,
            "spinner": spinner.visible,
            "turning": animation.running,
            "toggles": part(loader, "directionToggle").visible
        };
        // Handlers of the book's announcement run after the reading model has
        // laid out the rows around the reading position.
        Book.bookChanged.connect(look);
        openAndWait(Fixtures.textBook(2000));
        Book.bookChanged.disconnect(look);
        compare(seen, { "measuring": true, "spinner": true, "turning": true, "toggles": false });
        compare(spinner.x, 16);
        tryVerify(() => !ReadingModel.measuring, Fixtures.patience);
        verify(!spinner.visible);
        verify(!animation.running);
        compare(part(loader, "pageCounter").text, ReadingModel.currentPage + "/" + ReadingModel.totalPages);
        verify(ReadingModel.totalPages > 1);
    }

    // Landscape, pages taller than wide: with the shift off the pairs are the
    // cover, 1-2, 3-4, 5; with it on the cover, 1, 2-3, 4-5.
    function test_toggles_data() {
        return [
            { tag: "off, then on and off again while pages 1-2 show", pageHeight: 90, shownFirstPage: 1, counters: ["2/4", "3/4", "2/4"], rebuilt: [2, 1] },
            { tag: "off, then on and off again while the cover shows", pageHeight: 91, shownFirstPage: 0, counters: ["1/4", "1/4", "1/4"], rebuilt: [0, 0] }
        ];
    }

    function test_toggles(data) {
        ReadingModel.setMangaLandscape(true);
        // A size of its own: a folder is known by its names and sizes.
        const tall = Qt.size(60, data.pageHeight);
        openAndWait(Fixtures.imageFolder([tall, tall, tall, tall, tall, tall]));
        const loader = createFooter();
        const shift = part(loader, "pageShiftToggle");
        const direction = part(loader, "directionToggle");
        const counter = part(loader, "pageCounter");
        // A book never opened before starts right to left with the shift on.
        verify(ReadingModel.pageShift);
        verify(ReadingModel.mangaRTL);
        verify(Qt.colorEqual(shift.iconColor, ThemeManager.currentTheme.buttonAccent));
        verify(Qt.colorEqual(direction.iconColor, ThemeManager.currentTheme.buttonAccent));
        compare(shift.x, 44);
        compare(shift.width, 24);
        compare(shift.height, 24);

        mouseClick(shift);
        verify(!ReadingModel.pageShift);
        verify(Qt.colorEqual(shift.iconColor, ThemeManager.currentTheme.dimText));
        rebuiltSpy.clear();
        // What the image view reports when it shows the spread.
        ReadingModel.setScrollInfo(data.shownFirstPage, 0);
        compare(counter.text, data.counters[0]);
        mouseClick(shift);
        verify(ReadingModel.pageShift);
        compare(counter.text, data.counters[1]);
        mouseClick(shift);
        verify(!ReadingModel.pageShift);
        compare(counter.text, data.counters[2]);
        compare(rebuiltSpy.count, 2);
        compare(rebuiltSpy.signalArguments.map(args => args[0]), data.rebuilt);

        mouseClick(direction);
        verify(!ReadingModel.mangaRTL);
        verify(Qt.colorEqual(direction.iconColor, ThemeManager.currentTheme.dimText));
        mouseClick(direction);
        verify(ReadingModel.mangaRTL);
    }

    // While no book is held the model's page is 0: the click passes pair 0.
    function test_shiftClickWithoutBook() {
        const loader = createFooter();
        compare(ReadingModel.currentPage, 0);
        const before = ReadingModel.pageShift;
        mouseClick(part(loader, "pageShiftToggle"));
        compare(ReadingModel.pageShift, !before);
        mouseClick(part(loader, "pageShiftToggle"));
        compare(ReadingModel.pageShift, before);
    }

    function test_themeRecolours_data() {
        return [
            { tag: "dark", theme: "dark" },
            { tag: "light", theme: "light" },
            { tag: "custom", theme: "custom" }
        ];
    }

    function test_themeRecolours(data) {
        ThemeManager.customTheme.footerBg = "#204060";
        ThemeManager.customTheme.divider = "#ff8000";
        const loader = createFooter();
        ThemeManager.currentThemeName = data.theme;
        const image = grabImage(loader.item);
        verify(Colours.near(image.pixel(300, 14), ThemeManager.currentTheme.footerBg), "background");
        verify(Colours.near(image.pixel(300, 0), Qt.tint(ThemeManager.currentTheme.footerBg, ThemeManager.currentTheme.divider)), "divider on the top row");
    }
}
