pragma ComponentBehavior: Bound

import QtQuick
import QtTest
import Veloran
import VeloranTest

TestCase {
    id: testCase

    name: "ScrollPageView"
    when: windowShown
    visible: true
    width: 640
    height: 480

    Component {
        id: viewComponent

        ScrollPageView {
            width: 600
            height: 400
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
        id: rowsSpy

        target: ReadingModel
        signalName: "dataChanged"
    }

    property int _books: 0

    // A book of its own for every call, so no saved position carries over.
    function newBook(paragraphs: int, first: string): string {
        const texts = [first !== undefined ? first : "Book " + (++testCase._books) + " of this test file."];
        for (let i = 1; i <= paragraphs; ++i)
            texts.push("Paragraph " + i + ". The river ran slow and brown under the bridge, and the reader turned the page to see where it went next.");
        return Fixtures.textBookOf(texts);
    }

    function createView(properties) {
        const view = createTemporaryObject(viewComponent, testCase, properties || {});
        verify(view);
        return view;
    }

    function list(view) {
        return findChild(view, "chunkListView");
    }

    function topRow(view): int {
        const l = list(view);
        return l.indexAt(l.width / 2, l.contentY + 10);
    }

    function open(view, path) {
        Book.openFromPath(path);
        tryCompare(Book, "loading", false, Fixtures.patience);
        verify(Book.hasBook, Book.errorMessage);
        tryCompare(view, "restoreReady", true, Fixtures.patience);
        savedSpy.clear();
    }

    function waitForAnimation(view) {
        tryCompare(findChild(view, "scrollAnimation"), "running", false);
    }

    function init() {
        failOnWarning(/.?/);
        ReadingPreferences.fontSize = 16;
        ReadingPreferences.lineSpacing = 1.0;
        ReadingPreferences.horizontalMargin = 32;
        ReadingPreferences.verticalMargin = 8;
        UiState.barsVisible = true;
        savedSpy.clear();
        rowsSpy.clear();
    }

    function cleanup() {
        Book.close();
        testCase.Window.window.visibility = Window.Windowed;
    }

    function test_layoutWidth_data() {
        return [
            { tag: "raised to 100", width: 150, margin: 32, sent: 100 },
            { tag: "whole pixels", width: 800.7, margin: 32, sent: 720 },
            { tag: "no margin", width: 600, margin: 0, sent: 584 },
            { tag: "wide margin", width: 500, margin: 100, sent: 284 },
            { tag: "no width sends nothing", width: 0, margin: 32, sent: 420 }
        ];
    }

    function test_layoutWidth(data) {
        const view = createView({ width: 500 });
        open(view, newBook(40));
        const l = list(view);
        // A starved core may leave a row to the pool: its layout comes later.
        tryVerify(() => Fixtures.layoutWidth(l.itemAtIndex(0).layout) === 500 - 16 - 64,
            Fixtures.patience);

        ReadingPreferences.horizontalMargin = data.margin;
        view.width = data.width;
        const row = l.itemAtIndex(0);
        tryVerify(() => Fixtures.layoutWidth(row.layout) === data.sent, Fixtures.patience,
            "laid out at the width sent");
        compare(row.width, l.width);
        compare(row.horizontalMargin, data.margin);
    }

    function test_restore_data() {
        return [
            { tag: "fresh book at the top", row: -1, offset: 0 },
            { tag: "saved row and offset", row: 12, offset: 20 },
            { tag: "saved offset above the row", row: 9, offset: -6 }
        ];
    }

    function test_restore(data) {
        const path = newBook(200);
        const view = createView();
        if (data.row >= 0) {
            open(view, path);
            ReadingModel.setScrollPosition(data.row, data.offset, 0.3);
            Book.close();
        }
        compare(view.contentReady, false);
        // A text book's restore arrives while the book is being installed,
        // and the view shows the place inside its handler.
        let installed = null;
        const atInstall = () => installed = {
            contentReady: view.contentReady,
            restoreReady: view.restoreReady
        };
        Book.bookChanged.connect(atInstall);
        Book.openFromPath(path);
        tryCompare(view, "restoreReady", true, Fixtures.patience);
        Book.bookChanged.disconnect(atInstall);
        compare(installed, { contentReady: true, restoreReady: true }, "positioned while installed");
        savedSpy.clear();

        const row = Math.max(0, data.row);
        const l = list(view);
        compare(l.contentY - l.itemAtIndex(row).y, data.offset);
        compare(topRow(view), row);
        wait(300);
        compare(savedSpy.count, 0, "the positioning itself is not reported");
    }

    // A place near the end of a book restored while the rows below it still
    // have a placeholder's height (their layout on its way from the pool, as
    // on a loaded machine): the list cannot scroll there yet, and takes the
    // place once their heights arrive.
    function test_restoreBeforeTheRowsBelowAreMeasured() {
        const texts = ["Book " + (++testCase._books) + "."];
        for (let i = 1; i <= 300; ++i)
            texts.push("Paragraph " + i + ". " + "The river ran slow and brown under the bridge, and the reader turned the page to see where it went next. ".repeat(8));
        Book.openFromPath(Fixtures.textBookOf(texts));
        tryCompare(Book, "hasBook", true, Fixtures.patience);
        verify(ReadingModel.measuring, "the rows past the window wait for the book's pass");
        const view = createView();
        const l = list(view);
        const row = ReadingModel.rowCount() - 3;
        ReadingModel.restoreReady(row, 7);
        tryCompare(ReadingModel, "measuring", false, Fixtures.patience);
        waitForItemPolished(l);
        compare(topRow(view), row);
        compare(l.contentY - l.itemAtIndex(row).y, 7);
        compare(savedSpy.count, 0, "the positioning itself is not reported");
    }

    function test_laterRestoreWins() {
        const view = createView();
        open(view, newBook(200));
        const l = list(view);
        ReadingModel.restoreReady(5, 0);
        ReadingModel.restoreReady(9, 7);
        compare(topRow(view), 9);
        compare(l.contentY - l.itemAtIndex(9).y, 7);
    }

    function test_restoreWhileReadingKeepsReporting() {
        const view = createView();
        open(view, newBook(200));
        const l = list(view);
        ReadingModel.restoreReady(20, 0);
        compare(view.restoreReady, true, "still reading");
        compare(l.count, ReadingModel.rowCount(), "rows kept");
        compare(topRow(view), 20);
        const reports = savedSpy.count;
        view.lastScrollSyncTime = 0;
        l.contentY += 30;
        compare(savedSpy.count, reports + 1, "reports go on after the restore");
    }

    // Opened deep inside a book, the list makes only the rows at the place
    // and its first row (which a list always makes as its current row): no
    // other row above the place is made, laid out or painted on the way.
    function test_openDeepMakesNoFirstRows() {
        const path = newBook(800);
        open(createView(), path);
        const deep = Math.floor(ReadingModel.rowCount() * 3 / 4);
        ReadingModel.setScrollPosition(deep, 12, 0.75);
        Book.close();
        // A view that never showed a row: every row in it is made here.
        const view = createView();
        const l = list(view);
        const made = [];
        const note = () => {
            const children = l.contentItem.children;
            for (let i = 0; i < children.length; ++i) {
                const row = children[i];
                if (row.pixelHeight !== undefined && made.indexOf(row.index) < 0)
                    made.push(row.index);
            }
        };
        l.contentItem.childrenChanged.connect(note);
        Book.openFromPath(path);
        tryCompare(view, "restoreReady", true, Fixtures.patience);
        waitForItemPolished(l);
        note();
        l.contentItem.childrenChanged.disconnect(note);
        compare(topRow(view), deep);
        verify(made.indexOf(deep) >= 0, "the place's row was made");
        compare(made.filter(row => row > 0 && row < deep), [], "rows above the place made");
    }

    // The view tells the model what it shows, and the rows beyond it in the
    // way it moves are laid out before the list makes them.
    function test_rowsAheadLaidOutBeforeTheyShow() {
        const view = createView();
        open(view, newBook(800));
        tryCompare(ReadingModel, "measuring", false, Fixtures.patience);
        const l = list(view);
        rowsSpy.clear();
        // Far below the rows laid out when the book opened.
        l.positionViewAtIndex(Math.floor(ReadingModel.rowCount() / 2), ListView.Beginning);
        waitForItemPolished(l);
        const lastShown = l.indexAt(l.width / 2, l.contentY + l.height - 1);
        verify(lastShown >= 0);
        const laidOut = () => {
            const rows = [];
            for (let i = 0; i < rowsSpy.count; ++i) {
                const args = rowsSpy.signalArguments[i];
                if (args[0].row === args[1].row)
                    rows.push(args[0].row);
            }
            return rows;
        };
        tryVerify(() => laidOut().some(row => row > lastShown + 1), Fixtures.patience, "rows below the view");
        verify(!laidOut().some(row => row < l.indexAt(l.width / 2, l.contentY)), "nothing above it");
    }

    // A jump across a long book ends at rest, whichever row the list holds
    // as its current one: nothing in the view goes on moving and drawing
    // frames once the scroll bar has faded.
    function test_jumpComesToRest() {
        const view = createView();
        open(view, newBook(3000));
        tryCompare(ReadingModel, "measuring", false, Fixtures.patience);
        const l = list(view);
        l.positionViewAtIndex(ReadingModel.rowCount() - 1, ListView.End);
        l.currentIndex = ReadingModel.rowCount() - 1;
        waitForItemPolished(l);
        let frames = 0;
        const counted = () => ++frames;
        testCase.Window.window.frameSwapped.connect(counted);
        tryVerify(() => {
            const before = frames;
            wait(300);
            return frames === before;
        }, 15000, "no frames while nothing moves"); // the bar fades in a second; a glide took minutes
        testCase.Window.window.frameSwapped.disconnect(counted);
    }

    // The list keeps the items it pools among its rows, only culled: they
    // are hidden, so that one standing where the window shows it neither
    // paints nor passes for a row in view. A visible item is always the
    // list's item for its row (or its current one).
    function test_pooledRowsAreHidden() {
        const view = createView();
        open(view, newBook(800));
        tryCompare(ReadingModel, "measuring", false, Fixtures.patience);
        const l = list(view);
        let pooled = 0;
        for (let screen = 0; screen < 12; ++screen) {
            l.contentY += (screen < 8 ? 1 : -1) * l.height;
            waitForItemPolished(l);
            const children = l.contentItem.children;
            for (let i = 0; i < children.length; ++i) {
                const row = children[i];
                if (row.pixelHeight === undefined)
                    continue;
                if (!row.visible)
                    ++pooled;
                else if (row !== l.currentItem) // kept where its row is, in view or not
                    verify(l.itemAtIndex(row.index) === row, "row " + row.index + " shown by another item");
            }
        }
        verify(pooled > 0, "the list pooled no item");
    }

    function test_loadingEmptiesAndCancels_data() {
        return [
            { tag: "just restored", animate: false },
            { tag: "running animation", animate: true }
        ];
    }

    function test_loadingEmptiesAndCancels(data) {
        const view = createView();
        open(view, newBook(200));
        if (data.animate)
            view.handlePageDown();
        else
            ReadingModel.restoreReady(30, 0);
        savedSpy.clear();
        Book.openFromPath(newBook(30));
        compare(view.contentReady, false);
        compare(view.restoreReady, false);
        compare(list(view).count, 0);
        compare(findChild(view, "scrollAnimation").running, false);
        tryCompare(view, "restoreReady", true, Fixtures.patience);
        wait(250);
        compare(savedSpy.count, 0, "neither the animation nor the restore reports");
        compare(topRow(view), 0, "the new book at its start");
    }

    function test_closingEmpties() {
        const view = createView();
        open(view, newBook(50));
        Book.close();
        compare(view.contentReady, false);
        compare(list(view).count, 0);
        view.syncScrollPosition();
        list(view).contentY += 50;
        compare(savedSpy.count, 0, "no row, no report");
    }

    function test_reportThrottle() {
        const view = createView();
        open(view, newBook(200));
        const l = list(view);
        view.lastScrollSyncTime = 0;
        l.contentY += 7;
        compare(savedSpy.count, 1, "the first change reports");
        compare(ReadingModel.currentChunk, topRow(view));
        // The last report is set ahead of the clock, so that the changes fall
        // within the interval however long a busy machine takes over them.
        view.lastScrollSyncTime = Date.now() + 60000;
        for (let step = 0; step < 9; ++step)
            l.contentY += 7;
        compare(savedSpy.count, 1, "changes within 250 ms are dropped");

        view.lastScrollSyncTime = Date.now() - 250;
        l.contentY += 7;
        compare(savedSpy.count, 2, "250 ms after the last report");
        view.lastScrollSyncTime = Date.now() + 60000;
        l.contentY += 7;
        compare(savedSpy.count, 2);

        // The end of a movement always reports the exact place.
        view.lastScrollSyncTime = Date.now();
        mouseDrag(l, l.width / 2, 300, 0, -150);
        tryCompare(l, "moving", false);
        verify(savedSpy.count >= 3);
        const row = topRow(view);
        compare(ReadingModel.currentChunk, row);
        const item = l.itemAtIndex(row);
        const saved = savedSpy.count;
        view.syncScrollPosition();
        compare(savedSpy.count, saved + 1);
        fuzzyCompare(ReadingModel.progress, (l.contentY - l.originY) / (l.contentHeight - l.height), 1e-9);
        verify(item.y <= l.contentY + 10 && l.contentY + 10 < item.y + item.height);
    }

    function test_rowEdge_data() {
        return [
            { tag: "boundary 5 px below the top", above: 5 },
            { tag: "boundary 9 px below the top", above: 9 },
            { tag: "boundary at the top", above: 0 }
        ];
    }

    // A row whose top lies less than 10 px below the list's top edge is the
    // one reported, with a negative offset; restoring it shows the same.
    function test_rowEdge(data) {
        const view = createView();
        open(view, newBook(200));
        const l = list(view);
        const row = 6;
        l.positionViewAtIndex(row, ListView.Beginning);
        l.contentY = l.itemAtIndex(row).y - data.above;
        savedSpy.clear();
        view.syncScrollPosition();
        compare(savedSpy.count, 1);
        compare(ReadingModel.currentChunk, row);

        l.positionViewAtIndex(0, ListView.Beginning);
        ReadingModel.restoreReady(row, -data.above);
        compare(l.itemAtIndex(row).y - l.contentY, data.above);
    }

    // Starts are measured from the top of the book (the list's originY);
    // -1 is its end.
    function test_keys_data() {
        return [
            { tag: "page down", key: "handlePageDown", start: 300, move: height => 0.9 * height },
            { tag: "page up", key: "handlePageUp", start: 900, move: height => -0.9 * height },
            { tag: "page up near the top goes to the top", key: "handlePageUp", start: 100, move: height => -100 },
            { tag: "three lines down", key: "handleScrollDown", start: 300, move: height => 48 },
            { tag: "three lines up, spaced 1.5", key: "handleScrollUp", start: 300, spacing: 1.5, move: height => -72 },
            { tag: "three lines up at the top", key: "handleScrollUp", start: 0, move: height => 0 },
            { tag: "page down at the end", key: "handlePageDown", start: -1, move: height => 0 }
        ];
    }

    function test_keys(data) {
        const view = createView();
        open(view, newBook(120));
        if (data.spacing)
            ReadingPreferences.lineSpacing = data.spacing;
        const l = list(view);
        if (data.start >= 0) {
            l.contentY = l.originY + data.start;
        } else {
            // At the end once every row has its height, not a placeholder's.
            tryCompare(ReadingModel, "measuring", false, Fixtures.patience);
            l.positionViewAtEnd();
            waitForItemPolished(l);
        }
        const start = l.contentY;
        // No report falls due while the animation runs, however long a busy
        // machine makes it: only its end reports.
        view.lastScrollSyncTime = Date.now() + 60000;
        savedSpy.clear();

        view[data.key]();
        verify(findChild(view, "scrollAnimation").running, "animates, also onto the same place");
        waitForAnimation(view);
        fuzzyCompare(l.contentY, start + data.move(l.height), 0.5);
        compare(savedSpy.count, 1, "the end of the animation reports");
        compare(ReadingModel.currentChunk, topRow(view));
    }

    // The targets come from where the list is, not from the target of the
    // animation that runs; the interrupted animation reports nothing.
    function test_keyDuringAnimationRestartsFromHere() {
        const view = createView();
        open(view, newBook(120));
        const l = list(view);
        const start = l.contentY;
        // No report falls due while the animation runs, however long a busy
        // machine makes it: only its end reports.
        view.lastScrollSyncTime = Date.now() + 60000;
        view.handlePageDown();
        view.handleScrollDown();
        waitForAnimation(view);
        fuzzyCompare(l.contentY, start + 48, 0.5);
        compare(savedSpy.count, 1);
    }

    function test_verticalMarginSendsNothing() {
        const view = createView();
        open(view, newBook(60));
        rowsSpy.clear();
        ReadingPreferences.verticalMargin = 40;
        compare(list(view).y, 40);
        compare(list(view).height, view.height - 80);
        wait(150);
        compare(rowsSpy.count, 0, "no relayout");
    }

    function test_horizontalMarginRelaysAndKeepsThePlace() {
        const view = createView();
        open(view, newBook(200));
        const l = list(view);
        l.positionViewAtIndex(8, ListView.Beginning);
        l.contentY += 30;
        ReadingPreferences.horizontalMargin = 90;
        compare(Fixtures.layoutWidth(l.itemAtIndex(8).layout), 600 - 16 - 180);
        compare(topRow(view), 8, "re-anchored on the same row");
    }

    function test_imageBookHasNoRows() {
        const view = createView();
        Book.openFromPath(Fixtures.imageFolder([Qt.size(40, 60), Qt.size(40, 60)]));
        tryCompare(view, "restoreReady", true, Fixtures.patience);
        compare(view.contentReady, true);
        compare(list(view).count, 0);
        view.syncScrollPosition();
        compare(savedSpy.count, 0);
    }

    function test_clicks_data() {
        return [
            { tag: "click", action: "click", x: 300, bars: false, fullScreen: false },
            { tag: "click on the scrollbar strip", action: "click", x: 592, bars: true, fullScreen: false },
            { tag: "double click", action: "double", x: 300, bars: true, fullScreen: true },
            { tag: "double click after the toggle of a click", action: "late double", x: 300, bars: false, fullScreen: true },
            { tag: "double click on the scrollbar strip", action: "double", x: 592, bars: true, fullScreen: false }
        ];
    }

    function test_clicks(data) {
        const view = createView();
        open(view, newBook(80));
        const window = view.Window.window;
        const debounce = findChild(view, "clickDebounce");
        compare(debounce.interval, 150);
        if (data.action === "click") {
            mouseClick(view, data.x, 200);
            // Toggled once the debounce fires, not at the click.
            compare(debounce.running, !data.bars);
            compare(UiState.barsVisible, true, "not at once");
        } else if (data.action === "double") {
            mouseDoubleClickSequence(view, data.x, 200);
        } else {
            // A double click whose second press comes after the first
            // click's toggle: the toggle stays, full screen toggles too.
            mouseClick(view, data.x, 200);
            verify(debounce.running);
            compare(UiState.barsVisible, true, "not at once");
            tryCompare(UiState, "barsVisible", false);
            mouseDoubleClickSequence(view, data.x, 200);
        }
        if (!data.bars)
            tryCompare(UiState, "barsVisible", false);
        wait(200);
        compare(UiState.barsVisible, data.bars);
        compare(window.visibility === Window.FullScreen, data.fullScreen);
    }

    function test_doubleClickLeavesFullScreenForWindowed() {
        const view = createView();
        open(view, newBook(80));
        const window = view.Window.window;
        window.visibility = Window.Maximized;
        mouseDoubleClickSequence(view, 300, 200);
        compare(window.visibility, Window.FullScreen);
        mouseDoubleClickSequence(view, 300, 200);
        compare(window.visibility, Window.Windowed);
    }

    function test_dragStillFlicks() {
        const view = createView();
        open(view, newBook(200));
        const l = list(view);
        const start = l.contentY;
        mouseWheel(view, 300, 200, 0, -240);
        // The wheel's scroll may start late on a busy machine.
        tryVerify(() => l.contentY > start, Fixtures.patience, "wheeled");
        tryCompare(l, "moving", false, Fixtures.patience);
        const wheeled = l.contentY;
        mouseDrag(view, 300, 350, 0, -200);
        tryCompare(l, "moving", false);
        verify(l.contentY > wheeled + 50, "dragged");
        wait(200);
        compare(UiState.barsVisible, true, "neither is a click");
    }

    function test_scrollbar_data() {
        return [
            { tag: "a book that fits", paragraphs: 1, shown: false },
            { tag: "a long book", paragraphs: 120, shown: true }
        ];
    }

    function test_scrollbar(data) {
        const view = createView();
        open(view, newBook(data.paragraphs));
        const bar = findChild(view, "vScrollBar");
        compare(bar.visible, data.shown);
        compare(bar.width, 16);
        compare(bar.x, list(view).width - 16);
        compare(bar.height, list(view).height);
        compare(bar.contentItem.color, ThemeManager.currentTheme.scrollbarThumb);
        compare(bar.background.color, ThemeManager.currentTheme.scrollbarTrack);
    }

    function test_themeColours() {
        const view = createView();
        open(view, newBook(20));
        const row = list(view).itemAtIndex(0);
        for (const name of ["dark", "light"]) {
            ThemeManager.currentThemeName = name;
            compare(row.textColor, ThemeManager.currentTheme.readingText);
            compare(row.linkColor, ThemeManager.currentTheme.buttonAccent);
            compare(row.dimColor, ThemeManager.currentTheme.dimText);
            compare(row.surfaceColor, ThemeManager.currentTheme.surface);
            compare(view.gradient.stops[0].color, ThemeManager.currentTheme.gradientTop);
            compare(view.gradient.stops[1].color, ThemeManager.currentTheme.gradientBottom);
        }
        ThemeManager.currentThemeName = "dark";
    }

    // With rows of very different heights the list's content no longer
    // starts at 0 after a jump deep into the book: page keys and the
    // reported progress must measure from its origin.
    function test_tallFirstRowRestoredDeep() {
        let tall = "";
        for (let i = 0; i < 400; ++i)
            tall += "A very long opening paragraph that makes the first row tower over the others. ";
        const path = newBook(800, tall);
        const view = createView();
        open(view, path);
        const rows = ReadingModel.rowCount();
        const deep = Math.floor(rows * 3 / 4);
        ReadingModel.setScrollPosition(deep, 0, 0.75);
        Book.close();
        Book.openFromPath(path);
        tryCompare(view, "restoreReady", true, Fixtures.patience);
        const l = list(view);
        compare(topRow(view), deep);
        verify(l.originY !== 0, "the list moved its origin");

        for (const key of ["handlePageDown", "handlePageDown", "handlePageUp", "handleScrollDown"]) {
            const before = l.contentY;
            view[key]();
            waitForAnimation(view);
            verify(Math.abs(l.contentY - before) > 10, key + " moved");
            const row = topRow(view);
            verify(row > deep - 5 && row < deep + 10, key + " stays on rows near the place: " + row);
            compare(ReadingModel.currentChunk, row);
            verify(Math.abs(ReadingModel.progress - row / rows) < 0.05, "progress " + ReadingModel.progress + " follows row " + row + " of " + rows);
        }
    }
}
