import QtQuick
import QtQuick.Controls.Basic
import Veloran

// The floating reading-settings card. It shows the reading preferences and
// the open book's colour flag and writes them back itself; the owner shows
// and hides it through `visible` and hides it on `closeRequested`. Until the
// first drag of its title bar it keeps 24 px from its parent's right edge.
Item {
    id: root

    signal closeRequested

    width: 300
    height: shadow.height
    x: root.parent ? root.parent.width - 300 - 24 : 0
    y: 24
    z: 100

    // A row of whole pixels.
    component PixelSlider: LabeledSlider {
        id: pixelSlider

        stepSize: 1
        valueText: pixelSlider.value + " px"
    }

    Rectangle {
        id: shadow

        objectName: "shadow"
        x: 3
        y: 3
        width: panel.width
        height: panel.height
        radius: 8
        color: "#000000"
        opacity: 0.25
    }

    Rectangle {
        id: panel

        objectName: "panel"
        width: 300
        height: headerBar.height + contentScroll.height
        radius: 8
        color: ThemeManager.currentTheme.surface
        clip: true

        Item {
            id: headerBar

            objectName: "headerBar"
            width: panel.width
            height: 44

            Text {
                objectName: "title"
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: "Settings"
                font.pixelSize: 13
                font.weight: Font.Medium
                color: ThemeManager.currentTheme.dimText
            }

            FlatIconButton {
                objectName: "closeButton"
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                iconText: "\ue5cd"
                iconSize: 18
                onClicked: root.closeRequested()
            }

            MouseArea {
                id: dragArea

                // Where the title bar was grabbed, in the drag area's own
                // coordinates, which move with the panel.
                property real pressX: 0
                property real pressY: 0

                objectName: "dragArea"
                anchors.fill: parent
                anchors.rightMargin: 40
                cursorShape: Qt.SizeAllCursor
                onPressed: mouse => {
                    dragArea.pressX = mouse.x;
                    dragArea.pressY = mouse.y;
                }
                onPositionChanged: mouse => {
                    if (!dragArea.pressed)
                        return;
                    const dx = mouse.x - dragArea.pressX;
                    const dy = mouse.y - dragArea.pressY;
                    const area = root.parent;
                    if (area) {
                        root.x = Math.max(0, Math.min(area.width - root.width, root.x + dx));
                        root.y = Math.max(0, Math.min(area.height - root.height, root.y + dy));
                    } else {
                        root.x += dx;
                        root.y += dy;
                    }
                }
            }

            Rectangle {
                objectName: "separator"
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: ThemeManager.currentTheme.scrollbarThumb
            }
        }

        ScrollView {
            id: contentScroll

            objectName: "contentScroll"
            anchors.top: headerBar.bottom
            width: panel.width
            // As tall as the column, so it never scrolls and the card grows with it.
            height: settingsCol.implicitHeight
            contentWidth: contentScroll.availableWidth

            Column {
                id: settingsCol

                objectName: "settingsCol"
                x: 16
                width: contentScroll.availableWidth - 32
                topPadding: 16
                bottomPadding: 16
                spacing: 16

                PixelSlider {
                    objectName: "horizontalMarginRow"
                    width: settingsCol.width
                    label: "Horizontal margin"
                    from: 0
                    to: 64
                    value: ReadingPreferences.horizontalMargin
                    onCommitted: committedValue => ReadingPreferences.horizontalMargin = committedValue
                }

                PixelSlider {
                    objectName: "verticalMarginRow"
                    width: settingsCol.width
                    label: "Vertical margin"
                    from: 0
                    to: 64
                    value: ReadingPreferences.verticalMargin
                    onCommitted: committedValue => ReadingPreferences.verticalMargin = committedValue
                }

                PixelSlider {
                    objectName: "fontSizeRow"
                    width: settingsCol.width
                    label: "Font size"
                    from: 10
                    to: 32
                    value: ReadingPreferences.fontSize
                    onCommitted: committedValue => ReadingPreferences.fontSize = committedValue
                }

                LabeledSlider {
                    id: lineSpacingRow

                    objectName: "lineSpacingRow"
                    width: settingsCol.width
                    label: "Line spacing"
                    from: 0.5
                    to: 2.0
                    stepSize: 0.1
                    value: ReadingPreferences.lineSpacing
                    valueText: lineSpacingRow.value.toFixed(1) + "\u00d7"
                    onCommitted: committedValue => ReadingPreferences.lineSpacing = committedValue
                }

                LabeledSwitch {
                    objectName: "bookColoursRow"
                    width: settingsCol.width
                    visible: ReadingModel.isTextMode
                    label: "Use book colours"
                    description: "Apply publisher text and background colours for this book"
                    checked: ReadingModel.useBookColours
                    onToggled: isOn => ReadingModel.setUseBookColours(isOn)
                }
            }
        }
    }
}
