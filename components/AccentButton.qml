import QtQuick
import QtQuick.Controls.Basic
import Veloran

// A filled button with a text label, lightened while hovered. Tab reaches
// it, Space, Return and Enter press it, and its text is its accessible name.
// A click leaves the keyboard focus where it was.
Button {
    id: root

    property color fill: ThemeManager.currentTheme.primaryAccent
    property real hoverFactor: 1.2
    property color textColor: ThemeManager.currentTheme.readingText
    property int textVerticalAlignment: Text.AlignVCenter
    // A 1 px outline in the divider colour, where the fill needs one
    // against its surroundings.
    property bool outlined: false
    // Short labels get at least this width.
    property int minimumWidth: 0
    // A ring in the button accent while the keyboard focus is on it.
    property bool focusRing: true

    implicitHeight: 36
    horizontalPadding: 16
    verticalPadding: 6
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Button
    Accessible.name: root.text

    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()

    contentItem: Text {
        text: root.text
        font.pixelSize: 14
        color: root.textColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: root.textVerticalAlignment
    }

    background: Rectangle {
        implicitWidth: root.minimumWidth
        radius: 4
        color: root.hovered ? Qt.lighter(root.fill, root.hoverFactor) : root.fill
        border.width: root.focusRing && root.visualFocus ? 2 : (root.outlined ? 1 : 0)
        border.color: root.focusRing && root.visualFocus ? ThemeManager.currentTheme.buttonAccent : ThemeManager.currentTheme.divider
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
