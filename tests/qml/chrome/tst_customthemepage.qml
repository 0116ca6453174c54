import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Veloran
import VeloranTest
import "Colours.js" as Colours
import "../support/Palettes.js" as Palettes

// The custom theme page as the window holds it: made once, shown while the
// window's current page is "customTheme" (here the flag `shown`). The colour
// dialogs and quitting are driven in a real application window.
TestCase {
    id: testCase

    name: "CustomThemePage"
    when: windowShown
    visible: true
    width: 800
    height: 900

    Component {
        id: pageComponent

        Item {
            id: host

            property bool shown: true
            readonly property alias page: page

            CustomThemePage {
                id: page

                anchors.fill: parent
                visible: host.shown
            }
        }
    }

    Component {
        id: windowComponent

        ApplicationWindow {
            id: window

            property bool shown: true
            readonly property alias page: page

            width: 800
            height: 900
            visible: true

            CustomThemePage {
                id: page

                anchors.fill: parent
                visible: window.shown
            }
        }
    }

    SignalSpy {
        id: storedSpy

        target: UiState
        signalName: "customThemeColorsChanged"
    }

    readonly property string edited: "#102030"

    function init() {
        failOnWarning(/.?/);
        ThemeManager.currentThemeName = "dark";
        UiState.themeName = "dark";
        UiState.customThemeColors = {};
        // Resets every custom colour and the revert target to the dark ones.
        ThemeManager.loadCustomColors(Palettes.texts(DarkTheme, ThemeManager.colorKeys));
        storedSpy.clear();
    }

    function createHost(properties) {
        const host = createTemporaryObject(pageComponent, testCase, Object.assign({ width: testCase.width, height: testCase.height }, properties || {}));
        verify(host);
        return host;
    }

    function createWindow(properties) {
        const window = createTemporaryObject(windowComponent, testCase, properties || {});
        verify(window);
        tryVerify(() => window.active, Fixtures.patience, "window activated");
        // Until the positioners have run every row lies at the list's top.
        waitForItemPolished(part(window.page, "topPanel"));
        return window;
    }

    function part(item, name) {
        const found = findChild(item, name);
        verify(found, name);
        return found;
    }

    function useTheme(name) {
        ({ "dark": ThemeManager.setDarkTheme, "light": ThemeManager.setLightTheme, "custom": ThemeManager.setCustomTheme })[name]();
    }

    function test_leaveApplyRevert_data() {
        return [
            { tag: "leave under custom applies", theme: "custom", steps: ["leave"], stored: "edited", palette: "edited" },
            { tag: "leave under dark applies nothing", theme: "dark", steps: ["leave"], stored: "none", palette: "edited" },
            { tag: "leave under light applies nothing", theme: "light", steps: ["leave"], stored: "none", palette: "edited" },
            { tag: "Apply under dark keeps dark", theme: "dark", steps: ["apply"], stored: "edited", palette: "edited" },
            { tag: "Revert on a first run gives the built-in colours", theme: "custom", steps: ["revert"], stored: "none", palette: "dark" },
            { tag: "Revert right after Apply changes nothing", theme: "custom", steps: ["apply", "revert"], stored: "edited", palette: "edited" },
            { tag: "Revert under light", theme: "light", steps: ["revert"], stored: "none", palette: "dark" },
            { tag: "leave, come back, Revert returns to what leaving applied", theme: "custom", steps: ["leave", "show", "edit", "revert"], stored: "edited", palette: "edited" }
        ];
    }

    function test_leaveApplyRevert(data) {
        useTheme(data.theme);
        const host = createHost();
        const bottomBar = part(host.page, "bottomBar");
        ThemeManager.customTheme.surface = testCase.edited;
        for (const step of data.steps) {
            if (step === "leave")
                host.shown = false;
            else if (step === "show")
                host.shown = true;
            else if (step === "edit")
                ThemeManager.customTheme.surface = "#abcdef";
            else
                mouseClick(part(host.page, step + "Button"));
        }
        compare(ThemeManager.currentThemeName, data.theme, "the theme in force stays");
        const expected = Palettes.texts(DarkTheme, ThemeManager.colorKeys);
        if (data.palette === "edited")
            expected.surface = testCase.edited;
        compare(Palettes.texts(ThemeManager.customTheme, ThemeManager.colorKeys), expected);
        if (data.stored === "none") {
            compare(storedSpy.count, 0);
            compare(UiState.customThemeColors, {});
        } else {
            const stored = UiState.customThemeColors;
            compare(Object.keys(stored).length, 20);
            const texts = Palettes.texts(DarkTheme, ThemeManager.colorKeys);
            texts.surface = testCase.edited;
            compare(stored, texts, "20 colour texts");
        }
        // The page paints in the theme in force, not in the edited palette.
        verify(Qt.colorEqual(bottomBar.color, ThemeManager.currentTheme.surface));
    }

    // The window is made with the page hidden under the default dark theme,
    // then restores the stored colours and theme: nothing is applied, so the
    // stored set stays as it was (an apply would write all 20 keys).
    function test_nothingAppliedAtStartUp() {
        UiState.customThemeColors = { "surface": "#abcdef" };
        storedSpy.clear();
        const host = createHost({ shown: false });
        ThemeManager.loadCustomColors(UiState.customThemeColors);
        ThemeManager.currentThemeName = "custom";
        verify(!host.page.visible);
        compare(storedSpy.count, 0);
        compare(UiState.customThemeColors, { "surface": "#abcdef" });
    }

    // Captions and rows top to bottom, each row with its colour's text.
    function test_rows() {
        const host = createHost();
        waitForItemPolished(part(host.page, "topPanel"));
        const list = part(host.page, "colorList");
        const lines = [];
        const walk = item => {
            if (item.objectName === "sectionLabel") {
                lines.push({ y: item.mapToItem(list.contentItem, 0, 0).y, text: item.text });
                compare(item.mapToItem(host.page, item.leftPadding, 0).x, 12, "caption starts 12 px in");
            } else if (item.objectName.startsWith("colorRow_")) {
                const label = findChild(item, "label");
                lines.push({ y: item.mapToItem(list.contentItem, 0, 0).y, text: label.text + " " + findChild(item, "hexText").text });
                compare(label.mapToItem(host.page, 0, 0).x, 12, "label starts 12 px in");
                compare(item.mapToItem(host.page, 0, 0).x, 8);
                compare(item.width, host.page.width - 16);
                compare(item.height, 40);
            }
            for (let i = 0; i < item.children.length; ++i)
                walk(item.children[i]);
        };
        walk(list.contentItem);
        lines.sort((a, b) => a.y - b.y);
        compare(lines.map(line => line.text), [
            "Background",
            "Deepest background #010620",
            "Default background #191D35",
            "Gradient top #0E1125",
            "Gradient bottom #191D35",
            "Surfaces",
            "Surface #191D35",
            "Header background #14172C",
            "Footer background #1A1E36",
            "Overlay background #660E0E11",
            "Scrollbar track #131628",
            "Scrollbar thumb #36486A",
            "Divider #1FFFFFFF",
            "Text",
            "Reading text #C4C8D8",
            "UI text #A2A5B4",
            "Header text #8488AA",
            "Dim text #71738C",
            "Counter text #606175",
            "Sidebar button text #98AAF4",
            "Accents",
            "Primary accent #3A5688",
            "Button accent #5785C1",
            "Action disabled #141724"
        ]);
        // A colour loaded or reverted shows in its row at once.
        ThemeManager.customTheme.divider = Qt.rgba(1, 0, 0, 0.5);
        compare(findChild(part(host.page, "colorRow_divider"), "hexText").text, "#80FF0000");
    }

    function test_layout_data() {
        return [
            { tag: "tall", width: 800, height: 900 },
            { tag: "narrow", width: 260, height: 900 },
            { tag: "too low for both fixed parts", width: 800, height: 200 }
        ];
    }

    function test_layout(data) {
        const host = createHost({ width: data.width, height: data.height });
        waitForItemPolished(part(host.page, "previewColumn"));
        const topPanel = part(host.page, "topPanel");
        const bottomBar = part(host.page, "bottomBar");
        const list = part(host.page, "colorList");
        const card = part(host.page, "previewCard");
        compare(topPanel.y, 8);
        compare(topPanel.width, data.width - 16);
        compare(bottomBar.y, data.height - 56, "the bottom bar stays on the bottom edge");
        compare(bottomBar.height, 56);
        compare(list.y, topPanel.y + topPanel.height + 4);
        compare(list.width, data.width);
        compare(list.y + list.height, bottomBar.y);
        compare(card.height, part(host.page, "previewColumn").height + 24);
        const inner = card.width - 32;
        const paragraph = part(host.page, "sampleParagraph");
        verify(paragraph.contentWidth <= inner, "the sample paragraph wraps inside the card");
        for (const name of ["sampleUiText", "sampleDimText"]) {
            const text = part(host.page, name);
            compare(text.lineCount, 1, name + " on one line");
            compare(text.width, text.implicitWidth, name + " neither elided nor cut");
        }
        if (data.tag === "narrow") {
            verify(paragraph.lineCount > 3);
            verify(part(host.page, "sampleDimText").width > inner, "runs past the card");
            verify(part(host.page, "chips").width > inner);
        }
        if (data.tag === "too low for both fixed parts") {
            verify(bottomBar.y < topPanel.y + topPanel.height, "the bar lies over the top panel");
            verify(list.height <= 0, "the list gets no room");
        }
    }

    function test_buttonHover_data() {
        return [
            { tag: "Revert", button: "revertButton", fill: "surface" },
            { tag: "Apply", button: "applyButton", fill: "primaryAccent" }
        ];
    }

    // Sampled beside the label, inside the 1 px border.
    function test_buttonHover(data) {
        const host = createHost();
        const button = part(host.page, data.button);
        const pixel = () => {
            const at = button.mapToItem(testCase, 4, 18);
            return grabImage(testCase).pixel(at.x, at.y);
        };
        const fill = ThemeManager.currentTheme[data.fill];
        verify(Colours.near(pixel(), fill));
        mouseMove(button);
        tryVerify(() => Colours.near(pixel(), Qt.lighter(fill, 1.2)), Fixtures.patience);
        mouseMove(host.page, 4, 4);
        tryVerify(() => Colours.near(pixel(), fill), Fixtures.patience);
    }

    // Each round opens the row's dialog, picks a hue (none when negative) and
    // ends with a button; Cancel returns to the colour the row had at that
    // opening. `kept`: the round whose colour stays, -1 for none.
    function test_dialog_data() {
        return [
            { tag: "Cancel under custom", theme: "custom", rounds: [{ hue: 0.1, end: "Cancel" }], kept: -1 },
            { tag: "OK under custom", theme: "custom", rounds: [{ hue: 0.1, end: "OK" }], kept: 0 },
            { tag: "OK without a change", theme: "custom", rounds: [{ hue: -1, end: "OK" }], kept: -1 },
            { tag: "OK under dark", theme: "dark", rounds: [{ hue: 0.1, end: "OK" }], kept: 0 },
            { tag: "OK, then a Cancel returns to the accepted colour", theme: "custom", rounds: [{ hue: 0.1, end: "OK" }, { hue: 0.8, end: "Cancel" }], kept: 0 }
        ];
    }

    function test_dialog(data) {
        useTheme(data.theme);
        const window = createWindow();
        const row = part(window.page, "colorRow_surface");
        const hexText = findChild(row, "hexText");
        const bottomBar = part(window.page, "bottomBar");
        const picked = [];
        for (const round of data.rounds) {
            const before = String(ThemeManager.customTheme.surface);
            mouseClick(findChild(row, "swatchArea"));
            const dialog = Palettes.shownDialog(testCase, window);
            verify(Colours.near(findChild(row, "colorDialog").selectedColor, before), "opens at the row's colour");
            if (round.hue < 0) {
                picked.push(before);
            } else {
                const hue = findChild(dialog, "hueSlider");
                waitForItemPolished(dialog);
                mouseClick(hue, hue.width * round.hue, hue.height / 2);
                const live = String(ThemeManager.customTheme.surface);
                verify(live !== before, "the palette follows the dialog at once");
                compare(hexText.text, live.toUpperCase());
                // Only the custom theme shows the edit beyond the row.
                verify(Colours.near(bottomBar.color, data.theme === "custom" ? live : DarkTheme.surface));
                picked.push(live);
            }
            mouseClick(Palettes.button(dialog, round.end));
            tryVerify(() => !dialog.visible, Fixtures.patience);
            if (round.end === "Cancel")
                compare(String(ThemeManager.customTheme.surface), before);
        }
        const expected = data.kept < 0 ? String(DarkTheme.surface) : picked[data.kept];
        compare(String(ThemeManager.customTheme.surface), expected);
        compare(hexText.text, expected.toUpperCase());
        compare(storedSpy.count, 0, "a picked colour is stored only by an apply");
        mouseClick(part(window.page, "revertButton"));
        compare(String(ThemeManager.customTheme.surface), String(DarkTheme.surface), "Revert brings the row back");
    }

    // Quitting closes the window with the page still shown: what leaving
    // the page would apply is applied then.
    function test_quit_data() {
        return [
            { tag: "page shown under custom", theme: "custom", shown: true, applied: true },
            { tag: "page shown under dark", theme: "dark", shown: true, applied: false },
            { tag: "another page shown under custom", theme: "custom", shown: false, applied: false }
        ];
    }

    function test_quit(data) {
        const window = createWindow({ shown: data.shown });
        useTheme(data.theme);
        ThemeManager.customTheme.surface = testCase.edited;
        window.close();
        verify(!window.visible);
        compare(storedSpy.count, data.applied ? 1 : 0);
        compare(UiState.customThemeColors.surface, data.applied ? testCase.edited : undefined);
    }
}
