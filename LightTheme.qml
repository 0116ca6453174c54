pragma Singleton

import QtQuick

// Every key is set here, also those equal to the dark palette, so the light
// palette never changes behind the reader's back when the defaults change.
ThemePalette {
    backgroundDeepest: "#4d4e53"
    backgroundDefault: "#312d2b"
    surface: "#312d2b"
    headerBg: "#c1b5a5"
    footerBg: "#c3b6a8"
    scrollbarTrack: "#4f505a"
    scrollbarThumb: "#36486a"
    primaryAccent: "#3a5688"
    buttonAccent: "#5785c1"
    sidebarButtonText: "#d8c6b1"
    readingText: "#c4c8d8"
    uiText: "#a2a5b4"
    headerText: "#8488aa"
    dimText: "#71738c"
    counterText: "#606175"
    gradientTop: "#d8c6b1"
    gradientBottom: "#312d2b"
    divider: Qt.rgba(1, 1, 1, 0.12)
    overlayBg: Qt.rgba(0.055, 0.055, 0.067, 0.4)
    actionDisabled: "#141724"
}
