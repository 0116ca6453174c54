pragma ComponentBehavior: Bound

import QtQuick
import QtTest
import Veloran
import VeloranTest

// The header bar as the window places it: as wide as the page column, its
// three properties set from outside.
TestCase {
    id: testCase

    name: "Header"
    when: windowShown
    visible: true
    width: 800
    height: 200

    Component {
        id: headerComponent

        Header {
            width: testCase.width
        }
    }

    SignalSpy {
        id: menuSpy

        signalName: "menuClicked"
    }

    function init() {
        failOnWarning(/.?/);
        Book.close();
        ThemeManager.currentThemeName = "dark";
    }

    function cleanup() {
        Book.close();
    }

    function createHeader(properties): var {
        const header = createTemporaryObject(headerComponent, testCase, properties || {});
        verify(header);
        menuSpy.target = header;
        menuSpy.clear();
        return header;
    }

    function part(header, name: string): var {
        const found = findChild(header, name);
        verify(found, name);
        return found;
    }

    function openTitledBook(title: string) {
        Book.openFromPath(Fixtures.textFile(title + ".txt", "Title: " + title + "\n\nThe river ran slow."));
        tryVerify(() => Book.hasBook, Fixtures.patience);
    }

    function test_title_data() {
        return [
            { tag: "reader", page: "reader", shown: true },
            { tag: "start page", page: "starter", shown: false },
            { tag: "history", page: "history", shown: false },
            { tag: "custom theme page", page: "customTheme", shown: false }
        ];
    }

    function test_title(data) {
        const header = createHeader({ currentPage: data.page });
        const title = part(header, "title");
        compare(title.text, "");
        openTitledBook("A Quiet River");
        compare(title.text, data.shown ? "A Quiet River" : "");
        // A new open drops the title until its book arrives.
        Book.openFromPath(Fixtures.textFile("next.txt", "Title: Next\n\nMore."));
        compare(title.text, "");
        tryVerify(() => Book.hasBook, Fixtures.patience);
        compare(title.text, data.shown ? "Next" : "");
    }

    // Centred on the whole bar, cut at its edges, drawn over the menu button
    // without taking its clicks.
    function test_longTitle() {
        const header = createHeader({ currentPage: "reader" });
        openTitledBook("The Remarkably Long and Winding Account of a River That Ran Slow and Brown Under Every Bridge in the Valley");
        const title = part(header, "title");
        verify(title.width > header.width);
        fuzzyCompare(title.x + title.width / 2, header.width / 2, 0.5);
        fuzzyCompare(title.y + title.height / 2, header.height / 2, 0.5);
        verify(header.clip);
        mouseClick(part(header, "menuButton"));
        compare(menuSpy.count, 1);
    }

    function test_menuButton() {
        const header = createHeader({ sidebarOpen: true });
        const menu = part(header, "menuButton");
        verify(!menu.visible);
        header.sidebarOpen = false;
        verify(menu.visible);
        compare(menu.contentItem.text, "\u2630");
        compare(menu.contentItem.font.pixelSize, 24);
        verify(Qt.colorEqual(menu.contentItem.color, ThemeManager.currentTheme.buttonAccent));
        compare(menu.x, 12);
        fuzzyCompare(menu.y + menu.height / 2, header.height / 2, 0.5);
        mouseClick(menu);
        compare(menuSpy.count, 1);
        // The bar itself takes no clicks.
        mouseClick(header, header.width / 2, header.height / 2);
        mouseClick(header, header.width - 2, 2);
        compare(menuSpy.count, 1);
    }

    function test_height() {
        // Each change starts from where the bar is and moves it frame by frame;
        // a busy machine may show few of the frames between.
        const full = ThemeManager.headerHeight;
        const header = createHeader({ barsVisible: false });
        compare(header.height, 0, "made hidden: no animation");
        header.barsVisible = true;
        compare(header.height, 0, "grows, not at once");
        tryCompare(header, "height", full, Fixtures.patience);
        header.barsVisible = false;
        compare(header.height, full, "shrinks, not at once");
        tryVerify(() => header.height < full, Fixtures.patience, "shrinks");
        const at = header.height;
        header.barsVisible = true;
        compare(header.height, at, "turns back from where it was");
        tryCompare(header, "height", full, Fixtures.patience);
        compare(createHeader().height, ThemeManager.headerHeight, "made shown: full height at once");
    }

    function test_clock() {
        const secondsOf = date => date.getHours() * 3600 + date.getMinutes() * 60 + date.getSeconds();
        const before = secondsOf(new Date());
        const header = createHeader();
        const clock = part(header, "clockText");
        // Set as soon as the clock starts: a turn of the event loop, not a tick.
        wait(0);
        verify(/^\d\d:\d\d:\d\d$/.test(clock.text), "set as soon as the clock starts");
        const after = secondsOf(new Date());
        const shown = clock.text.split(":").map(Number);
        const seconds = shown[0] * 3600 + shown[1] * 60 + shown[2];
        // The local time between the two readings (past midnight the second is the smaller).
        verify(before <= after ? seconds >= before && seconds <= after : seconds >= before || seconds <= after, "local time");
        // The clock ticks on while the bar is folded away.
        header.barsVisible = false;
        tryCompare(header, "height", 0, Fixtures.patience);
        const folded = clock.text;
        tryVerify(() => clock.text !== folded, Fixtures.patience);
        compare(clock.font.pixelSize, 16);
        verify(clock.font.bold);
        const row = part(header, "clock");
        fuzzyCompare(header.width - row.x - row.width, header.width * 0.02, 0.5);
    }

    function test_clockText_data() {
        return [
            { tag: "midnight", time: new Date(2026, 0, 1, 0, 0, 0), text: "00:00:00" },
            { tag: "morning", time: new Date(2026, 0, 1, 9, 5, 3), text: "09:05:03" },
            { tag: "afternoon", time: new Date(2026, 5, 30, 13, 7, 45), text: "13:07:45" },
            { tag: "last second", time: new Date(2026, 11, 31, 23, 59, 59), text: "23:59:59" }
        ];
    }

    function test_clockText(data) {
        compare(createHeader()._clockText(data.time), data.text);
    }

    function test_colours() {
        const header = createHeader({ currentPage: "reader" });
        for (const name of ["dark", "light"]) {
            ThemeManager.currentThemeName = name;
            const palette = ThemeManager.currentTheme;
            verify(Qt.colorEqual(header.color, palette.surface), name + " bar");
            verify(Qt.colorEqual(part(header, "title").color, palette.headerText), name + " title");
            verify(Qt.colorEqual(part(header, "clockText").color, palette.dimText), name + " clock");
        }
    }
}
