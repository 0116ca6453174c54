import QtQuick
import Veloran

// Tells a reader view when to empty itself: a new load starts, or the book
// is gone.
QtObject {
    id: root

    signal resetRequested

    readonly property Connections _bookConnections: Connections {
        target: Book

        function onLoadingChanged() {
            if (Book.loading)
                root.resetRequested();
        }

        function onBookChanged() {
            if (!Book.hasBook)
                root.resetRequested();
        }
    }
}
