import QtQuick
import QtTest
import Veloran
import VeloranTest

// A test case over the real main window. Each test starts from the state a
// fresh profile has, creates the window (its own top-level window, as in the
// program) and waits for its start-up timer.
TestCase {
    id: root

    // Offscreen windows cannot be translucent: the window's start-up opacity
    // only warns there.
    readonly property string _opacityWarning: "This plugin does not support setting window opacity"
    property int _books: 0

    when: windowShown

    function resetState() {
        Book.close();
        Book.clearError();
        UiState.lastFilePath = "";
        UiState.lastPage = "starter";
        UiState.sidebarOpen = false;
        UiState.barsVisible = true;
        UiState.themeName = "dark";
        UiState.windowWidth = 1024;
        UiState.windowHeight = 768;
        UiState.windowX = -1;
        UiState.windowY = -1;
        ThemeManager.currentThemeName = "dark";
        ReadingModel.setMangaLandscape(false);
    }

    // The window as created, before its start-up timer has fired.
    function createUnstartedMain(): var {
        const main = createTemporaryObject(mainComponent, root);
        verify(main, "main window");
        compare(main.opacity, 0, "transparent until the start-up timer");
        return main;
    }

    function createMain(): var {
        const main = root.createUnstartedMain();
        tryCompare(main, "opacity", 1, Fixtures.patience);
        return main;
    }

    // The window, active so that it takes the keys.
    function createActiveMain(): var {
        const main = root.createMain();
        main.requestActivate();
        tryCompare(main, "active", true, Fixtures.patience);
        return main;
    }

    // Books of their own content: a book's place is stored by its content,
    // so a copy of a book read before would open where that one was left.
    function newTextBook(paragraphs: int): string {
        const texts = ["Book " + (++root._books) + "."];
        for (let i = 1; i < paragraphs; ++i)
            texts.push("Paragraph " + i + ". The river ran slow and brown under the bridge, and the reader turned the page to see where it went next.");
        return Fixtures.textBookOf(texts);
    }

    // Portrait pages: in the landscape window the cover stands alone and the
    // others pair up (page 1 alone too while the page shift is on).
    function newImageFolder(count: int): string {
        const sizes = [Qt.size(60, 80 + (++root._books))];
        for (let i = 1; i < count; ++i)
            sizes.push(Qt.size(60, 80));
        return Fixtures.imageFolder(sizes);
    }

    function part(main: var, name: string): var {
        const found = findChild(main.contentItem, name);
        verify(found, name);
        return found;
    }

    // Opens a book as the drawer or the history page does and waits for the
    // reader page.
    function openBook(main: var, path: string) {
        Book.openFromPath(path);
        tryCompare(main, "currentPage", "reader", Fixtures.patience);
    }

    // What a test file adds to the start and the end of each test.
    function initTest() {
    }

    function cleanupTest() {
    }

    function init() {
        failOnWarning(new RegExp("^(?!" + root._opacityWarning + ")"));
        root.resetState();
        root.initTest();
    }

    function cleanup() {
        root.cleanupTest();
        Book.close();
        Book.clearError();
    }

    Component {
        id: mainComponent

        Main {}
    }
}
