import QtQuick
import QtQuick.Controls.Basic
import Veloran

// An on/off setting: caption and optional description on the left, a themed
// switch at the right end. `toggled` reports the user's changes only.
Row {
    id: root

    property string label: ""
    property string description: ""
    property alias checked: switchControl.checked

    signal toggled(bool checked)

    // Without a parent the text column takes its natural width.
    width: root.parent ? root.parent.width : root.implicitWidth
    height: Math.max(textCol.implicitHeight, switchControl.implicitHeight)
    spacing: 12

    Column {
        id: textCol

        objectName: "textCol"
        anchors.verticalCenter: parent.verticalCenter
        width: root.parent ? root.width - switchControl.width - root.spacing : Math.max(caption.implicitWidth, descriptionText.visible ? descriptionText.implicitWidth : 0)
        spacing: 2

        Text {
            id: caption

            objectName: "caption"
            width: textCol.width
            text: root.label
            font.pixelSize: 13
            color: ThemeManager.currentTheme.uiText
            elide: Text.ElideRight
        }

        Text {
            id: descriptionText

            objectName: "description"
            width: textCol.width
            visible: descriptionText.text.length > 0
            text: root.description
            font.pixelSize: 11
            color: ThemeManager.currentTheme.dimText
            wrapMode: Text.WordWrap
        }
    }

    Switch {
        id: switchControl

        objectName: "switchControl"
        anchors.verticalCenter: parent.verticalCenter
        onToggled: root.toggled(switchControl.checked)

        // Placed by hand: a replaced indicator is not placed by the switch and
        // would sit in its top-left corner, above the caption's middle.
        indicator: Rectangle {
            objectName: "track"
            x: switchControl.leftPadding + switchControl.availableWidth - width
            y: switchControl.topPadding + (switchControl.availableHeight - height) / 2
            implicitWidth: 36
            implicitHeight: 20
            radius: 10
            color: switchControl.checked ? ThemeManager.currentTheme.buttonAccent : ThemeManager.currentTheme.scrollbarThumb

            Rectangle {
                objectName: "knob"
                x: switchControl.checked ? parent.width - width - 2 : 2
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                radius: 8
                color: "#ffffff"

                Behavior on x {
                    NumberAnimation {
                        duration: 150
                    }
                }
            }
        }
    }
}
