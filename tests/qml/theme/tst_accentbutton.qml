import QtQuick
import QtTest
import Veloran
import VeloranTest
import "../chrome/Colours.js" as Colours

// The filled button of the custom theme page and the popups' cards, after a
// control that holds the keyboard focus.
TestCase {
    id: testCase

    name: "AccentButton"
    when: windowShown
    visible: true
    width: 240
    height: 120

    Rectangle {
        id: backdrop

        anchors.fill: parent
        color: "#203040"
    }

    // Where the focus is before Tab moves it on.
    Item {
        id: before

        activeFocusOnTab: true
    }

    Component {
        id: buttonComponent

        AccentButton {
            x: 20
            y: 20
            text: "Apply"
        }
    }

    SignalSpy {
        id: clickedSpy

        signalName: "clicked"
    }

    function init() {
        failOnWarning(/.?/);
        ThemeManager.currentThemeName = "dark";
        clickedSpy.clear();
        before.forceActiveFocus();
        // Away from where the buttons stand, so none starts hovered.
        mouseMove(testCase, testCase.width - 1, testCase.height - 1);
    }

    function createButton(properties) {
        const button = createTemporaryObject(buttonComponent, testCase, properties || {});
        verify(button);
        clickedSpy.target = button;
        return button;
    }

    // A pixel of the button as the window shows it.
    function pixelOf(button, x, y) {
        const at = button.mapToItem(testCase, x, y);
        return grabImage(testCase).pixel(at.x, at.y);
    }

    function test_keyboard_data() {
        return [
            { tag: "Space", key: Qt.Key_Space, clicks: 1 },
            { tag: "Return", key: Qt.Key_Return, clicks: 1 },
            { tag: "Enter", key: Qt.Key_Enter, clicks: 1 },
            { tag: "another key", key: Qt.Key_A, clicks: 0 }
        ];
    }

    function test_keyboard(data) {
        const button = createButton();
        keyClick(Qt.Key_Tab);
        verify(button.activeFocus, "Tab reaches it");
        verify(button.visualFocus);
        keyClick(data.key);
        compare(clickedSpy.count, data.clicks);
    }

    // The mouse presses it without taking the keyboard away.
    function test_clickKeepsTheFocus() {
        const button = createButton();
        mouseClick(button);
        compare(clickedSpy.count, 1);
        verify(!button.activeFocus);
        verify(before.activeFocus);
    }

    function test_accessibleName() {
        const button = createButton({ text: "Revert" });
        compare(button.Accessible.name, "Revert");
        compare(button.Accessible.role, Accessible.Button);
        button.text = "Ok";
        compare(button.Accessible.name, "Ok");
    }

    function test_size_data() {
        return [
            { tag: "sized to its label", minimumWidth: 0, wide: false },
            { tag: "a short label at the minimum width", minimumWidth: 80, wide: true }
        ];
    }

    function test_size(data) {
        const button = createButton({ minimumWidth: data.minimumWidth });
        compare(button.height, 36);
        compare(button.width, data.wide ? 80 : button.contentItem.implicitWidth + 32);
    }

    // The fill beside the label and on the edge, by what the button is
    // showing; `edge` names the colour on its left edge.
    function test_look_data() {
        return [
            { tag: "at rest", hover: false, tab: false, outlined: false, ring: true, inside: "fill", edge: "fill" },
            { tag: "hovered", hover: true, tab: false, outlined: false, ring: true, inside: "lighter", edge: "lighter" },
            { tag: "outlined", hover: false, tab: false, outlined: true, ring: true, inside: "fill", edge: "divider" },
            { tag: "keyboard focus", hover: false, tab: true, outlined: true, ring: true, inside: "fill", edge: "ring" },
            { tag: "keyboard focus without a ring", hover: false, tab: true, outlined: false, ring: false, inside: "fill", edge: "fill" }
        ];
    }

    function test_look(data) {
        const fill = ThemeManager.currentTheme.primaryAccent;
        const button = createButton({ outlined: data.outlined, focusRing: data.ring });
        if (data.tab) {
            keyClick(Qt.Key_Tab);
            verify(button.visualFocus);
        }
        if (data.hover)
            mouseMove(button, button.width / 2, 18);
        const colours = {
            "fill": fill,
            "lighter": Qt.lighter(fill, 1.2),
            // The outline is drawn over what lies behind the button.
            "divider": Qt.tint(backdrop.color, ThemeManager.currentTheme.divider),
            "ring": ThemeManager.currentTheme.buttonAccent
        };
        tryVerify(() => Colours.near(pixelOf(button, 6, 18), colours[data.inside]), Fixtures.patience, "inside");
        verify(Colours.near(pixelOf(button, 0, 18), colours[data.edge]), "edge");
    }
}
