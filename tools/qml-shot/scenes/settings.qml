import QtQuick
import Veloran

// The settings panel in a content area the size of a small window's, over
// the start page as the main window shows it when no book is open.
Item {
    id: root

    width: 640
    height: 520

    StarterPage {
        anchors.fill: parent
    }

    SettingsPopup {
        objectName: "settings"
    }
}
