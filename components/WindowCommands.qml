import QtQuick
import QtQuick.Controls.Basic
import Veloran

// The window's commands, each written once. The keys, the footer's toggles
// and the reader views' clicks trigger these; a command that does not apply
// where the window is is disabled, and triggering it then does nothing.
QtObject {
    id: root

    // Full screen switches the window that holds this item.
    required property Item windowContent
    // The reading commands apply only while the reader page is shown.
    required property bool readerShown

    readonly property Action fullScreen: Action {
        text: "Full screen"
        // A maximised window goes full screen and comes back windowed.
        onTriggered: {
            const window = root.windowContent.Window.window;
            if (window)
                window.visibility = window.visibility === Window.FullScreen ? Window.Windowed : Window.FullScreen;
        }
    }

    readonly property Action bars: Action {
        text: "Show or hide the bars"
        enabled: root.readerShown
        onTriggered: UiState.barsVisible = !UiState.barsVisible
    }

    readonly property Action direction: Action {
        text: "Right-to-left reading (M)"
        enabled: root.readerShown && !ReadingModel.isTextMode
        onTriggered: ReadingModel.setMangaRTL(!ReadingModel.mangaRTL)
    }

    // The model keeps a page of the pair shown now in view. In image mode the
    // page counter is that pair's number; 0 while no book is held.
    readonly property Action pageShift: Action {
        text: "Page shift (S)"
        enabled: root.readerShown && !ReadingModel.isTextMode
        onTriggered: ReadingModel.setPageShift(!ReadingModel.pageShift, Math.max(0, ReadingModel.currentPage - 1))
    }
}
