import QtQuick

// The 20 named colours of a theme. The defaults are the dark palette, so an
// instance made without assignments is dark.
QtObject {
    property color backgroundDeepest: "#010620"
    property color backgroundDefault: "#191d35"
    property color surface: "#191d35"
    property color headerBg: "#14172c"
    property color footerBg: "#1a1e36"
    property color scrollbarTrack: "#131628"
    property color scrollbarThumb: "#36486a"
    property color primaryAccent: "#3a5688"
    property color buttonAccent: "#5785c1"
    property color sidebarButtonText: "#98aaf4"
    property color readingText: "#c4c8d8"
    property color uiText: "#a2a5b4"
    property color headerText: "#8488aa"
    property color dimText: "#71738c"
    property color counterText: "#606175"
    property color gradientTop: "#0e1125"
    property color gradientBottom: "#191d35"
    property color divider: Qt.rgba(1, 1, 1, 0.12)
    property color overlayBg: Qt.rgba(0.055, 0.055, 0.067, 0.4)
    property color actionDisabled: "#141724"
}
