pragma ComponentBehavior: Bound

import QtQuick
import QtTest
import Veloran
import VeloranTest

TestCase {
    id: testCase

    name: "SettingsPopup"
    when: windowShown
    visible: true
    width: 800
    height: 600

    // The main window's content area on a white backdrop, with the panel in it.
    Component {
        id: areaComponent

        Rectangle {
            property alias popup: popup

            width: 800
            height: 600
            color: "#ffffff"

            SettingsPopup {
                id: popup
            }
        }
    }

    SignalSpy {
        id: fontSizeSpy

        target: ReadingPreferences
        signalName: "fontSizeChanged"
    }

    SignalSpy {
        id: lineSpacingSpy

        target: ReadingPreferences
        signalName: "lineSpacingChanged"
    }

    SignalSpy {
        id: closeSpy

        signalName: "closeRequested"
    }

    readonly property var sliderRows: ["horizontalMarginRow", "verticalMarginRow", "fontSizeRow", "lineSpacingRow"]

    function init() {
        failOnWarning(/.?/);
        ThemeManager.currentThemeName = "dark";
        Book.close();
        ReadingPreferences.horizontalMargin = 32;
        ReadingPreferences.verticalMargin = 8;
        ReadingPreferences.fontSize = 16;
        ReadingPreferences.lineSpacing = 1.0;
        fontSizeSpy.clear();
        lineSpacingSpy.clear();
        closeSpy.clear();
    }

    function createArea(properties) {
        const area = createTemporaryObject(areaComponent, testCase, properties || {});
        verify(area);
        closeSpy.target = area.popup;
        return area;
    }

    function valueText(popup, row) {
        return findChild(findChild(popup, row), "valueItem").text;
    }

    function sliderOf(popup, row) {
        return findChild(findChild(popup, row), "slider");
    }

    // The x in the slider where the handle's centre stands at `position`.
    function xAt(slider, position) {
        return slider.leftPadding + 7 + position * (slider.availableWidth - 14);
    }

    function openBook(path) {
        Book.openFromPath(path);
        tryCompare(Book, "hasBook", true, Fixtures.patience);
    }

    function test_rowTexts_data() {
        return [
            { tag: "defaults", stored: {}, texts: ["32 px", "8 px", "16 px", "1.0\u00d7"] },
            { tag: "above the ranges", stored: { horizontalMargin: 100, verticalMargin: 65, fontSize: 40, lineSpacing: 2.5 },
              texts: ["64 px", "64 px", "32 px", "2.0\u00d7"] },
            { tag: "below the ranges", stored: { fontSize: 8, lineSpacing: 0.3 }, texts: ["32 px", "8 px", "10 px", "0.5\u00d7"] },
            { tag: "between two steps", stored: { lineSpacing: 1.23 }, texts: ["32 px", "8 px", "16 px", "1.2\u00d7"] },
            { tag: "whole spacing", stored: { lineSpacing: 2 }, texts: ["32 px", "8 px", "16 px", "2.0\u00d7"] }
        ];
    }

    function test_rowTexts(data) {
        for (const key in data.stored)
            ReadingPreferences[key] = data.stored[key];
        const popup = createArea().popup;
        for (let i = 0; i < sliderRows.length; ++i)
            compare(valueText(popup, sliderRows[i]), data.texts[i], sliderRows[i]);
        compare(findChild(findChild(popup, "fontSizeRow"), "labelItem").text, "Font size");
        wait(350);
        for (const key in data.stored)
            compare(ReadingPreferences[key], data.stored[key], key + " is never written back unmoved");
    }

    // The first move of a slider showing a clamped value writes a value within its range.
    function test_firstMoveWritesWithinTheRange_data() {
        return [
            { tag: "font size above", row: "fontSizeRow", key: "fontSize", stored: 40, press: Qt.Key_Left, written: 31 },
            { tag: "font size below", row: "fontSizeRow", key: "fontSize", stored: 8, press: Qt.Key_Right, written: 11 },
            { tag: "margin above", row: "horizontalMarginRow", key: "horizontalMargin", stored: 100, press: Qt.Key_Left, written: 63 },
            { tag: "spacing above", row: "lineSpacingRow", key: "lineSpacing", stored: 2.5, press: Qt.Key_Left, written: 1.9 }
        ];
    }

    function test_firstMoveWritesWithinTheRange(data) {
        ReadingPreferences[data.key] = data.stored;
        const popup = createArea().popup;
        const slider = sliderOf(popup, data.row);
        slider.forceActiveFocus();
        keyClick(data.press);
        compare(ReadingPreferences[data.key], data.stored, "not before the commit");
        tryVerify(() => Math.abs(ReadingPreferences[data.key] - data.written) < 1e-9, Fixtures.patience);
    }

    function test_oneWritePerMove250msLater_data() {
        return [
            { tag: "click, panel shown", drag: false, hide: false, written: 21 },
            { tag: "click, panel hidden at once", drag: false, hide: true, written: 21 },
            { tag: "drag, panel shown", drag: true, hide: false, written: 32 },
            { tag: "drag, panel hidden at once", drag: true, hide: true, written: 32 }
        ];
    }

    function test_oneWritePerMove250msLater(data) {
        const popup = createArea().popup;
        const slider = sliderOf(popup, "fontSizeRow");
        const debounce = findChild(findChild(popup, "fontSizeRow"), "debounce");
        compare(debounce.interval, 250);
        const y = slider.height / 2;
        if (data.drag) {
            mousePress(slider, xAt(slider, 0), y);
            for (let step = 1; step <= 10; ++step)
                mouseMove(slider, xAt(slider, step / 10), y);
            mouseRelease(slider, xAt(slider, 1), y);
        } else {
            mouseClick(slider, xAt(slider, 0.5), y);
        }
        compare(valueText(popup, "fontSizeRow"), data.written + " px", "the text follows the handle at once");
        if (data.hide)
            popup.visible = false;
        compare(ReadingPreferences.fontSize, 16);
        // Written when the debounce fires, not at the move.
        verify(debounce.running);
        tryCompare(fontSizeSpy, "count", 1, Fixtures.patience);
        verify(!debounce.running);
        compare(ReadingPreferences.fontSize, data.written);
        wait(300);
        compare(fontSizeSpy.count, 1);
    }

    function test_awayAndBackWritesNothing_data() {
        return [
            { tag: "font size", row: "fontSizeRow", spy: fontSizeSpy },
            { tag: "line spacing", row: "lineSpacingRow", spy: lineSpacingSpy }
        ];
    }

    function test_awayAndBackWritesNothing(data) {
        const popup = createArea().popup;
        const slider = sliderOf(popup, data.row);
        slider.forceActiveFocus();
        keyClick(Qt.Key_Right);
        keyClick(Qt.Key_Left);
        wait(350);
        compare(data.spy.count, 0);
        compare(ReadingPreferences.fontSize, 16);
        compare(ReadingPreferences.lineSpacing, 1.0);
    }

    function test_switchRowOnlyInTextMode() {
        const popup = createArea().popup;
        const row = findChild(popup, "bookColoursRow");
        compare(row.visible, false, "no book");
        const shortHeight = popup.height;
        compare(popup.height, 44 + findChild(popup, "settingsCol").implicitHeight);

        openBook(Fixtures.textBook(3));
        compare(ReadingModel.isTextMode, true);
        compare(row.visible, true);
        compare(findChild(row, "caption").text, "Use book colours");
        compare(findChild(row, "description").text, "Apply publisher text and background colours for this book");
        tryCompare(popup, "height", shortHeight + row.height + 16, Fixtures.patience);

        openBook(Fixtures.imageFolder([Qt.size(60, 80)]));
        compare(row.visible, false, "image book");
        tryCompare(popup, "height", shortHeight, Fixtures.patience);
    }

    function test_switchShowsAndSetsTheOpenBooksFlag() {
        const first = Fixtures.textBook(2);
        const second = Fixtures.textBook(4);
        const popup = createArea().popup;
        const control = findChild(popup, "switchControl");
        openBook(first);
        compare(control.checked, false);
        mouseClick(control);
        compare(ReadingModel.useBookColours, true);
        compare(control.checked, true);

        openBook(second);
        compare(control.checked, false, "the other book's own flag, not written");
        openBook(first);
        compare(control.checked, true, "kept for the first book");
        compare(ReadingModel.useBookColours, true);
    }

    // Moves of the pointer pressed in the title bar at (20, 22), in area coordinates.
    function dragTitle(area, moves, grabX) {
        const popup = area.popup;
        const grab = findChild(popup, "headerBar").mapToItem(area, grabX === undefined ? 20 : grabX, 22);
        mousePress(area, grab.x, grab.y);
        let last = grab;
        for (const move of moves) {
            last = Qt.point(grab.x + move[0], grab.y + move[1]);
            mouseMove(area, last.x, last.y);
        }
        mouseRelease(area, last.x, last.y);
    }

    // "far" stands for the far edge: the area's size less the panel's.
    function test_dragIsClampedToTheArea_data() {
        return [
            { tag: "inside", size: [800, 600], by: [-100, 50], x: 376, y: 74 },
            { tag: "past the left edge", size: [800, 600], by: [-900, 0], x: 0, y: 24 },
            { tag: "past the top edge", size: [800, 600], by: [-10, -100], x: 466, y: 0 },
            { tag: "past the right and bottom edges", size: [800, 600], by: [400, 900], x: "far", y: "far" },
            { tag: "area narrower than the panel", size: [250, 600], by: [60, 10], x: 0, y: 34 },
            { tag: "area lower than the panel", size: [800, 200], by: [-10, 40], x: 466, y: 0 }
        ];
    }

    function test_dragIsClampedToTheArea(data) {
        const area = createArea({ width: data.size[0], height: data.size[1] });
        const popup = area.popup;
        dragTitle(area, [data.by]);
        compare(popup.x, data.x === "far" ? area.width - popup.width : data.x);
        compare(popup.y, data.y === "far" ? area.height - popup.height : data.y);
    }

    function test_dragPastAnEdgeWaitsForThePointerToReturn() {
        const area = createArea();
        const popup = area.popup;
        const startX = popup.x;
        // 500 past the left edge, back 300, then 40 beyond the grabbed point.
        dragTitle(area, [[-startX - 500, 0], [-startX - 200, 0], [-startX + 40, 0]]);
        compare(popup.x, 40);
    }

    function test_pressInTheRightEndDoesNotDrag() {
        const area = createArea();
        const popup = area.popup;
        dragTitle(area, [[-200, 100]], popup.width - 30);
        compare(popup.x, 476);
        compare(popup.y, 24);
    }

    function test_placeFollowsTheAreaUntilTheFirstDrag() {
        const area = createArea();
        const popup = area.popup;
        compare(popup.x, 800 - 300 - 24);
        area.width = 700;
        compare(popup.x, 700 - 300 - 24);
        dragTitle(area, [[-50, 20]]);
        compare(popup.x, 326);
        compare(popup.y, 44);
        area.width = 1000;
        area.height = 100;
        compare(popup.x, 326, "no longer follows the area");
        compare(popup.y, 44, "nor is clamped again");
        popup.visible = false;
        popup.visible = true;
        compare(popup.x, 326);
        compare(popup.y, 44);
    }

    function test_closeButtonOnlyAsks() {
        const popup = createArea().popup;
        mouseClick(findChild(popup, "closeButton"));
        compare(closeSpy.count, 1);
        compare(popup.visible, true, "hiding is the owner's job");
    }

    function test_colours_data() {
        return [
            { tag: "dark", theme: "dark", palette: DarkTheme },
            { tag: "light", theme: "light", palette: LightTheme }
        ];
    }

    function test_colours(data) {
        const area = createArea();
        const popup = area.popup;
        ThemeManager.currentThemeName = data.theme;
        compare(String(findChild(popup, "panel").color), String(data.palette.surface));
        compare(String(findChild(popup, "title").color), String(data.palette.dimText));
        compare(String(findChild(popup, "separator").color), String(data.palette.scrollbarThumb));
        compare(String(findChild(findChild(popup, "closeButton"), "glyph").color), String(data.palette.dimText));
        // The shadow's band right of the panel: black at 0.25 over the white backdrop.
        const image = grabImage(area);
        const band = image.pixel(popup.x + popup.width + 1, popup.y + 100);
        fuzzyCompare(band.r, 0.75, 0.02);
        compare(band.r, band.b);
        const panelPixel = image.pixel(popup.x + 150, popup.y + 8);
        compare(String(panelPixel), String(data.palette.surface));
    }
}
