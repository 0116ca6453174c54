import QtQuick
import QtTest
import Veloran

TestCase {
    id: testCase

    name: "SideBarButton"
    when: windowShown
    visible: true
    width: 300
    height: 200

    Rectangle {
        id: backdrop

        anchors.fill: parent
        color: "#203040"
    }

    Component {
        id: rowComponent

        SideBarButton {
            iconText: "\ue40a"
            title: "Custom Theme"
        }
    }

    SignalSpy {
        id: clickedSpy

        signalName: "clicked"
    }

    SignalSpy {
        id: rightSpy

        signalName: "rightIconClicked"
    }

    function init() {
        failOnWarning(/.?/);
        ThemeManager.currentThemeName = "dark";
        clickedSpy.clear();
        rightSpy.clear();
    }

    function createRow(rightIconText) {
        const row = createTemporaryObject(rowComponent, testCase, { rightIconText: rightIconText });
        verify(row);
        clickedSpy.target = row;
        rightSpy.target = row;
        return row;
    }

    function leavePointer() {
        mouseMove(testCase, testCase.width - 1, testCase.height - 1);
    }

    function near(actual, expected) {
        const a = Qt.color(actual);
        const b = Qt.color(expected);
        return Math.abs(a.r - b.r) * 255 <= 1 && Math.abs(a.g - b.g) * 255 <= 1 && Math.abs(a.b - b.b) * 255 <= 1;
    }

    // The row's own colour, read where no glyph or text lies.
    function rowPixel(row) {
        return grabImage(row).pixel(4, 4);
    }

    function test_size() {
        const parentless = createTemporaryObject(rowComponent, null);
        compare(parentless.width, 240);
        compare(parentless.height, 48);
        const row = createRow("");
        compare(row.width, testCase.width);
        compare(row.height, 48);
    }

    function test_glyphsAndTitle() {
        const row = createRow("\ue3c9");
        for (const name of ["icon", "rightIcon"])
            compare(findChild(row, name).font.family, "Material Icons Outlined");
        compare(findChild(row, "icon").font.pixelSize, 24);
        compare(findChild(row, "rightIcon").font.pixelSize, 18);
        compare(findChild(row, "title").font.pixelSize, 14);
        for (const name of ["icon", "title", "rightIcon"])
            compare(String(findChild(row, name).color), String(DarkTheme.sidebarButtonText), name);
    }

    // One click, one signal: the rightmost 44 px belong to the right glyph
    // while it is shown, the rest of the row to the row.
    function test_clickZones_data() {
        return [
            { tag: "row, left edge", right: "", x: 2, row: 1 },
            { tag: "row, right edge without right glyph", right: "", x: 298, row: 1 },
            { tag: "row, on the title", right: "\ue3c9", x: 80, row: 1 },
            { tag: "row, last pixel before the zone", right: "\ue3c9", x: 255, row: 1 },
            { tag: "zone, first pixel", right: "\ue3c9", x: 257, row: 0 },
            { tag: "zone, right edge", right: "\ue3c9", x: 298, row: 0 }
        ];
    }

    function test_clickZones(data) {
        const row = createRow(data.right);
        mouseClick(row, data.x, 24);
        compare(clickedSpy.count, data.row);
        compare(rightSpy.count, 1 - data.row);
    }

    function test_hover_data() {
        return [
            { tag: "outside", right: "\ue3c9", x: -1, rowLit: false, glyphLit: false },
            { tag: "row without right glyph", right: "", x: 280, rowLit: true, glyphLit: false },
            { tag: "row beside the right glyph", right: "\ue3c9", x: 120, rowLit: true, glyphLit: false },
            { tag: "right glyph", right: "\ue3c9", x: 280, rowLit: false, glyphLit: true }
        ];
    }

    function test_hover(data) {
        const row = createRow(data.right);
        if (data.x >= 0)
            mouseMove(row, data.x, 24);
        else
            leavePointer();
        const lit = Qt.lighter(DarkTheme.headerBg, 1.3);
        verify(near(rowPixel(row), data.rowLit ? lit : backdrop.color), "row colour " + rowPixel(row));
        const text = DarkTheme.sidebarButtonText;
        compare(String(findChild(row, "rightIcon").color), String(data.glyphLit ? Qt.lighter(text, 1.3) : text));
        leavePointer();
        verify(near(rowPixel(row), backdrop.color), "transparent again");
    }

    function test_themeChangeWhileHovered() {
        const row = createRow("");
        mouseMove(row, 100, 24);
        verify(near(rowPixel(row), Qt.lighter(DarkTheme.headerBg, 1.3)));
        ThemeManager.currentThemeName = "light";
        verify(near(rowPixel(row), Qt.lighter(LightTheme.headerBg, 1.3)));
        compare(String(findChild(row, "title").color), String(LightTheme.sidebarButtonText));
        leavePointer();
    }

    function test_zoneFollowsRightGlyph() {
        const row = createRow("");
        const zone = findChild(row, "rightIconZone");
        const area = findChild(row, "mouseArea");
        compare(zone.width, 0);
        compare(area.width, row.width);
        row.rightIconText = "\ue3c9";
        compare(zone.width, 44);
        compare(area.width, row.width - 44);
        mouseClick(row, row.width - 10, 24);
        compare(rightSpy.count, 1);
        row.rightIconText = "";
        compare(area.width, row.width);
        mouseClick(row, row.width - 10, 24);
        compare(clickedSpy.count, 1);
        compare(rightSpy.count, 1);
    }

    function test_longTitleIsNeitherElidedNorClipped() {
        const row = createRow("");
        row.title = "A title far too long for the row it stands in, running past its end";
        const title = findChild(row, "title");
        verify(title.implicitWidth > row.width);
        compare(title.width, title.implicitWidth);
        compare(title.lineCount, 1);
        verify(!row.clip);
    }
}
