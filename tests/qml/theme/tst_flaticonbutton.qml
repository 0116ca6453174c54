import QtQuick
import QtTest
import Veloran
import VeloranTest

TestCase {
    id: testCase

    name: "FlatIconButton"
    when: windowShown
    visible: true
    width: 200
    height: 120

    // Whatever lies behind the button must show through it.
    Rectangle {
        id: backdrop

        anchors.fill: parent
        color: "#203040"
    }

    Component {
        id: buttonComponent

        FlatIconButton {}
    }

    SignalSpy {
        id: clickedSpy

        signalName: "clicked"
    }

    function init() {
        failOnWarning(/.?/);
        ThemeManager.currentThemeName = "dark";
        ThemeManager.loadCustomColors({ "dimText": String(DarkTheme.dimText) });
        clickedSpy.clear();
    }

    function createButton(properties) {
        const button = createTemporaryObject(buttonComponent, testCase, properties);
        verify(button);
        clickedSpy.target = button;
        return button;
    }

    // Pixels of the grabbed item painted in `color`, each channel within
    // `tolerance` of 255 (edges of strokes are blended with the backdrop).
    function countPixels(item, color, tolerance = 0) {
        const image = grabImage(item);
        const wanted = Qt.color(color);
        let count = 0;
        for (let y = 0; y < image.height; ++y) {
            for (let x = 0; x < image.width; ++x) {
                const pixel = image.pixel(x, y);
                if (Math.abs(pixel.r - wanted.r) * 255 <= tolerance && Math.abs(pixel.g - wanted.g) * 255 <= tolerance && Math.abs(pixel.b - wanted.b) * 255 <= tolerance)
                    ++count;
            }
        }
        return count;
    }

    function inkedPixels(item) {
        return item.width * item.height - countPixels(item, backdrop.color);
    }

    // The glyphs the program's buttons show, at their sizes.
    function test_glyph_data() {
        return [
            { tag: "drawer close U+E5CB", glyph: "\ue5cb", size: 24 },
            { tag: "right-to-left U+E865", glyph: "\ue865", size: 16 },
            { tag: "page shift U+E5DC", glyph: "\ue5dc", size: 16 },
            { tag: "panel close U+E5CD", glyph: "\ue5cd", size: 18 },
            { tag: "history remove U+E872", glyph: "\ue872", size: 20 }
        ];
    }

    function test_glyph(data) {
        const button = createButton({ iconText: data.glyph, iconSize: data.size });
        const glyph = findChild(button, "glyph");
        compare(glyph.font.family, "Material Icons Outlined");
        // Every glyph of the icon font is one em square; a fallback font's
        // replacement box is not.
        compare(glyph.contentWidth, data.size);
        compare(button.implicitWidth, data.size + button.leftPadding + button.rightPadding);
        verify(inkedPixels(button) > data.size, "glyph drawn");
    }

    // Large enough that the strokes have pixels of the pure colour.
    function test_colourFollowsThemeUntilSet() {
        const themed = createButton({ iconText: "\ue5cd", iconSize: 48 });
        const own = createTemporaryObject(buttonComponent, testCase, { x: 100, iconText: "\ue5cd", iconSize: 48, iconColor: "#00ff00" });
        verify(countPixels(themed, DarkTheme.dimText, 2) > 48, "dimText by default");
        ThemeManager.customTheme.dimText = "#ff8000";
        ThemeManager.setCustomTheme();
        verify(countPixels(themed, "#ff8000", 2) > 48, "the new palette's dimText");
        verify(countPixels(own, "#00ff00", 2) > 48, "an own colour stays");
    }

    function test_emptyGlyphStillClicks() {
        const button = createButton({ iconText: "" });
        compare(button.implicitWidth, button.leftPadding + button.rightPadding);
        verify(button.leftPadding > 0);
        mouseClick(button);
        compare(clickedSpy.count, 1);
    }

    // Outside the glyph nothing is ever painted, whatever the pointer does.
    function test_noBackground_data() {
        return [
            { tag: "at rest", hover: false, press: false },
            { tag: "hovered", hover: true, press: false },
            { tag: "pressed", hover: true, press: true }
        ];
    }

    function test_noBackground(data) {
        const button = createButton({ iconText: "", width: 40, height: 40 });
        if (data.hover)
            mouseMove(button, 20, 20);
        if (data.press)
            mousePress(button, 20, 20);
        tryCompare(button, "pressed", data.press, Fixtures.patience);
        compare(button.hovered, data.hover);
        compare(countPixels(button, backdrop.color), button.width * button.height);
        if (data.press)
            mouseRelease(button, 20, 20);
    }

    function test_tooltip_data() {
        return [
            { tag: "with tooltip", tooltip: "Page shift (S)", shows: true },
            { tag: "empty tooltip", tooltip: "", shows: false }
        ];
    }

    function test_tooltip(data) {
        const button = createButton({ iconText: "\ue5dc", tooltip: data.tooltip });
        const tip = findChild(button, "tooltip");
        verify(tip);
        mouseMove(button);
        verify(!tip.opened, "not at once");
        compare(tip.delay, 500);
        if (data.shows) {
            tryCompare(tip, "opened", true, Fixtures.patience);
            compare(tip.text, data.tooltip);
        } else {
            // A fixed wait, only to show that it never opens: past the delay.
            wait(700);
            verify(!tip.opened);
        }
        mouseMove(testCase, testCase.width - 1, testCase.height - 1);
        tryCompare(tip, "visible", false, Fixtures.patience);
    }

    function test_shortHoverShowsNothing() {
        const button = createButton({ iconText: "\ue5dc", tooltip: "Page shift (S)" });
        const tip = findChild(button, "tooltip");
        let opened = false;
        const onOpened = () => opened = opened || tip.opened;
        tip.openedChanged.connect(onOpened);
        mouseMove(button);
        const entered = Date.now();
        wait(300);
        mouseMove(testCase, testCase.width - 1, testCase.height - 1);
        // Shorter than the delay, unless a busy machine held the test past
        // it: then the tooltip may rightly have shown meanwhile.
        const shortHover = Date.now() - entered < 400;
        wait(500);
        tip.openedChanged.disconnect(onOpened);
        if (shortHover)
            verify(!opened, "opened during a short hover");
        tryCompare(tip, "visible", false, Fixtures.patience);
        verify(!tip.opened);
    }
}
