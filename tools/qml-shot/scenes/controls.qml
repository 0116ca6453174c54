import QtQuick
import Veloran

// The four shared controls as the drawer, the footer and the settings panel
// show them, on the theme's surface.
Rectangle {
    id: root

    width: 560
    height: 300
    color: ThemeManager.currentTheme.surface

    Column {
        id: drawer

        x: 0
        y: 12
        width: ThemeManager.sidebarWidth

        SideBarButton {
            objectName: "historyRow"
            iconText: "\ue02f"
            title: "History"
        }

        SideBarButton {
            objectName: "filesRow"
            iconText: "\ue30a"
            title: "Files"
        }

        SideBarButton {
            objectName: "lightRow"
            iconText: "\ue3a6"
            title: "Light Theme"
        }

        SideBarButton {
            objectName: "customRow"
            iconText: "\ue40a"
            title: "Custom Theme"
            rightIconText: "\ue3c9"
        }

        Row {
            x: 16
            spacing: 8

            FlatIconButton {
                objectName: "closeButton"
                iconText: "\ue5cd"
                iconSize: 18
            }

            FlatIconButton {
                objectName: "removeButton"
                iconText: "\ue872"
                iconSize: 20
            }

            FlatIconButton {
                objectName: "rtlButton"
                iconText: "\ue865"
                iconColor: ThemeManager.currentTheme.buttonAccent
                tooltip: "Right-to-left reading (M)"
                padding: 0
                implicitWidth: 24
                implicitHeight: 24
            }

            FlatIconButton {
                objectName: "shiftButton"
                iconText: "\ue5dc"
                tooltip: "Page shift (S)"
                padding: 0
                implicitWidth: 24
                implicitHeight: 24
            }
        }
    }

    Column {
        x: drawer.width + 24
        y: 16
        width: root.width - x - 16
        spacing: 16

        LabeledSlider {
            objectName: "fontSlider"
            width: parent.width
            label: "Font size"
            from: 8
            to: 72
            stepSize: 1
            value: 16
        }

        LabeledSlider {
            objectName: "spacingSlider"
            width: parent.width
            label: "Line spacing"
            valueText: value.toFixed(1)
            from: 0.8
            to: 3
            stepSize: 0.1
            value: 1.4
        }

        LabeledSwitch {
            objectName: "switchOff"
            width: parent.width
            label: "Use book colours"
            description: "Apply publisher text and background colours for this book"
        }

        LabeledSwitch {
            objectName: "switchOn"
            width: parent.width
            label: "Switched on"
            checked: true
        }
    }
}
