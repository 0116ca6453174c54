pragma ComponentBehavior: Bound

import QtQuick
import QtTest
import Veloran
import VeloranTest

// The window's commands over real books: where each applies, and that one
// triggered where it does not apply changes nothing.
TestCase {
    id: testCase

    name: "WindowCommands"
    when: windowShown
    visible: true
    width: 200
    height: 200

    Component {
        id: commandsComponent

        WindowCommands {
            windowContent: testCase
        }
    }

    SignalSpy {
        id: restoreSpy

        target: ReadingModel
        signalName: "restoreReady"
    }

    function init() {
        failOnWarning(/.?/);
        Book.close();
        Book.clearError();
        UiState.barsVisible = true;
        restoreSpy.clear();
    }

    function cleanup() {
        Book.close();
        testCase.Window.window.visibility = Window.Windowed;
    }

    function open(book) {
        if (book === "none")
            return;
        Book.openFromPath(book === "text" ? Fixtures.textBook(3) : Fixtures.imageFolder([Qt.size(60, 90), Qt.size(60, 90)]));
        tryVerify(() => restoreSpy.count > 0, Fixtures.patience, "restored");
        compare(ReadingModel.isTextMode, book === "text");
    }

    // Full screen applies everywhere; the bars on the reader page; the
    // direction and the page shift there too, but not over a text book.
    function test_whereEachApplies_data() {
        return [
            { tag: "reader page, page images", reader: true, book: "images", bars: true, images: true },
            { tag: "reader page, text book", reader: true, book: "text", bars: true, images: false },
            { tag: "reader page while no book is held", reader: true, book: "none", bars: true, images: true },
            { tag: "another page, page images", reader: false, book: "images", bars: false, images: false },
            { tag: "another page, text book", reader: false, book: "text", bars: false, images: false }
        ];
    }

    function test_whereEachApplies(data) {
        open(data.book);
        const commands = createTemporaryObject(commandsComponent, testCase, { readerShown: data.reader });
        verify(commands);
        compare(commands.fullScreen.enabled, true);
        compare(commands.bars.enabled, data.bars);
        compare(commands.direction.enabled, data.images);
        compare(commands.pageShift.enabled, data.images);
        const before = { bars: UiState.barsVisible, rtl: ReadingModel.mangaRTL, shift: ReadingModel.pageShift };
        commands.bars.trigger();
        commands.direction.trigger();
        commands.pageShift.trigger();
        compare(UiState.barsVisible, data.bars ? !before.bars : before.bars, "bars");
        compare(ReadingModel.mangaRTL, data.images ? !before.rtl : before.rtl, "reading direction");
        compare(ReadingModel.pageShift, data.images ? !before.shift : before.shift, "page shift");
        // Leaving the reader page disables them at once.
        commands.readerShown = false;
        compare(commands.bars.enabled, false);
        compare(commands.direction.enabled, false);
        compare(commands.pageShift.enabled, false);
    }

    function test_fullScreen_data() {
        return [
            { tag: "from windowed", from: Window.Windowed, to: Window.FullScreen },
            { tag: "from maximised", from: Window.Maximized, to: Window.FullScreen },
            { tag: "from full screen to a normal window", from: Window.FullScreen, to: Window.Windowed }
        ];
    }

    function test_fullScreen(data) {
        const commands = createTemporaryObject(commandsComponent, testCase, { readerShown: false });
        const window = testCase.Window.window;
        window.visibility = data.from;
        tryCompare(window, "visibility", data.from, Fixtures.patience);
        commands.fullScreen.trigger();
        compare(window.visibility, data.to);
    }
}
