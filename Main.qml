import QtQuick
import QtQuick.Controls
import Veloran

// The application window. It starts transparent and, at the event loop's
// first chance, reopens the book of the last run (or the one named on the
// command line) or brings back the page the user was on.
ApplicationWindow {
    id: root

    property string currentPage: "starter"

    width: 1024
    height: 768
    opacity: 0
    visible: true
    title: "Veloran"

    Timer {
        interval: 1
        running: true
        onTriggered: {
            root.opacity = 1;
            if (UiState.lastFilePath !== "") {
                Book.openFromPath(UiState.lastFilePath);
                return;
            }
            if (UiState.lastPage === "history")
                root.currentPage = "history";
            UiState.sidebarOpen = true;
            UiState.barsVisible = true;
        }
    }
}
