pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import Veloran

// The editor of the custom palette: a preview in the colours in force, one
// row per theme colour, Revert and Apply. Picked colours go into the custom
// palette at once; they become the applied set through Apply, or by leaving
// the page (or quitting) while the custom theme is in force.
GradientBackground {
    id: root

    // Runs at creation too, while the page is hidden under the default dark
    // theme: then it applies nothing.
    onVisibleChanged: {
        if (!root.visible)
            root._applyWhenCustom();
    }

    // Quitting hides nothing before the settings are written: keep what was
    // picked on the page as leaving it would.
    Connections {
        target: root.Window.window

        function onClosing() {
            if (root.visible)
                root._applyWhenCustom();
        }
    }

    function _applyWhenCustom() {
        if (ThemeManager.currentThemeName === "custom")
            ThemeManager.applyCustomColors();
    }

    Column {
        id: topPanel

        objectName: "topPanel"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 8
        spacing: 12

        Text {
            text: "Custom Theme"
            font.pixelSize: 13
            font.weight: Font.Medium
            color: ThemeManager.currentTheme.dimText
            leftPadding: 4
        }

        Rectangle {
            objectName: "previewCard"
            width: topPanel.width
            height: previewColumn.implicitHeight + 24
            color: ThemeManager.currentTheme.surface
            radius: 6
            border.width: 1
            border.color: ThemeManager.currentTheme.divider

            Column {
                id: previewColumn

                objectName: "previewColumn"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 16
                spacing: 8

                Text {
                    objectName: "sampleParagraph"
                    width: previewColumn.width
                    text: "Lorem ipsum dolor sit amet, consectetur adipiscing elit. Sed do eiusmod tempor incididunt ut labore et dolore magna aliqua."
                    font.pixelSize: 15
                    color: ThemeManager.currentTheme.readingText
                    wrapMode: Text.WordWrap
                }

                Text {
                    objectName: "sampleUiText"
                    text: "UI element text • Header text"
                    font.pixelSize: 13
                    color: ThemeManager.currentTheme.uiText
                }

                Text {
                    objectName: "sampleDimText"
                    text: "Dim / secondary text • Counter text"
                    font.pixelSize: 12
                    color: ThemeManager.currentTheme.dimText
                }

                Row {
                    objectName: "chips"
                    spacing: 8

                    Rectangle {
                        width: accentLabel.implicitWidth + 16
                        height: accentLabel.implicitHeight + 8
                        radius: 3
                        color: ThemeManager.currentTheme.primaryAccent

                        Text {
                            id: accentLabel

                            anchors.centerIn: parent
                            text: "Primary accent"
                            font.pixelSize: 12
                            color: ThemeManager.currentTheme.readingText
                        }
                    }

                    Rectangle {
                        width: buttonLabel.implicitWidth + 16
                        height: buttonLabel.implicitHeight + 8
                        radius: 3
                        color: ThemeManager.currentTheme.buttonAccent

                        Text {
                            id: buttonLabel

                            anchors.centerIn: parent
                            text: "Button accent"
                            font.pixelSize: 12
                            color: ThemeManager.currentTheme.readingText
                        }
                    }
                }
            }
        }

        Rectangle {
            width: topPanel.width
            height: 1
            color: ThemeManager.currentTheme.divider
        }
    }

    Rectangle {
        id: bottomBar

        objectName: "bottomBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 56
        color: ThemeManager.currentTheme.surface

        Rectangle {
            width: bottomBar.width
            height: 1
            color: ThemeManager.currentTheme.divider
        }

        Row {
            anchors.centerIn: parent
            spacing: 12

            AccentButton {
                objectName: "revertButton"
                text: "Revert"
                fill: ThemeManager.currentTheme.surface
                outlined: true
                textColor: ThemeManager.currentTheme.uiText
                onClicked: ThemeManager.revertCustomColors()
            }

            AccentButton {
                objectName: "applyButton"
                text: "Apply"
                onClicked: ThemeManager.applyCustomColors()
            }
        }
    }

    ScrollView {
        objectName: "colorList"
        anchors.top: topPanel.bottom
        anchors.topMargin: 4
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: bottomBar.top
        contentWidth: availableWidth

        Column {
            width: parent.width
            leftPadding: 8
            rightPadding: 8
            bottomPadding: 16
            spacing: 0

            Repeater {
                model: ThemeManager.colorSections

                Column {
                    id: sectionCol

                    required property var modelData

                    width: parent.width
                    spacing: 0

                    SectionLabel {
                        text: sectionCol.modelData.title
                    }

                    Repeater {
                        model: sectionCol.modelData.keys

                        ColorRow {
                            required property string modelData

                            objectName: "colorRow_" + modelData
                            width: sectionCol.width - 16
                            label: ThemeManager.colorLabels[modelData]
                            value: ThemeManager.customTheme[modelData]
                            apply: color => ThemeManager.customTheme[modelData] = color
                        }
                    }
                }
            }
        }
    }

    component SectionLabel: Text {
        objectName: "sectionLabel"
        topPadding: 16
        bottomPadding: 4
        leftPadding: 4
        font.pixelSize: 13
        font.weight: Font.Medium
        color: ThemeManager.currentTheme.dimText
    }

    // One colour of the custom palette. The row stores nothing: it shows the
    // palette's colour and writes every colour its dialog reports through
    // `apply`; cancelling writes back the colour of the opening.
    component ColorRow: Item {
        id: colorRowRoot

        property string label: ""
        property color value: "#000000"
        property var apply: null
        property color _savedValue: "#000000"

        function _write(color: color) {
            const apply = colorRowRoot.apply;
            if (apply)
                apply(color);
        }

        function openPicker() {
            colorRowRoot._savedValue = colorRowRoot.value;
            dlg.selectedColor = colorRowRoot.value;
            dlg.open();
        }

        height: 40

        ColorDialog {
            id: dlg

            objectName: "colorDialog"
            // The row gets its window only once the page is placed.
            parentWindow: colorRowRoot.Window.window
            onSelectedColorChanged: colorRowRoot._write(dlg.selectedColor)
            onRejected: colorRowRoot._write(colorRowRoot._savedValue)
        }

        Text {
            objectName: "label"
            anchors.left: parent.left
            anchors.leftMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            text: colorRowRoot.label
            font.pixelSize: 14
            color: ThemeManager.currentTheme.uiText
        }

        Row {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8

            Rectangle {
                objectName: "swatch"
                width: 32
                height: 22
                radius: 3
                color: colorRowRoot.value
                border.width: 1
                border.color: ThemeManager.currentTheme.divider

                MouseArea {
                    objectName: "swatchArea"
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: colorRowRoot.openPicker()
                }
            }

            // "#RRGGBB" when opaque, else "#AARRGGBB": the colour's own text.
            Text {
                objectName: "hexText"
                width: 90
                anchors.verticalCenter: parent.verticalCenter
                text: String(colorRowRoot.value).toUpperCase()
                font.pixelSize: 11
                font.family: "Courier New"
                color: ThemeManager.currentTheme.dimText
            }
        }
    }
}
