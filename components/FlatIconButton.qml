import QtQuick
import QtQuick.Controls.Basic
import Veloran

// A bare glyph of the icon font that acts as a button: no frame, no fill and
// no hover or press look, with an optional tooltip.
Button {
    id: root

    // A plain property, not an alias of the glyph's text: an id inside the
    // deferred contentItem would force it to be built at once.
    property string iconText: ""
    property int iconSize: 16
    property color iconColor: ThemeManager.currentTheme.dimText
    property string tooltip: ""

    flat: true

    background: Item {}
    contentItem: Text {
        objectName: "glyph"
        text: root.iconText
        font.family: "Material Icons Outlined"
        font.pixelSize: root.iconSize
        color: root.iconColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    ToolTip {
        objectName: "tooltip"
        parent: root
        text: root.tooltip
        delay: 500
        visible: root.tooltip !== "" && root.hovered
    }
}
