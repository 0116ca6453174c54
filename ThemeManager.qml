pragma Singleton

import QtQuick
import Veloran

// The one place where the current palette is chosen, and the owner of the
// editable custom palette with its snapshot for Revert. Every document reads
// its colours as ThemeManager.currentTheme.<key>.
QtObject {
    id: root

    readonly property int sidebarWidth: 240
    readonly property int headerHeight: 64
    readonly property int footerHeight: 28
    readonly property int animDurationOpen: 225
    readonly property int animDurationClose: 195

    property string currentThemeName: "dark"
    // Any name but "dark" and "light" shows the custom palette.
    readonly property ThemePalette currentTheme: {
        if (root.currentThemeName === "dark")
            return DarkTheme;
        if (root.currentThemeName === "light")
            return LightTheme;
        return root.customTheme;
    }
    property ThemePalette customTheme: ThemePalette {}

    readonly property var colorKeys: ["backgroundDeepest", "backgroundDefault", "surface", "headerBg", "footerBg", "scrollbarTrack", "scrollbarThumb", "primaryAccent", "buttonAccent", "sidebarButtonText", "readingText", "uiText", "headerText", "dimText", "counterText", "gradientTop", "gradientBottom", "divider", "overlayBg", "actionDisabled"]
    readonly property var colorSections: [
        {
            "title": "Background",
            "keys": ["backgroundDeepest", "backgroundDefault", "gradientTop", "gradientBottom"]
        },
        {
            "title": "Surfaces",
            "keys": ["surface", "headerBg", "footerBg", "overlayBg", "scrollbarTrack", "scrollbarThumb", "divider"]
        },
        {
            "title": "Text",
            "keys": ["readingText", "uiText", "headerText", "dimText", "counterText", "sidebarButtonText"]
        },
        {
            "title": "Accents",
            "keys": ["primaryAccent", "buttonAccent", "actionDisabled"]
        }
    ]
    readonly property var colorLabels: ({
            "backgroundDeepest": "Deepest background",
            "backgroundDefault": "Default background",
            "gradientTop": "Gradient top",
            "gradientBottom": "Gradient bottom",
            "surface": "Surface",
            "headerBg": "Header background",
            "footerBg": "Footer background",
            "overlayBg": "Overlay background",
            "scrollbarTrack": "Scrollbar track",
            "scrollbarThumb": "Scrollbar thumb",
            "divider": "Divider",
            "readingText": "Reading text",
            "uiText": "UI text",
            "headerText": "Header text",
            "dimText": "Dim text",
            "counterText": "Counter text",
            "sidebarButtonText": "Sidebar button text",
            "primaryAccent": "Primary accent",
            "buttonAccent": "Button accent",
            "actionDisabled": "Action disabled"
        })

    // Colour texts by key: what Revert returns to.
    property var _lastApplied: ({})

    function setDarkTheme() {
        root._select("dark");
    }

    function setLightTheme() {
        root._select("light");
    }

    function setCustomTheme() {
        root._select("custom");
    }

    function loadCustomColors(colors) {
        if (colors && Object.keys(colors).length > 0)
            root._restoreColors(colors);
        root._lastApplied = root._captureColors();
    }

    function applyCustomColors() {
        const snapshot = root._captureColors();
        root._lastApplied = snapshot;
        UiState.customThemeColors = snapshot;
    }

    function revertCustomColors() {
        root._restoreColors(root._lastApplied);
    }

    function _select(name: string) {
        root.currentThemeName = name;
        UiState.themeName = name;
    }

    // Texts, not colour values: a colour kept in a JS map would reach the
    // settings file as an opaque variant instead of "#rrggbb".
    function _captureColors() {
        const colors = {};
        for (const key of root.colorKeys)
            colors[key] = String(root.customTheme[key]);
        return colors;
    }

    // A text that names no colour is skipped: assigned, it would paint black.
    function _restoreColors(colors) {
        if (!colors)
            return;
        for (const key of root.colorKeys) {
            const entry = colors[key];
            if (!entry)
                continue;
            const color = root._parseColor(String(entry));
            if (color !== null)
                root.customTheme[key] = color;
        }
    }

    function _parseColor(text: string) {
        try {
            return Qt.color(text);
        } catch (error) {
            return null;
        }
    }
}
