import QtQuick
import Veloran

// A card over a dimmed overlay that fills its parent: what the card holds
// stands in a column above an "Ok" button. Left clicks end on the overlay or
// the card and reach nothing beneath; other buttons, hover and the wheel
// pass through.
Rectangle {
    id: root

    // The card takes 70 % of the overlay's width, up to this.
    required property int maximumCardWidth
    default property alias content: contentColumn.data
    readonly property alias contentWidth: contentColumn.width
    property alias spacing: dialogColumn.spacing
    readonly property alias button: okButton

    signal backdropClicked
    signal accepted

    color: ThemeManager.currentTheme.overlayBg

    // The content comes in through the alias once the columns are complete:
    // lay them out at once, so the card has its size and places from the
    // start, not only from the first frame.
    Component.onCompleted: {
        contentColumn.forceLayout();
        dialogColumn.forceLayout();
    }

    MouseArea {
        objectName: "backdropArea"
        anchors.fill: parent
        onClicked: root.backdropClicked()
    }

    Rectangle {
        objectName: "card"
        anchors.centerIn: parent
        width: Math.min(root.width * 0.7, root.maximumCardWidth)
        height: dialogColumn.implicitHeight + 48
        color: ThemeManager.currentTheme.surface
        radius: 8

        // Clicks on the card's empty parts stop here.
        MouseArea {
            objectName: "cardArea"
            anchors.fill: parent
        }

        Column {
            id: dialogColumn

            objectName: "dialogColumn"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 24

            Column {
                id: contentColumn

                width: dialogColumn.width
                spacing: dialogColumn.spacing
            }

            // Its look ignores the keyboard focus, as the rest of the card does.
            AccentButton {
                id: okButton

                objectName: "okButton"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Ok"
                hoverFactor: 1.15
                minimumWidth: 80
                focusRing: false
                onClicked: root.accepted()
            }
        }
    }
}
