import QtQuick
import Veloran

// The status line under the reading page: a spinner while a text book is
// being measured, the reading-direction and page-shift toggles for books of
// page images, and the page counter. It keeps no state: every value is the
// reading model's, and the toggles trigger the window's commands.
Rectangle {
    id: root

    required property WindowCommands commands

    height: ThemeManager.footerHeight
    color: ThemeManager.currentTheme.footerBg

    Rectangle {
        objectName: "divider"
        anchors.top: parent.top
        width: root.width
        height: 1
        color: ThemeManager.currentTheme.divider
    }

    Text {
        id: spinnerText

        objectName: "spinner"
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        visible: ReadingModel.measuring
        text: "\ue863"
        font.family: "Material Icons Outlined"
        font.pixelSize: 16
        color: ThemeManager.currentTheme.dimText

        // An animator turns on the scene graph; bound to visibility so it
        // runs only while shown and starts again from 0 each time.
        RotationAnimator on rotation {
            objectName: "spinnerAnimation"
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            easing.type: Easing.Linear
            running: spinnerText.visible
        }
    }

    // Shares its place with the spinner: a text book has no toggles, a book
    // of page images is never measured.
    ImageModeToggle {
        objectName: "directionToggle"
        x: 16
        on: ReadingModel.mangaRTL
        iconText: "\ue865"
        action: root.commands.direction
    }

    ImageModeToggle {
        objectName: "pageShiftToggle"
        x: 44
        on: ReadingModel.pageShift
        iconText: "\ue5dc"
        action: root.commands.pageShift
    }

    Text {
        objectName: "pageCounter"
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        visible: Book.hasBook
        text: Book.hasBook ? ReadingModel.currentPage + "/" + ReadingModel.totalPages : ""
        font.pixelSize: 11
        font.bold: true
        color: ThemeManager.currentTheme.counterText
    }

    // A toggle of books of page images, in the button accent while on; its
    // tooltip names its command and key.
    component ImageModeToggle: FlatIconButton {
        id: toggle

        required property bool on

        anchors.verticalCenter: toggle.parent.verticalCenter
        visible: !ReadingModel.isTextMode
        padding: 0
        implicitWidth: 24
        implicitHeight: 24
        iconColor: toggle.on ? ThemeManager.currentTheme.buttonAccent : ThemeManager.currentTheme.dimText
        tooltip: toggle.action ? toggle.action.text : ""
    }
}
