import QtQuick
import QtTest
import Veloran

TestCase {
    id: testCase

    name: "Palettes"

    Component {
        id: paletteComponent

        ThemePalette {}
    }

    function init() {
        failOnWarning(/.?/);
    }

    // Every key of the three palettes as colour text, in key order.
    function test_values_data() {
        return [
            { tag: "backgroundDeepest", dark: "#010620", light: "#4d4e53" },
            { tag: "backgroundDefault", dark: "#191d35", light: "#312d2b" },
            { tag: "surface", dark: "#191d35", light: "#312d2b" },
            { tag: "headerBg", dark: "#14172c", light: "#c1b5a5" },
            { tag: "footerBg", dark: "#1a1e36", light: "#c3b6a8" },
            { tag: "scrollbarTrack", dark: "#131628", light: "#4f505a" },
            { tag: "scrollbarThumb", dark: "#36486a", light: "#36486a" },
            { tag: "primaryAccent", dark: "#3a5688", light: "#3a5688" },
            { tag: "buttonAccent", dark: "#5785c1", light: "#5785c1" },
            { tag: "sidebarButtonText", dark: "#98aaf4", light: "#d8c6b1" },
            { tag: "readingText", dark: "#c4c8d8", light: "#c4c8d8" },
            { tag: "uiText", dark: "#a2a5b4", light: "#a2a5b4" },
            { tag: "headerText", dark: "#8488aa", light: "#8488aa" },
            { tag: "dimText", dark: "#71738c", light: "#71738c" },
            { tag: "counterText", dark: "#606175", light: "#606175" },
            { tag: "gradientTop", dark: "#0e1125", light: "#d8c6b1" },
            { tag: "gradientBottom", dark: "#191d35", light: "#312d2b" },
            // 0.12 of 255 rounds to 31, 0.4 to 102; 0.055 and 0.067 to 14 and 17.
            { tag: "divider", dark: "#1fffffff", light: "#1fffffff" },
            { tag: "overlayBg", dark: "#660e0e11", light: "#660e0e11" },
            { tag: "actionDisabled", dark: "#141724", light: "#141724" }
        ];
    }

    function test_values(data) {
        const fresh = createTemporaryObject(paletteComponent, testCase);
        compare(String(fresh[data.tag]), data.dark, "unassigned ThemePalette");
        compare(String(DarkTheme[data.tag]), data.dark, "DarkTheme");
        compare(String(LightTheme[data.tag]), data.light, "LightTheme");
    }

    function test_keysMatchManagerOrder() {
        const rows = test_values_data().map(row => row.tag);
        compare(ThemeManager.colorKeys, rows);
    }

    function test_lightDiffersInNineKeys() {
        const differing = ThemeManager.colorKeys.filter(key => !Qt.colorEqual(DarkTheme[key], LightTheme[key]));
        compare(differing, ["backgroundDeepest", "backgroundDefault", "surface", "headerBg", "footerBg", "scrollbarTrack", "sidebarButtonText", "gradientTop", "gradientBottom"]);
    }

    function test_onlyDividerAndOverlayAreTranslucent() {
        for (const palette of [DarkTheme, LightTheme, createTemporaryObject(paletteComponent, testCase)]) {
            const translucent = ThemeManager.colorKeys.filter(key => palette[key].a < 1);
            compare(translucent, ["divider", "overlayBg"]);
        }
        fuzzyCompare(DarkTheme.divider.a, 0.12, 0.002);
        fuzzyCompare(DarkTheme.overlayBg.a, 0.4, 0.002);
    }
}
