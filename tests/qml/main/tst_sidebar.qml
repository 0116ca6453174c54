pragma ComponentBehavior: Bound

import QtQuick
import QtTest
import Veloran
import VeloranTest

// The navigation drawer as the window places it: at the left edge, the
// window's height, opened and closed from outside.
TestCase {
    id: testCase

    name: "SideBar"
    when: windowShown
    visible: true
    width: 600
    height: 500

    Component {
        id: drawerComponent

        SideBar {
            height: testCase.height
        }
    }

    SignalSpy {
        id: navigateSpy

        signalName: "navigateTo"
    }

    SignalSpy {
        id: openFileSpy

        signalName: "openFile"
    }

    SignalSpy {
        id: closeSpy

        signalName: "closeDrawer"
    }

    function init() {
        failOnWarning(/.?/);
        ThemeManager.currentThemeName = "dark";
        UiState.themeName = "dark";
    }

    function createDrawer(open: bool): var {
        const drawer = createTemporaryObject(drawerComponent, testCase, { sidebarOpen: open });
        verify(drawer);
        for (const spy of [navigateSpy, openFileSpy, closeSpy]) {
            spy.target = drawer;
            spy.clear();
        }
        return drawer;
    }

    function part(drawer, name: string): var {
        const found = findChild(drawer, name);
        verify(found, name);
        return found;
    }

    // The list from the top, and what a click on each row does.
    function test_rows_data() {
        return [
            { tag: "History", row: "historyRow", y: 64, glyph: "\ue02f", navigate: "history", openFile: false, theme: "dark" },
            { tag: "Files", row: "filesRow", y: 112, glyph: "\ue30a", navigate: "", openFile: true, theme: "dark" },
            { tag: "Dark Theme", row: "darkRow", y: 161, glyph: "\ue3a9", navigate: "", openFile: false, theme: "dark", from: "light" },
            { tag: "Light Theme", row: "lightRow", y: 209, glyph: "\ue3a6", navigate: "", openFile: false, theme: "light" },
            { tag: "Custom Theme", row: "customRow", y: 257, glyph: "\ue40a", navigate: "", openFile: false, theme: "custom" },
            { tag: "Settings", row: "settingsRow", y: 306, glyph: "\ue8b8", navigate: "settings", openFile: false, theme: "dark" },
            { tag: "Update", row: "updateRow", y: 354, glyph: "\ue923", navigate: "update", openFile: false, theme: "dark" }
        ];
    }

    function test_rows(data) {
        if (data.from)
            ThemeManager.setLightTheme();
        const drawer = createDrawer(true);
        const row = part(drawer, data.row);
        compare(row.mapToItem(drawer, 0, 0).y, data.y);
        compare(row.width, ThemeManager.sidebarWidth);
        compare(row.height, 48);
        compare(row.title, data.tag);
        compare(row.iconText, data.glyph);
        compare(row.rightIconText, data.row === "customRow" ? "\ue3c9" : "");

        mouseClick(row, 20, 24);
        compare(navigateSpy.count, data.navigate === "" ? 0 : 1, "navigateTo");
        if (data.navigate !== "")
            compare(navigateSpy.signalArguments[0][0], data.navigate);
        compare(openFileSpy.count, data.openFile ? 1 : 0, "openFile");
        compare(ThemeManager.currentThemeName, data.theme);
        compare(UiState.themeName, data.theme, "the theme is stored");
        compare(closeSpy.count, 0);
        compare(drawer.sidebarOpen, true, "a row never closes the drawer");
    }

    function test_dividersAndEnd() {
        const drawer = createDrawer(true);
        for (const [name, y] of [["themeDivider", 160], ["panelDivider", 305]]) {
            const divider = part(drawer, name);
            compare(divider.mapToItem(drawer, 0, 0).y, y, name);
            compare(divider.height, 1);
            compare(divider.width, ThemeManager.sidebarWidth);
            verify(Qt.colorEqual(divider.color, ThemeManager.currentTheme.divider));
        }
        const list = part(drawer, "navColumn");
        compare(list.y + list.height, 402);
    }

    // The right 44 px of the custom row select the theme, then ask for its
    // editor; the rest of the row only selects it.
    function test_customRowZones_data() {
        return [
            { tag: "right zone", x: ThemeManager.sidebarWidth - 22, navigate: true },
            { tag: "right zone's left edge", x: ThemeManager.sidebarWidth - 43, navigate: true },
            { tag: "just left of the zone", x: ThemeManager.sidebarWidth - 46, navigate: false },
            { tag: "title", x: 80, navigate: false }
        ];
    }

    function test_customRowZones(data) {
        const drawer = createDrawer(true);
        const row = part(drawer, "customRow");
        let themeAtRequest = "";
        const onNavigate = () => themeAtRequest = ThemeManager.currentThemeName;
        drawer.navigateTo.connect(onNavigate);
        mouseClick(row, data.x, 24);
        drawer.navigateTo.disconnect(onNavigate);
        compare(ThemeManager.currentThemeName, "custom");
        compare(navigateSpy.count, data.navigate ? 1 : 0);
        if (data.navigate) {
            compare(navigateSpy.signalArguments[0][0], "customTheme");
            compare(themeAtRequest, "custom", "selected before the page is asked for");
        }
    }

    function test_topBand() {
        const drawer = createDrawer(true);
        const title = part(drawer, "title");
        compare(title.text, "Veloran");
        compare(title.x, 16);
        fuzzyCompare(title.y + title.height / 2, ThemeManager.headerHeight / 2, 0.5);
        compare(title.font.pixelSize, 18);
        verify(title.font.bold);
        const close = part(drawer, "closeButton");
        compare(close.iconText, "\ue5cb");
        compare(close.iconSize, 24);
        compare(close.x + close.width, ThemeManager.sidebarWidth - 12);
        fuzzyCompare(close.y + close.height / 2, ThemeManager.headerHeight / 2, 0.5);
        mouseClick(close);
        compare(closeSpy.count, 1);
        compare(drawer.sidebarOpen, true, "the owner closes it");
    }

    function test_madeOpenOrClosed_data() {
        return [
            { tag: "open", open: true, width: 240 },
            { tag: "closed", open: false, width: 0 }
        ];
    }

    function test_madeOpenOrClosed(data) {
        const drawer = createDrawer(data.open);
        compare(drawer.width, data.width, "at once, without animation");
        const animation = part(drawer, "widthBehavior").animation;
        verify(!animation || !animation.running);
    }

    // Opening runs 225 ms and closing 195 ms; each starts from where the
    // width is, also half-way through the other.
    function test_animation() {
        const drawer = createDrawer(false);
        drawer.sidebarOpen = true;
        // Made when the width first changes.
        const animation = part(drawer, "widthBehavior").animation;
        compare(animation.easing.type, Easing.OutQuad);
        verify(animation.running);
        compare(animation.duration, ThemeManager.animDurationOpen);
        compare(animation.duration, 225);
        tryVerify(() => drawer.width > 0, Fixtures.patience);
        tryCompare(drawer, "width", 240, Fixtures.patience);
        verify(!animation.running);

        drawer.sidebarOpen = false;
        verify(animation.running);
        compare(animation.duration, 195);
        // A busy machine may have closed it already: it reopens from there.
        tryVerify(() => drawer.width < 240, Fixtures.patience);
        const halfWay = drawer.width;
        drawer.sidebarOpen = true;
        verify(animation.running);
        compare(animation.duration, 225, "reopening takes the opening time");
        verify(drawer.width >= halfWay - 1, "from where it was");
        tryCompare(drawer, "width", 240, Fixtures.patience);
    }

    // While the drawer is narrow its rows are cut at the edge for clicks too,
    // and the close button keeps to the moving edge over the title. Held at
    // a width the opening passes through, however fast a busy machine
    // makes the animation run.
    function test_narrowDrawer() {
        const drawer = createDrawer(false);
        part(drawer, "widthBehavior").enabled = false;
        drawer.width = 100;
        const close = part(drawer, "closeButton");
        compare(close.x + close.width, drawer.width - 12, "12 px from the moving edge");
        compare(close.z, 1);
        verify(drawer.clip);
        const row = part(drawer, "historyRow");
        compare(row.width, ThemeManager.sidebarWidth, "rows keep their full width");
        mouseClick(drawer, 230, 64 + 24);
        compare(navigateSpy.count, 0, "no click past the edge");
        drawer.width = ThemeManager.sidebarWidth;
        mouseClick(drawer, 230, 64 + 24);
        compare(navigateSpy.count, 1);
    }

    function test_colours() {
        const drawer = createDrawer(true);
        for (const name of ["light", "dark", "custom"]) {
            ThemeManager.currentThemeName = name;
            const palette = ThemeManager.currentTheme;
            verify(Qt.colorEqual(drawer.color, palette.surface), name + " background");
            verify(Qt.colorEqual(part(drawer, "title").color, palette.uiText), name + " title");
            verify(Qt.colorEqual(part(drawer, "closeButton").iconColor, palette.sidebarButtonText), name + " close glyph");
            verify(Qt.colorEqual(part(drawer, "themeDivider").color, palette.divider), name + " divider");
        }
        ThemeManager.customTheme.surface = "#204060";
        verify(Qt.colorEqual(drawer.color, "#204060"), "a custom colour edit repaints at once");
        ThemeManager.customTheme.surface = DarkTheme.surface;
    }
}
