pragma ComponentBehavior: Bound

import QtQuick
import QtTest
import Veloran
import VeloranTest

TestCase {
    id: testCase

    name: "LabeledSlider"
    when: windowShown
    visible: true
    width: 300
    height: 200

    // The owner's preference, which the slider shows and writes on commit.
    QtObject {
        id: owner

        property real fontSize: 16
    }

    Component {
        id: sliderComponent

        LabeledSlider {
            width: 240
            label: "Font size"
            from: 8
            to: 72
            stepSize: 1
            value: owner.fontSize
        }
    }

    SignalSpy {
        id: committedSpy

        signalName: "committed"
    }

    function init() {
        failOnWarning(/.?/);
        ThemeManager.currentThemeName = "dark";
        owner.fontSize = 16;
        committedSpy.clear();
    }

    function createSlider(properties) {
        const control = createTemporaryObject(sliderComponent, testCase, properties || {});
        verify(control);
        committedSpy.target = control;
        return control;
    }

    function innerSlider(control) {
        return findChild(control, "slider");
    }

    // The x in the inner slider where the handle's centre stands at `position`.
    function xAt(slider, position) {
        return slider.leftPadding + 7 + position * (slider.availableWidth - 14);
    }

    function test_clickCommitsOnce250msLater_data() {
        return [
            { tag: "click on the track", key: false },
            { tag: "arrow key", key: true }
        ];
    }

    function test_clickCommitsOnce250msLater(data) {
        const control = createSlider();
        const slider = innerSlider(control);
        const debounce = findChild(control, "debounce");
        compare(debounce.interval, 250);
        if (data.key) {
            slider.forceActiveFocus();
            keyClick(Qt.Key_Right);
        } else {
            mouseClick(slider, xAt(slider, 0.75), slider.height / 2);
        }
        const moved = data.key ? 17 : 56;
        compare(control.value, moved, "the slider follows at once");
        compare(findChild(control, "valueItem").text, String(moved));
        compare(committedSpy.count, 0);
        compare(owner.fontSize, 16, "the owner is not written by the move");
        // Committed when the debounce fires, not at the move.
        verify(debounce.running);
        tryCompare(committedSpy, "count", 1, Fixtures.patience);
        verify(!debounce.running);
        compare(committedSpy.signalArguments[0][0], moved);
        wait(300);
        compare(committedSpy.count, 1);
    }

    function test_drag_data() {
        return [
            { tag: "no pause", pause: false, commits: 1 },
            { tag: "one pause of 300 ms", pause: true, commits: 2 }
        ];
    }

    function test_drag(data) {
        const control = createSlider({ value: 8 });
        const slider = innerSlider(control);
        const y = slider.height / 2;
        mousePress(slider, xAt(slider, 0), y);
        for (let step = 1; step <= 5; ++step)
            mouseMove(slider, xAt(slider, step * 0.1), y);
        if (data.pause) {
            tryCompare(committedSpy, "count", 1, Fixtures.patience, "the pause commits what was reached");
            compare(committedSpy.signalArguments[0][0], control.value);
        }
        for (let step = 6; step <= 10; ++step)
            mouseMove(slider, xAt(slider, step * 0.1), y);
        mouseRelease(slider, xAt(slider, 1), y);
        compare(control.value, 72);
        tryCompare(committedSpy, "count", data.commits, Fixtures.patience);
        compare(committedSpy.signalArguments[data.commits - 1][0], 72);
        wait(300);
        compare(committedSpy.count, data.commits);
    }

    function test_changesNotFromTheUserCommitNothing() {
        const control = createSlider();
        const slider = innerSlider(control);
        const handle = slider.handle;
        const before = handle.x;
        owner.fontSize = 40;
        compare(control.value, 40);
        compare(findChild(control, "valueItem").text, "40");
        verify(handle.x > before);
        control.value = 30;
        control.to = 100;
        control.from = 0;
        control.stepSize = 5;
        wait(350);
        compare(committedSpy.count, 0);
    }

    function test_ownerBindingStaysInForce() {
        const control = createSlider();
        control.committed.connect(value => owner.fontSize = value);
        const slider = innerSlider(control);
        mouseClick(slider, xAt(slider, 0.5), slider.height / 2);
        tryCompare(owner, "fontSize", 40, Fixtures.patience);
        compare(control.value, 40);
        owner.fontSize = 20;
        compare(control.value, 20, "a later change of the preference reaches the slider");
    }

    function test_boundValueOutOfRange_data() {
        return [
            { tag: "above", bound: 100, shown: 72, position: 1 },
            { tag: "below", bound: 2, shown: 8, position: 0 }
        ];
    }

    function test_boundValueOutOfRange(data) {
        owner.fontSize = data.bound;
        const control = createSlider();
        const slider = innerSlider(control);
        compare(control.value, data.shown);
        compare(slider.visualPosition, data.position);
        compare(findChild(control, "valueItem").text, String(data.shown));
        wait(350);
        compare(committedSpy.count, 0);
        compare(owner.fontSize, data.bound, "nothing written back");
    }

    // The filled part always ends under the handle; the handle's edge meets
    // the track's end at either end.
    function test_geometry_data() {
        return [
            { tag: "left end", value: 8, fill: 0 },
            { tag: "middle", value: 40, fill: 0.5 },
            { tag: "right end", value: 72, fill: 1 }
        ];
    }

    function test_geometry(data) {
        const control = createSlider({ value: data.value });
        const slider = innerSlider(control);
        const track = slider.background;
        const fill = findChild(track, "fill");
        const handle = slider.handle;
        compare(track.x, slider.leftPadding);
        compare(track.width, slider.availableWidth);
        compare(track.height, 3);
        compare(fill.width, data.fill * track.width);
        compare(handle.width, 14);
        compare(handle.height, 14);
        const handleLeft = handle.x - track.x;
        compare(handleLeft + data.fill * handle.width, fill.width, "the fill ends under the handle");
        compare(handle.y + handle.height / 2, track.y + track.height / 2, "centred on one line");
        verify(handle.y >= 0 && handle.y + handle.height <= slider.height, "the handle lies inside the slider");
    }

    function test_colours() {
        const control = createSlider({ value: 40 });
        const slider = innerSlider(control);
        const handle = slider.handle;
        const centreX = handle.x + 7;
        const centreY = handle.y + 7;
        const accent = ThemeManager.currentTheme.buttonAccent;
        const pixelAt = (x, y) => String(grabImage(slider).pixel(x, y));
        compare(pixelAt(centreX, centreY), String(accent));
        compare(pixelAt(slider.leftPadding + 10, centreY), String(accent), "filled part");
        compare(pixelAt(slider.leftPadding + slider.availableWidth - 10, centreY), String(ThemeManager.currentTheme.scrollbarThumb), "groove");
        mousePress(slider, centreX, centreY);
        compare(pixelAt(centreX, centreY), String(Qt.lighter(accent, 1.15)), "pressed");
        mouseRelease(slider, centreX, centreY);
        compare(pixelAt(centreX, centreY), String(accent));
        compare(String(findChild(control, "labelItem").color), String(DarkTheme.uiText));
        compare(String(findChild(control, "valueItem").color), String(DarkTheme.dimText));
    }

    function test_longCaptionRunsUnderTheValue() {
        const control = createSlider({ label: "A caption long enough to run under the value text on its right" });
        const label = findChild(control, "labelItem");
        verify(label.implicitWidth > control.width);
        compare(label.width, label.implicitWidth);
        compare(label.elide, Text.ElideNone);
    }
}
