import QtQuick
import QtTest
import Veloran

// The manager as a new engine creates it, over a settings file that holds
// nothing yet. Each test file gets its own engine and core objects, so this
// holds whatever other test files changed before.
TestCase {
    name: "ThemeStartup"

    function init() {
        failOnWarning(/.?/);
    }

    function test_freshState() {
        compare(UiState.themeName, "dark");
        compare(Object.keys(UiState.customThemeColors).length, 0);
        compare(ThemeManager.currentThemeName, "dark");
        verify(ThemeManager.currentTheme === DarkTheme);
        for (const key of ThemeManager.colorKeys)
            verify(Qt.colorEqual(ThemeManager.customTheme[key], DarkTheme[key]), key);
    }

    function test_revertBeforeAnyLoadChangesNothing() {
        ThemeManager.customTheme.surface = "#123456";
        ThemeManager.revertCustomColors();
        compare(String(ThemeManager.customTheme.surface), "#123456");
    }
}
