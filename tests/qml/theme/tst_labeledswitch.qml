pragma ComponentBehavior: Bound

import QtQuick
import QtTest
import Veloran
import VeloranTest

TestCase {
    id: testCase

    name: "LabeledSwitch"
    when: windowShown
    visible: true
    width: 320
    height: 240

    // The owner's flag, which the switch shows.
    QtObject {
        id: owner

        property bool useBookColours: false
    }

    Component {
        id: switchComponent

        LabeledSwitch {
            label: "Use book colours"
            description: "Apply publisher text and background colours for this book"
            checked: owner.useBookColours
        }
    }

    SignalSpy {
        id: toggledSpy

        signalName: "toggled"
    }

    function init() {
        failOnWarning(/.?/);
        ThemeManager.currentThemeName = "dark";
        owner.useBookColours = false;
        toggledSpy.clear();
    }

    function createRow(properties) {
        const row = createTemporaryObject(switchComponent, testCase, properties || {});
        verify(row);
        toggledSpy.target = row;
        return row;
    }

    function knobOf(row) {
        return findChild(row, "knob");
    }

    // The colour of the grabbed row at a point of the track, in row coordinates.
    function trackPixel(row, trackX) {
        const track = findChild(row, "track");
        const point = track.mapToItem(row, trackX, track.height / 2);
        return String(grabImage(row).pixel(point.x, point.y));
    }

    function test_userToggle_data() {
        return [
            { tag: "pointer", key: false },
            { tag: "space key", key: true }
        ];
    }

    function test_userToggle(data) {
        const row = createRow();
        const control = findChild(row, "switchControl");
        let stateWhenSignalled;
        row.toggled.connect(checked => stateWhenSignalled = row.checked);
        if (data.key) {
            control.forceActiveFocus();
            keyClick(Qt.Key_Space);
        } else {
            mouseClick(control);
        }
        compare(toggledSpy.count, 1);
        compare(toggledSpy.signalArguments[0][0], true);
        compare(stateWhenSignalled, true, "the state changes before the signal");
        compare(owner.useBookColours, false, "the owner decides what to store");
        owner.useBookColours = true;
        owner.useBookColours = false;
        compare(row.checked, false, "the owner's binding still reaches the switch");
        compare(toggledSpy.count, 1);
    }

    function test_ownerChangeEmitsNothingAndAnimates() {
        const row = createRow();
        const knob = knobOf(row);
        compare(knob.x, 2);
        owner.useBookColours = true;
        compare(row.checked, true);
        verify(knob.x < 18, "the knob slides");
        tryCompare(knob, "x", 18, Fixtures.patience);
        row.checked = false;
        tryCompare(knob, "x", 2, Fixtures.patience);
        compare(toggledSpy.count, 0);
    }

    function test_initialStateDrawnWithoutAnimation() {
        owner.useBookColours = true;
        const row = createRow();
        compare(knobOf(row).x, 18);
    }

    function test_trackAndKnob_data() {
        return [
            { tag: "off", on: false, knobX: 2, track: "scrollbarThumb", bareTrackX: 28 },
            { tag: "on", on: true, knobX: 18, track: "buttonAccent", bareTrackX: 8 }
        ];
    }

    function test_trackAndKnob(data) {
        owner.useBookColours = data.on;
        const row = createRow();
        const track = findChild(row, "track");
        const knob = knobOf(row);
        compare(track.width, 36);
        compare(track.height, 20);
        compare(knob.x, data.knobX);
        compare(knob.y, 2);
        compare(trackPixel(row, data.bareTrackX), String(ThemeManager.currentTheme[data.track]));
        compare(trackPixel(row, knob.x + 8), "#ffffff");
    }

    function test_clicksOnTheTextDoNothing() {
        const row = createRow();
        mouseClick(findChild(row, "caption"));
        mouseClick(findChild(row, "description"));
        compare(row.checked, false);
        compare(toggledSpy.count, 0);
    }

    function test_layout() {
        const row = createRow({ description: "" });
        const caption = findChild(row, "caption");
        const description = findChild(row, "description");
        const control = findChild(row, "switchControl");
        compare(row.width, testCase.width);
        verify(!description.visible);
        compare(findChild(row, "textCol").height, caption.height, "no gap for an empty description");
        compare(row.height, Math.max(caption.implicitHeight, control.implicitHeight));
        compare(control.x + control.width, row.width, "the switch at the right end");
        const track = findChild(row, "track");
        const trackInRow = track.mapToItem(row, 0, 0);
        compare(trackInRow.y + track.height / 2, row.height / 2, "the track on the caption's middle");
        compare(trackInRow.x + track.width, row.width - control.rightPadding, "the track at the right end");

        const shortHeight = row.height;
        row.description = "A description long enough to need several lines in the narrow column beside the switch, which it wraps in";
        verify(description.visible);
        verify(description.lineCount > 1);
        tryVerify(() => row.height > shortHeight, Fixtures.patience, "the column lays out again");

        row.label = "A caption long enough that the column beside the switch cannot show it whole";
        verify(caption.truncated, "elided");
        compare(caption.lineCount, 1);
    }

    // Without a parent the text column takes its natural width; no binding loop.
    function test_withoutParent() {
        const row = createTemporaryObject(switchComponent, null);
        const caption = findChild(row, "caption");
        const description = findChild(row, "description");
        compare(findChild(row, "textCol").width, Math.max(caption.implicitWidth, description.implicitWidth));
        compare(row.width, row.implicitWidth);
        verify(!caption.truncated);
    }

    function test_colours() {
        const row = createRow();
        compare(String(findChild(row, "caption").color), String(DarkTheme.uiText));
        compare(String(findChild(row, "description").color), String(DarkTheme.dimText));
        ThemeManager.customTheme.scrollbarThumb = "#ff0000";
        ThemeManager.setCustomTheme();
        compare(trackPixel(row, 28), "#ff0000");
    }
}
