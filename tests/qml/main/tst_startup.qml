import QtQuick
import QtTest
import Veloran
import VeloranTest

// The window as it comes up over a stored state: the page or book it
// restores, its theme and its geometry, and how it saves its geometry.
MainTestCase {
    id: testCase

    name: "Startup"

    // Where the window system puts a window that asks for no place.
    property point systemPlace: Qt.point(-1, -1)

    function initTest() {
        UiState.customThemeColors = {};
        const dark = {};
        for (const key of ThemeManager.colorKeys)
            dark[key] = String(DarkTheme[key]);
        ThemeManager.loadCustomColors(dark);
    }

    function screenRect(): rect {
        // The screen list belongs to Qt Quick's application object, which qmllint does not see.
        const screen = Qt.application.screens[0]; // qmllint disable type
        return Qt.rect(screen.virtualX, screen.virtualY, screen.width, screen.height);
    }

    // What the first frame draws only to have it compiled lies wholly left
    // of the window, and is gone once that frame is out.
    function test_firstFrameWarmup() {
        const main = createUnstartedMain();
        const warmup = part(main, "firstFrameWarmup");
        verify(warmup.item, "drawn in the first frame");
        const place = warmup.item.mapToItem(main.contentItem, warmup.item.childrenRect);
        verify(place.x + place.width <= 0, "left of the window");
        tryCompare(warmup, "active", false, Fixtures.patience);
        compare(warmup.item, null);
    }

    function test_storedState_data() {
        return [
            { tag: "nothing stored", book: "", lastPage: "starter", bars: true, drawer: false, page: "starter", headerWhileLoading: true, drawerWhileLoading: false, barsAfter: true, drawerAfter: true },
            { tag: "history page", book: "", lastPage: "history", bars: false, drawer: false, page: "history", headerWhileLoading: true, drawerWhileLoading: false, barsAfter: true, drawerAfter: true },
            { tag: "custom theme page is not restored", book: "", lastPage: "customTheme", bars: true, drawer: false, page: "starter", headerWhileLoading: true, drawerWhileLoading: false, barsAfter: true, drawerAfter: true },
            { tag: "reader page without a book", book: "", lastPage: "reader", bars: false, drawer: true, page: "starter", headerWhileLoading: true, drawerWhileLoading: true, barsAfter: true, drawerAfter: true },
            { tag: "book read with the bars hidden", book: "text", lastPage: "reader", bars: false, drawer: true, page: "reader", headerWhileLoading: false, drawerWhileLoading: false, barsAfter: false, drawerAfter: true },
            { tag: "book read with the drawer open", book: "text", lastPage: "reader", bars: true, drawer: true, page: "reader", headerWhileLoading: true, drawerWhileLoading: true, barsAfter: true, drawerAfter: true },
            { tag: "book given while the history was shown", book: "text", lastPage: "history", bars: false, drawer: false, page: "reader", headerWhileLoading: true, drawerWhileLoading: false, barsAfter: false, drawerAfter: false },
            { tag: "book that is gone", book: "missing", lastPage: "reader", bars: false, drawer: false, page: "starter", headerWhileLoading: false, drawerWhileLoading: false, barsAfter: true, drawerAfter: false }
        ];
    }

    function test_storedState(data) {
        if (data.book === "text")
            UiState.lastFilePath = newTextBook(30);
        else if (data.book === "missing")
            UiState.lastFilePath = Fixtures.textBook(1) + ".gone";
        UiState.lastPage = data.lastPage;
        UiState.barsVisible = data.bars;
        UiState.sidebarOpen = data.drawer;
        if (data.book === "missing")
            ignoreWarning(/^Book load failed: /);

        const main = createUnstartedMain();
        const header = part(main, "header");
        const sidebar = part(main, "sidebar");
        const busy = part(main, "busyIndicator");
        let atLoad = null;
        const onLoading = () => {
            if (Book.loading && atLoad === null)
                atLoad = { page: main.currentPage, busy: busy.running, header: header.height, drawer: sidebar.width };
        };
        Book.loadingChanged.connect(onLoading);
        tryCompare(main, "opacity", 1, Fixtures.patience);
        if (data.book !== "") {
            tryVerify(() => atLoad !== null, Fixtures.patience, "the last book loads");
            compare(atLoad, {
                page: "starter",
                busy: true,
                header: data.headerWhileLoading ? ThemeManager.headerHeight : 0,
                drawer: data.drawerWhileLoading ? ThemeManager.sidebarWidth : 0
            }, "while it loads");
            tryVerify(() => !Book.loading, Fixtures.patience);
        }
        Book.loadingChanged.disconnect(onLoading);
        tryCompare(main, "currentPage", data.page, Fixtures.patience);
        // The page first shown is not stored: a stored page stays until the page changes.
        compare(UiState.lastPage, data.page === "starter" ? data.lastPage : data.page, "stored last page");
        compare(UiState.barsVisible, data.barsAfter, "bars");
        compare(UiState.sidebarOpen, data.drawerAfter, "drawer");
        compare(part(main, "errorPopup").visible, data.book === "missing");
        verify(!part(main, "busyIndicator").running);
        tryCompare(header, "height", data.barsAfter || main.currentPage !== "reader" ? ThemeManager.headerHeight : 0, Fixtures.patience);
        tryCompare(sidebar, "width", main.sidebarOpen ? ThemeManager.sidebarWidth : 0, Fixtures.patience);
        compare(main.sidebarOpen, data.drawerAfter && (data.barsAfter || main.currentPage !== "reader"));
    }

    function test_theme_data() {
        return [
            { tag: "dark", stored: "dark", name: "dark", palette: "dark" },
            { tag: "light", stored: "light", name: "light", palette: "light" },
            { tag: "custom", stored: "custom", name: "custom", palette: "custom" },
            { tag: "empty keeps dark", stored: "", name: "dark", palette: "dark" },
            { tag: "unknown name shows the custom palette", stored: "sepia", name: "sepia", palette: "custom" }
        ];
    }

    function test_theme(data) {
        UiState.themeName = data.stored;
        UiState.customThemeColors = { surface: "#123456", headerText: "#abcdef" };
        const main = createMain();
        compare(ThemeManager.currentThemeName, data.name);
        const palettes = { dark: DarkTheme, light: LightTheme, custom: ThemeManager.customTheme };
        verify(ThemeManager.currentTheme === palettes[data.palette], "palette");
        verify(Qt.colorEqual(main.color, palettes[data.palette].backgroundDeepest), "window colour");
        // The stored colours are the custom palette and what Revert returns to.
        compare(String(ThemeManager.customTheme.surface), "#123456");
        compare(String(ThemeManager.customTheme.headerText), "#abcdef");
        ThemeManager.customTheme.surface = "#000001";
        ThemeManager.revertCustomColors();
        compare(String(ThemeManager.customTheme.surface), "#123456");
        compare(UiState.themeName, data.stored, "nothing stored at start");

        // The window follows every later change of the stored name.
        UiState.themeName = "light";
        compare(ThemeManager.currentThemeName, "light");
        verify(Qt.colorEqual(main.color, LightTheme.backgroundDeepest));
        UiState.themeName = "";
        compare(ThemeManager.currentThemeName, "");
    }

    function placeOfAWindowWithNoPosition(): point {
        if (testCase.systemPlace.x < 0) {
            const main = createMain();
            testCase.systemPlace = Qt.point(main.x, main.y);
            main.destroy();
            wait(0);
        }
        return testCase.systemPlace;
    }

    // Positions and sizes relative to the screen's left, top, right and bottom edges.
    function test_geometry_data() {
        const s = screenRect();
        const right = s.x + s.width;
        const bottom = s.y + s.height;
        return [
            { tag: "fits", w: 640, h: 480, x: s.x + 20, y: s.y + 30, size: [640, 480], kept: true },
            { tag: "smallest size", w: 400, h: 300, x: s.x + 10, y: s.y + 10, size: [400, 300], kept: true },
            { tag: "larger than the screen, not clamped", w: s.width + 600, h: s.height + 400, x: s.x + 10, y: s.y + 10, size: [s.width + 600, s.height + 400], kept: true },
            { tag: "100 px on the screen", w: 640, h: 480, x: right - 100, y: s.y + 10, size: [640, 480], kept: true },
            { tag: "99 px on the screen", w: 640, h: 480, x: right - 99, y: s.y + 10, size: [640, 480], kept: false },
            { tag: "50 px on the screen", w: 640, h: 480, x: s.x + 10, y: bottom - 50, size: [640, 480], kept: true },
            { tag: "49 px on the screen", w: 640, h: 480, x: s.x + 10, y: bottom - 49, size: [640, 480], kept: false },
            { tag: "on a screen that is gone", w: 640, h: 480, x: right + 1920, y: s.y + 10, size: [640, 480], kept: false },
            { tag: "no position", w: 800, h: 600, x: -1, y: -1, size: [800, 600], kept: false },
            { tag: "negative x", w: 640, h: 480, x: -50, y: s.y + 10, size: [640, 480], kept: false },
            { tag: "zero size", w: 0, h: 0, x: s.x + 20, y: s.y + 30, size: [1024, 768], kept: true },
            { tag: "too narrow", w: 399, h: 700, x: s.x + 20, y: s.y + 30, size: [1024, 768], kept: true },
            { tag: "too low", w: 700, h: 299, x: s.x + 20, y: s.y + 30, size: [1024, 768], kept: true },
            { tag: "negative size", w: -640, h: 480, x: s.x + 20, y: s.y + 30, size: [1024, 768], kept: true },
            // Judged at the size the window gets.
            { tag: "zero size at the right edge", w: 0, h: 0, x: right - 100, y: s.y + 10, size: [1024, 768], kept: true }
        ];
    }

    function test_geometry(data) {
        const systemPlace = placeOfAWindowWithNoPosition();
        UiState.windowWidth = data.w;
        UiState.windowHeight = data.h;
        UiState.windowX = data.x;
        UiState.windowY = data.y;
        const main = createMain();
        compare([main.width, main.height], data.size, "size");
        if (data.kept)
            compare([main.x, main.y], [data.x, data.y], "position as stored");
        else
            compare([main.x, main.y], [systemPlace.x, systemPlace.y], "placed by the window system");
        // What the window got is written back.
        const stored = () => [UiState.windowWidth, UiState.windowHeight, UiState.windowX, UiState.windowY];
        tryVerify(() => String(stored()) === String([main.width, main.height, main.x, main.y]), Fixtures.patience, "written back");
    }

    SignalSpy {
        id: widthSpy

        target: UiState
        signalName: "windowWidthChanged"
    }

    SignalSpy {
        id: xSpy

        target: UiState
        signalName: "windowXChanged"
    }

    // A burst of moves and resizes is written once, a quarter second after it
    // settles. Each check of "not yet" is made only while the quarter second
    // cannot have passed: a busy machine may hold the test longer, and then
    // the write has rightly come.
    function test_geometryDebounce() {
        const s = screenRect();
        const main = createMain();
        const stored = () => [UiState.windowWidth, UiState.windowHeight, UiState.windowX, UiState.windowY];
        tryVerify(() => String(stored()) === String([main.width, main.height, main.x, main.y]), Fixtures.patience, "the start written");
        widthSpy.clear();
        xSpy.clear();
        // The window reports a change when its event arrives, no sooner than here.
        const burst = Date.now();
        for (let step = 1; step <= 5; ++step) {
            main.width = 500 + step * 10;
            main.x = s.x + step;
        }
        main.height = 400;
        wait(150);
        if (Date.now() - burst < 200)
            compare(widthSpy.count, 0, "nothing written while it moves");
        const last = Date.now();
        main.width = 600;
        wait(150);
        // Past the quarter second after the burst, within it after the last change.
        const now = Date.now();
        if (now - burst >= 300 && now - last < 200)
            compare(widthSpy.count, 0, "the last change restarts the wait");
        tryCompare(widthSpy, "count", 1, Fixtures.patience);
        compare(xSpy.count, 1);
        compare(stored(), [600, 400, s.x + 5, main.y]);
    }

    // Full screen itself is not stored, only the geometry it gives.
    function test_fullScreenGeometryIsSaved() {
        const s = screenRect();
        UiState.windowWidth = 640;
        UiState.windowHeight = 480;
        const main = createActiveMain();
        keyClick(Qt.Key_F);
        compare(main.visibility, Window.FullScreen);
        tryCompare(UiState, "windowWidth", s.width, Fixtures.patience);
        compare(UiState.windowHeight, s.height);
    }

    function test_warmUpImage() {
        const main = createMain();
        const image = findChild(main, "warmUpImage");
        verify(image);
        compare(String(image.source), "image://web/__warmup__");
        verify(!image.visible);
        compare([image.width, image.height], [0, 0]);
        tryVerify(() => image.status !== Image.Loading && image.status !== Image.Null, Fixtures.patience, "the provider answers");
    }
}
