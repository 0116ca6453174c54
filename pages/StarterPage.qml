import QtQuick
import Veloran

// The backdrop shown while no book is open: the theme's gradient under a
// faint silhouette that covers the page in any window shape.
GradientBackground {
    id: root

    Image {
        id: artwork

        objectName: "artwork"
        anchors.fill: parent
        source: "qrc:/Veloran/src/assets/moon1.svg"
        // Rendered for the page's own size, so it stays sharp at any size.
        sourceSize.width: artwork.width
        sourceSize.height: artwork.height
        fillMode: Image.PreserveAspectCrop
        opacity: 0.15
    }
}
