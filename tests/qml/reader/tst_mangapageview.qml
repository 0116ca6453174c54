pragma ComponentBehavior: Bound

import QtQuick
import QtTest
import Veloran
import VeloranTest

TestCase {
    id: testCase

    name: "MangaPageView"
    when: windowShown
    visible: true
    width: 820
    height: 820

    Component {
        id: viewComponent

        MangaPageView {
            width: 600
            height: 800
            // The window's commands on the reader page, as the main window's.
            commands: WindowCommands {
                windowContent: testCase
                readerShown: true
            }
        }
    }

    SignalSpy {
        id: savedSpy

        target: ReadingModel
        signalName: "positionSaved"
    }

    SignalSpy {
        id: pairsSpy

        target: ReadingModel
        signalName: "totalPagePairsChanged"
    }

    property int _folders: 0

    // A folder of its own for every call (the first page's width differs),
    // so that no saved page carries over between tests.
    function newFolder(pages: int): string {
        const sizes = [Qt.size(60 + (++testCase._folders), 90)];
        for (let i = 1; i < pages; ++i)
            sizes.push(Qt.size(60, 90));
        return Fixtures.imageFolder(sizes);
    }

    function createView(properties) {
        const view = createTemporaryObject(viewComponent, testCase, properties || {});
        verify(view);
        return view;
    }

    function open(view, path) {
        Book.openFromPath(path);
        tryCompare(view, "contentReady", true, Fixtures.patience);
        verify(Book.hasBook, Book.errorMessage);
        savedSpy.clear();
        pairsSpy.clear();
    }

    function area(view) {
        return findChild(view, "pageArea");
    }

    // The pages on screen, left first.
    function shown(view) {
        const a = area(view);
        return a.rightChunk >= 0 ? [a.leftChunk, a.rightChunk] : (a.leftChunk >= 0 ? [a.leftChunk] : []);
    }

    // The colour the fixture gives page `index`.
    function pageColor(index: int): color {
        return Qt.hsva((index * 47 % 360) / 360, 160 / 255, 220 / 255, 1);
    }

    function compareColor(actual, expected, message) {
        verify(Math.abs(actual.r - expected.r) < 0.03 && Math.abs(actual.g - expected.g) < 0.03 && Math.abs(actual.b - expected.b) < 0.03, message + ": " + actual + " is not " + expected);
    }

    function swipe(view, dx: real) {
        const y = view.height / 2;
        const x = view.width / 2 - dx / 2;
        mousePress(view, x, y);
        mouseMove(view, x + dx / 2, y, -1, Qt.LeftButton);
        mouseMove(view, x + dx, y, -1, Qt.LeftButton);
        mouseRelease(view, x + dx, y);
    }

    function tap(view, x: real) {
        mouseClick(view, x, view.height / 2);
    }

    function init() {
        failOnWarning(/.?/);
        ReadingPreferences.verticalMargin = 8;
        UiState.barsVisible = true;
        savedSpy.clear();
        pairsSpy.clear();
    }

    function cleanup() {
        Book.close();
        testCase.Window.window.visibility = Window.Windowed;
    }

    function test_orientation_data() {
        return [
            { tag: "square is portrait", width: 600, height: 600, landscape: false, pairs: 10 },
            { tag: "one pixel wider is landscape", width: 601, height: 600, landscape: true, pairs: 6 },
            { tag: "tall", width: 600, height: 800, landscape: false, pairs: 10 }
        ];
    }

    function test_orientation(data) {
        const view = createView({ width: data.width, height: data.height });
        compare(view.landscape, data.landscape);
        open(view, newFolder(10));
        // Landscape: pages 0 and 1 alone, then spreads.
        compare(ReadingModel.totalPagePairs, data.pairs);
    }

    function test_resizeReportsOnlyTheLastOrientation() {
        const view = createView({ width: 800, height: 600 });
        open(view, newFolder(10));
        compare(ReadingModel.totalPagePairs, 6);
        const debounce = findChild(view, "landscapeDebounce");
        compare(debounce.interval, 150);
        view.width = 500;
        view.width = 800;
        verify(debounce.running);
        wait(300);
        compare(pairsSpy.count, 0, "crossed the square and back within 150 ms");

        // Reported when the debounce fires, not at the resize.
        view.width = 500;
        verify(debounce.running);
        compare(pairsSpy.count, 0, "not at once");
        tryCompare(pairsSpy, "count", 1);
        verify(!debounce.running);
        compare(ReadingModel.totalPagePairs, 10);
    }

    function test_withoutBookNothingHappens() {
        const view = createView();
        for (const key of ["handlePageDown", "handlePageUp", "handleScrollDown", "handleScrollUp"])
            view[key]();
        swipe(view, 200);
        swipe(view, -200);
        tap(view, 50);
        tap(view, 550);
        view.showPair(0);
        wait(200);
        compare(view.currentPair, 0);
        compare(shown(view), []);
        compare(findChild(view, "leftImg").visible, false);
        compare(savedSpy.count, 0);
    }

    function test_showPairBeforeRestore() {
        const view = createView();
        open(view, newFolder(10));
        view.resetViewState();
        view.showPair(3);
        compare(view.currentPair, 3);
        compare(shown(view), []);
        compare(savedSpy.count, 0);

        ReadingModel.restoreReady(5, 0);
        compare(view.currentPair, 5);
        compare(shown(view), [5]);
        compare(savedSpy.count, 1);
        compare(ReadingModel.currentChunk, 5);
    }

    function test_noTurnPastTheEnds_data() {
        const rows = [];
        for (const end of ["first", "last"]) {
            for (const rtl of [true, false]) {
                for (const gesture of ["key", "swipe", "tap"])
                    rows.push({ tag: end + " pair, " + (rtl ? "right to left" : "left to right") + ", " + gesture, end: end, rtl: rtl, gesture: gesture });
            }
        }
        return rows;
    }

    function test_noTurnPastTheEnds(data) {
        const view = createView();
        open(view, newFolder(6));
        ReadingModel.setMangaRTL(data.rtl);
        const forward = data.end === "last";
        view.showPair(forward ? 5 : 0);
        savedSpy.clear();
        // The gesture that would go beyond the end.
        if (data.gesture === "key")
            forward ? view.handlePageDown() : view.handlePageUp();
        else if (data.gesture === "swipe")
            swipe(view, forward === data.rtl ? -200 : 200);
        else
            tap(view, forward === data.rtl ? 50 : 550);
        wait(200);
        compare(view.currentPair, forward ? 5 : 0);
        compare(savedSpy.count, 0);
        compare(UiState.barsVisible, true);
    }

    function test_progress_data() {
        return [
            { tag: "one pair", pages: 1, progress: [0] },
            { tag: "two pairs", pages: 2, progress: [0, 1] },
            { tag: "five pairs", pages: 5, progress: [0, 0.25, 0.5, 0.75, 1] }
        ];
    }

    function test_progress(data) {
        const view = createView();
        open(view, newFolder(data.pages));
        for (let pair = 0; pair < data.pages; ++pair) {
            view.showPair(pair);
            compare(ReadingModel.progress, data.progress[pair]);
            compare(ReadingModel.currentChunk, pair);
        }
    }

    function test_singlePageFillsTheArea() {
        const view = createView();
        open(view, newFolder(4));
        const left = findChild(view, "leftImg");
        const right = findChild(view, "rightImg");
        const a = area(view);
        compare(a.x, 8);
        compare(a.width, view.width - 16);
        compare(left.width, a.width);
        compare(left.height, a.height);
        compare(left.horizontalAlignment, Image.AlignHCenter);
        compare(right.visible, false);
        compare(left.sourceSize, Qt.size(left.width, left.height));
        tryCompare(left, "status", Image.Ready, Fixtures.patience);
        compare(findChild(view, "busyIndicator").visible, false);
    }

    function test_spreadMeetsAtTheSpine_data() {
        return [
            { tag: "right to left", rtl: true, left: 3, right: 2 },
            { tag: "left to right", rtl: false, left: 2, right: 3 }
        ];
    }

    function test_spreadMeetsAtTheSpine(data) {
        const view = createView({ width: 800, height: 600 });
        open(view, newFolder(6));
        ReadingModel.setMangaRTL(data.rtl);
        view.showPair(2);
        compare(shown(view), [data.left, data.right]);
        const left = findChild(view, "leftImg");
        const right = findChild(view, "rightImg");
        compare(left.width, area(view).width / 2);
        compare(right.x, area(view).width / 2);
        compare(left.horizontalAlignment, Image.AlignRight);
        compare(right.horizontalAlignment, Image.AlignLeft);
        tryCompare(left, "status", Image.Ready, Fixtures.patience);
        tryCompare(right, "status", Image.Ready, Fixtures.patience);
        waitForRendering(view, 200);

        const image = grabImage(view);
        const spine = view.width / 2;
        compareColor(image.pixel(spine - 2, 300), pageColor(data.left), "left of the spine");
        compareColor(image.pixel(spine + 2, 300), pageColor(data.right), "right of the spine");
    }

    function test_directionToggleSwapsAtOnce() {
        const view = createView({ width: 800, height: 600 });
        open(view, newFolder(6));
        view.showPair(2);
        compare(shown(view), [3, 2]);
        ReadingModel.setMangaRTL(false);
        compare(shown(view), [2, 3]);
        compare(view.currentPair, 2);
        compare(ReadingModel.currentChunk, 2);
    }

    // A 600 px wide view: swipes need more than 72 px sideways.
    function test_gestures_data() {
        return [
            { tag: "rtl, swipe left", rtl: true, swipe: -200, turn: 1 },
            { tag: "rtl, swipe right", rtl: true, swipe: 200, turn: -1 },
            { tag: "rtl, tap left third", rtl: true, tap: 100, turn: 1 },
            { tag: "rtl, tap right third", rtl: true, tap: 500, turn: -1 },
            { tag: "rtl, tap middle", rtl: true, tap: 300, bars: true },
            { tag: "ltr, swipe right", rtl: false, swipe: 200, turn: 1 },
            { tag: "ltr, swipe left", rtl: false, swipe: -200, turn: -1 },
            { tag: "ltr, tap right third", rtl: false, tap: 500, turn: 1 },
            { tag: "ltr, tap left third", rtl: false, tap: 100, turn: -1 },
            { tag: "ltr, tap middle", rtl: false, tap: 300, bars: true },
            { tag: "tap at one third is middle", rtl: true, tap: 200, bars: true },
            { tag: "tap at two thirds is middle", rtl: false, tap: 400, bars: true },
            { tag: "swipe of 73 px", rtl: false, swipe: 73, turn: 1 },
            { tag: "swipe of -73 px", rtl: false, swipe: -73, turn: -1 },
            { tag: "drag of 72 px is none", rtl: false, swipe: 72 },
            { tag: "drag of 9 px is none", rtl: false, swipe: 9 }
        ];
    }

    function test_gestures(data) {
        const view = createView();
        open(view, newFolder(10));
        ReadingModel.setMangaRTL(data.rtl);
        view.showPair(4);
        savedSpy.clear();
        if (data.swipe !== undefined)
            swipe(view, data.swipe);
        else
            tap(view, data.tap);
        if (data.turn)
            tryCompare(view, "currentPair", 4 + data.turn);
        else if (data.bars)
            tryCompare(UiState, "barsVisible", false);
        else
            wait(200);
        compare(view.currentPair, 4 + (data.turn || 0));
        compare(savedSpy.count, data.turn ? 1 : 0);
        compare(UiState.barsVisible, !data.bars);
    }

    function test_pointerPaths_data() {
        return [
            { tag: "out 20 px and back", path: [[20, 0], [0, 0]], tap: false },
            { tag: "8 px sideways, far down", path: [[8, 150], [4, 300]], tap: true },
            { tag: "9 px sideways, back", path: [[9, 0], [0, 10]], tap: false }
        ];
    }

    // Only sideways movement counts: past 8 px the press is no tap any more.
    function test_pointerPaths(data) {
        const view = createView();
        open(view, newFolder(10));
        view.showPair(4);
        const x = 300;
        const y = 200;
        mousePress(view, x, y);
        for (const step of data.path)
            mouseMove(view, x + step[0], y + step[1], -1, Qt.LeftButton);
        const end = data.path[data.path.length - 1];
        mouseRelease(view, x + end[0], y + end[1]);
        if (data.tap)
            tryCompare(UiState, "barsVisible", false);
        else
            wait(200);
        compare(UiState.barsVisible, !data.tap, "a tap in the middle flips the bars");
        compare(view.currentPair, 4);
    }

    function test_doubleClick_data() {
        return [
            { tag: "windowed", from: Window.Windowed, to: Window.FullScreen },
            { tag: "maximised", from: Window.Maximized, to: Window.FullScreen },
            { tag: "full screen", from: Window.FullScreen, to: Window.Windowed }
        ];
    }

    function test_doubleClick(data) {
        const view = createView();
        open(view, newFolder(10));
        view.showPair(4);
        savedSpy.clear();
        const window = view.Window.window;
        window.visibility = data.from;
        for (const x of [100, 300, 500]) {
            mouseDoubleClickSequence(view, x, 200);
            compare(window.visibility, data.to);
            window.visibility = data.from;
        }
        wait(200);
        compare(view.currentPair, 4, "no page turned");
        compare(UiState.barsVisible, true, "bars not flipped");
        compare(savedSpy.count, 0);
    }

    function test_orientationKeepsThePairIndex_data() {
        return [
            { tag: "still in range", at: 3, shows: 3, pages: [4, 5] },
            { tag: "beyond the spreads", at: 8, shows: 5, pages: [8, 9] }
        ];
    }

    function test_orientationKeepsThePairIndex(data) {
        const view = createView({ width: 600, height: 800 });
        open(view, newFolder(10));
        ReadingModel.setMangaRTL(false);
        view.showPair(data.at - 1);
        view.handlePageDown(); // a turn by the reader
        compare(view.currentPair, data.at);
        view.width = 1000;
        tryCompare(ReadingModel, "totalPagePairs", 6);
        compare(view.currentPair, data.shows);
        compare(shown(view), data.pages);
        compare(ReadingModel.currentChunk, data.pages[0]);
    }

    function test_loadingAnotherBookClears() {
        const view = createView();
        const second = newFolder(12);
        open(view, second);
        view.showPair(7);
        open(view, newFolder(10));
        view.showPair(4);

        let atLoad = null;
        const onLoading = () => {
            if (Book.loading)
                atLoad = { pair: view.currentPair, shown: shown(view), ready: view.contentReady };
        };
        Book.loadingChanged.connect(onLoading);
        Book.openFromPath(second);
        Book.loadingChanged.disconnect(onLoading);
        compare(atLoad, { pair: 0, shown: [], ready: false });
        tryCompare(view, "contentReady", true, Fixtures.patience);
        compare(view.currentPair, 7, "the new book's saved page");
        compare(shown(view), [7]);
    }

    function test_closingClears() {
        const view = createView();
        open(view, newFolder(10));
        view.showPair(6);
        Book.close();
        compare(view.contentReady, false);
        compare(view.currentPair, 0);
        compare(shown(view), []);
    }

    // At start-up the window is 0 x 0 when the view is made and reports
    // portrait; its real, landscape size comes after the restore. The spreads
    // that brings must still show the saved page, until the reader turns one.
    function test_restoredPageSurvivesTheFirstRepairing_data() {
        return [
            { tag: "restored page 20", turn: false, pair: 11, pages: [20, 21] },
            { tag: "after a turn the index stays", turn: true, pair: 21, pages: [40, 41] }
        ];
    }

    function test_restoredPageSurvivesTheFirstRepairing(data) {
        const path = newFolder(60);
        const view = createView({ width: 0, height: 0 });
        open(view, path);
        ReadingModel.setScrollInfo(20, 0.7);
        Book.close();

        open(view, path);
        compare(view.currentPair, 20);
        compare(shown(view), [20]);
        if (data.turn) {
            view.handlePageDown();
            compare(shown(view), [21]);
        }
        ReadingModel.setMangaRTL(false);
        view.width = 1280;
        view.height = 900;
        tryCompare(ReadingModel, "totalPagePairs", 31);
        compare(view.currentPair, data.pair);
        compare(shown(view), data.pages);
        compare(ReadingModel.currentChunk, data.pages[0]);

        // Every later re-pairing keeps the index.
        view.width = 600;
        tryCompare(ReadingModel, "totalPagePairs", 60);
        compare(view.currentPair, data.pair);
        compare(shown(view), [data.pair]);
    }
}
