import QtQuick
import QtTest
import Veloran
import "../support/Palettes.js" as Palettes

TestCase {
    id: testCase

    name: "ThemeManager"

    // A document that paints through the current palette, as every page does.
    Rectangle {
        id: painted

        width: 10
        height: 10
        color: ThemeManager.currentTheme.surface
    }

    SignalSpy {
        id: themeNameSpy

        target: UiState
        signalName: "themeNameChanged"
    }

    SignalSpy {
        id: colorsSpy

        target: UiState
        signalName: "customThemeColorsChanged"
    }

    function init() {
        failOnWarning(/.?/);
        ThemeManager.currentThemeName = "dark";
        UiState.themeName = "dark";
        UiState.customThemeColors = {};
        // A load of the dark texts resets every custom colour and the snapshot.
        ThemeManager.loadCustomColors(Palettes.texts(DarkTheme, ThemeManager.colorKeys));
        themeNameSpy.clear();
        colorsSpy.clear();
    }

    function test_constants() {
        compare(ThemeManager.sidebarWidth, 240);
        compare(ThemeManager.headerHeight, 64);
        compare(ThemeManager.footerHeight, 28);
        compare(ThemeManager.animDurationOpen, 225);
        compare(ThemeManager.animDurationClose, 195);
    }

    function test_sectionsAndLabels() {
        const sections = ThemeManager.colorSections.map(section => section.title + ": " + section.keys.join(" "));
        compare(sections, ["Background: backgroundDeepest backgroundDefault gradientTop gradientBottom", "Surfaces: surface headerBg footerBg overlayBg scrollbarTrack scrollbarThumb divider", "Text: readingText uiText headerText dimText counterText sidebarButtonText", "Accents: primaryAccent buttonAccent actionDisabled"]);
        const sectioned = ThemeManager.colorSections.reduce((keys, section) => keys.concat(section.keys), []);
        compare(sectioned.slice().sort(), ThemeManager.colorKeys.slice().sort(), "every key in exactly one section");
        const labels = ThemeManager.colorKeys.map(key => ThemeManager.colorLabels[key]);
        compare(labels, ["Deepest background", "Default background", "Surface", "Header background", "Footer background", "Scrollbar track", "Scrollbar thumb", "Primary accent", "Button accent", "Sidebar button text", "Reading text", "UI text", "Header text", "Dim text", "Counter text", "Gradient top", "Gradient bottom", "Divider", "Overlay background", "Action disabled"]);
    }

    function test_selection_data() {
        return [
            { tag: "dark", name: "dark", palette: "dark" },
            { tag: "light", name: "light", palette: "light" },
            { tag: "custom", name: "custom", palette: "custom" },
            { tag: "empty", name: "", palette: "custom" },
            { tag: "capitalised Dark", name: "Dark", palette: "custom" },
            { tag: "padded light", name: " light", palette: "custom" },
            { tag: "unknown", name: "sepia", palette: "custom" }
        ];
    }

    function test_selection(data) {
        ThemeManager.customTheme.surface = "#123456";
        ThemeManager.currentThemeName = data.name;
        const expected = { "dark": DarkTheme, "light": LightTheme, "custom": ThemeManager.customTheme }[data.palette];
        verify(ThemeManager.currentTheme === expected, "palette " + data.palette);
        verify(Qt.colorEqual(painted.color, expected.surface), "bound colour follows");
        compare(UiState.themeName, "dark", "a direct write leaves UiState alone");
        compare(themeNameSpy.count, 0);
    }

    function test_setFunctions_data() {
        return [
            { tag: "setDarkTheme", call: () => ThemeManager.setDarkTheme(), name: "dark", signals: 0 },
            { tag: "setLightTheme", call: () => ThemeManager.setLightTheme(), name: "light", signals: 1 },
            { tag: "setCustomTheme", call: () => ThemeManager.setCustomTheme(), name: "custom", signals: 1 }
        ];
    }

    function test_setFunctions(data) {
        const before = Palettes.texts(ThemeManager.customTheme, ThemeManager.colorKeys);
        data.call();
        compare(ThemeManager.currentThemeName, data.name);
        compare(UiState.themeName, data.name);
        compare(themeNameSpy.count, data.signals);
        data.call();
        compare(themeNameSpy.count, data.signals, "a second call changes nothing");
        compare(Palettes.texts(ThemeManager.customTheme, ThemeManager.colorKeys), before, "custom colours untouched");
    }

    function test_liveEditShowsOnlyWhileCustomIsCurrent() {
        ThemeManager.customTheme.surface = "#102030";
        compare(String(painted.color), "#191d35");
        ThemeManager.setCustomTheme();
        compare(String(painted.color), "#102030");
        ThemeManager.customTheme.surface = "#405060";
        compare(String(painted.color), "#405060");
    }

    function test_applyStoresColourTexts() {
        ThemeManager.customTheme.divider = Qt.rgba(1, 0, 0, 0.5);
        ThemeManager.applyCustomColors();
        compare(colorsSpy.count, 1);
        const stored = UiState.customThemeColors;
        compare(Object.keys(stored).sort(), ThemeManager.colorKeys.slice().sort());
        for (const key of ThemeManager.colorKeys)
            compare(typeof stored[key], "string", key);
        const expected = Palettes.texts(DarkTheme, ThemeManager.colorKeys);
        expected.divider = "#80ff0000";
        compare(stored, expected);
        compare(ThemeManager.currentThemeName, "dark", "apply selects nothing");
    }

    function test_secondApplyWithoutEditSignalsNothing() {
        ThemeManager.customTheme.surface = "#222222";
        ThemeManager.applyCustomColors();
        ThemeManager.applyCustomColors();
        compare(colorsSpy.count, 1);
    }

    function test_emptyLoadThenRevertReturnsToDark() {
        ThemeManager.loadCustomColors({});
        ThemeManager.loadCustomColors(undefined);
        ThemeManager.customTheme.surface = "#abcdef";
        ThemeManager.customTheme.overlayBg = "#11223344";
        ThemeManager.revertCustomColors();
        compare(Palettes.texts(ThemeManager.customTheme, ThemeManager.colorKeys), Palettes.texts(DarkTheme, ThemeManager.colorKeys));
        compare(colorsSpy.count, 0, "load and revert write nothing to UiState");
    }

    function test_loadOneKeyChangesOnlyIt() {
        ThemeManager.loadCustomColors({ "surface": "#112233" });
        const expected = Palettes.texts(DarkTheme, ThemeManager.colorKeys);
        expected.surface = "#112233";
        compare(Palettes.texts(ThemeManager.customTheme, ThemeManager.colorKeys), expected);
        ThemeManager.customTheme.surface = "#445566";
        ThemeManager.customTheme.uiText = "#778899";
        ThemeManager.revertCustomColors();
        compare(Palettes.texts(ThemeManager.customTheme, ThemeManager.colorKeys), expected, "the snapshot holds the loaded colour and the others");
    }

    function test_revertReturnsToLastApply() {
        ThemeManager.loadCustomColors({ "surface": "#112233" });
        ThemeManager.customTheme.surface = "#aabbcc";
        ThemeManager.applyCustomColors();
        ThemeManager.customTheme.surface = "#010101";
        ThemeManager.customTheme.headerBg = "#020202";
        ThemeManager.revertCustomColors();
        compare(String(ThemeManager.customTheme.surface), "#aabbcc");
        compare(String(ThemeManager.customTheme.headerBg), "#14172c");
        compare(colorsSpy.count, 1);
    }

    // How one stored entry for `surface` is read back; `dimText` beside it is
    // always usable and must be restored whatever happens to `surface`.
    function test_restoreEntry_data() {
        return [
            { tag: "six digits", entry: "#112233", surface: "#112233" },
            { tag: "eight digits, alpha first", entry: "#80ff0000", surface: "#80ff0000" },
            { tag: "eight digits, opaque", entry: "#ff112233", surface: "#112233" },
            { tag: "colour name", entry: "red", surface: "#ff0000" },
            { tag: "empty text", entry: "", surface: "#191d35" },
            { tag: "null", entry: null, surface: "#191d35" },
            { tag: "not a colour", entry: "bluish", surface: "#191d35" },
            { tag: "five digits", entry: "#12345", surface: "#191d35" },
            { tag: "list from an INI value with a comma", entry: ["#112233", "#445566"], surface: "#191d35" }
        ];
    }

    function test_restoreEntry(data) {
        ThemeManager.loadCustomColors({ "surface": data.entry, "dimText": "#010203", "notAKey": "#ffffff" });
        compare(String(ThemeManager.customTheme.surface), data.surface);
        compare(String(ThemeManager.customTheme.dimText), "#010203");
        ThemeManager.applyCustomColors();
        compare(UiState.customThemeColors.surface, data.surface, "captured again as the same text");
        verify(!("notAKey" in UiState.customThemeColors), "only the 20 keys are stored");
    }

    function test_eightDigitAlpha() {
        ThemeManager.loadCustomColors({ "primaryAccent": "#80ff0000" });
        const color = ThemeManager.customTheme.primaryAccent;
        compare(Math.round(color.a * 255), 128);
        compare(Math.round(color.r * 255), 255);
        compare(Math.round(color.g * 255), 0);
    }
}
