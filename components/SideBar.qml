import QtQuick
import Veloran

// The drawer at the window's left edge: where to go and what to do. It opens
// and closes by its width; its content keeps the full width and is cut at
// the moving edge. It picks the theme itself and asks its owner for the rest.
Rectangle {
    id: root

    property bool sidebarOpen: false

    signal closeDrawer
    signal navigateTo(string page)
    signal openFile

    width: root.sidebarOpen ? ThemeManager.sidebarWidth : 0
    clip: true
    color: ThemeManager.currentTheme.surface

    // The duration follows where the width is going, read when the animation
    // starts, so it never lags behind a change of sidebarOpen.
    Behavior on width {
        id: widthBehavior

        objectName: "widthBehavior"
        NumberAnimation {
            duration: widthBehavior.targetValue > 0 ? ThemeManager.animDurationOpen : ThemeManager.animDurationClose
            easing.type: Easing.OutQuad
        }
    }

    Text {
        id: drawerTitle

        objectName: "title"
        anchors.left: parent.left
        anchors.leftMargin: 16
        y: ThemeManager.headerHeight / 2 - drawerTitle.height / 2
        text: "Veloran"
        font.pixelSize: 18
        font.bold: true
        color: ThemeManager.currentTheme.uiText
    }

    FlatIconButton {
        id: closeButton

        objectName: "closeButton"
        anchors.right: parent.right
        anchors.rightMargin: 12
        y: ThemeManager.headerHeight / 2 - closeButton.height / 2
        z: 1
        iconText: "\ue5cb"
        iconSize: 24
        iconColor: ThemeManager.currentTheme.sidebarButtonText
        onClicked: root.closeDrawer()
    }

    Column {
        id: navColumn

        objectName: "navColumn"
        y: ThemeManager.headerHeight
        width: ThemeManager.sidebarWidth

        SideBarButton {
            objectName: "historyRow"
            iconText: "\ue02f"
            title: "History"
            onClicked: root.navigateTo("history")
        }

        SideBarButton {
            objectName: "filesRow"
            iconText: "\ue30a"
            title: "Files"
            onClicked: root.openFile()
        }

        Rectangle {
            objectName: "themeDivider"
            width: navColumn.width
            height: 1
            color: ThemeManager.currentTheme.divider
        }

        SideBarButton {
            objectName: "darkRow"
            iconText: "\ue3a9"
            title: "Dark Theme"
            onClicked: ThemeManager.setDarkTheme()
        }

        SideBarButton {
            objectName: "lightRow"
            iconText: "\ue3a6"
            title: "Light Theme"
            onClicked: ThemeManager.setLightTheme()
        }

        SideBarButton {
            objectName: "customRow"
            iconText: "\ue40a"
            title: "Custom Theme"
            rightIconText: "\ue3c9"
            onClicked: ThemeManager.setCustomTheme()
            // The editor always opens under the palette it edits.
            onRightIconClicked: {
                ThemeManager.setCustomTheme();
                root.navigateTo("customTheme");
            }
        }

        Rectangle {
            objectName: "panelDivider"
            width: navColumn.width
            height: 1
            color: ThemeManager.currentTheme.divider
        }

        SideBarButton {
            objectName: "settingsRow"
            iconText: "\ue8b8"
            title: "Settings"
            onClicked: root.navigateTo("settings")
        }

        SideBarButton {
            objectName: "updateRow"
            iconText: "\ue923"
            title: "Update"
            onClicked: root.navigateTo("update")
        }
    }
}
