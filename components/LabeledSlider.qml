import QtQuick
import QtQuick.Controls.Basic
import Veloran

// A caption and value above a themed slider. The owner binds `value` and
// writes its own property on `committed`, which comes once the user has left
// the slider alone for 250 ms, so a drag writes one value, not every step.
Column {
    id: root

    property string label: ""
    property string valueText: String(slider.value)
    property alias from: slider.from
    property alias to: slider.to
    property alias stepSize: slider.stepSize
    property alias value: slider.value

    signal committed(real value)

    spacing: 4

    Item {
        width: root.width
        height: Math.max(labelItem.implicitHeight, valueItem.implicitHeight)

        Text {
            id: labelItem

            objectName: "labelItem"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            text: root.label
            font.pixelSize: 13
            color: ThemeManager.currentTheme.uiText
        }

        Text {
            id: valueItem

            objectName: "valueItem"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: root.valueText
            font.pixelSize: 12
            color: ThemeManager.currentTheme.dimText
        }
    }

    Timer {
        id: debounce

        objectName: "debounce"
        interval: 250
        onTriggered: root.committed(slider.value)
    }

    Slider {
        id: slider

        objectName: "slider"
        width: root.width
        onMoved: debounce.restart()

        background: Rectangle {
            objectName: "track"
            x: slider.leftPadding
            y: slider.topPadding + slider.availableHeight / 2 - height / 2
            width: slider.availableWidth
            height: 3
            radius: 2
            color: ThemeManager.currentTheme.scrollbarThumb

            Rectangle {
                objectName: "fill"
                width: slider.visualPosition * parent.width
                height: parent.height
                radius: 2
                color: ThemeManager.currentTheme.buttonAccent
            }
        }

        handle: Rectangle {
            objectName: "handle"
            x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
            y: slider.topPadding + slider.availableHeight / 2 - height / 2
            // Implicit, so the slider's own height makes room for the handle.
            implicitWidth: 14
            implicitHeight: 14
            radius: 7
            color: slider.pressed ? Qt.lighter(ThemeManager.currentTheme.buttonAccent, 1.15) : ThemeManager.currentTheme.buttonAccent
        }
    }
}
