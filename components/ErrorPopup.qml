import QtQuick
import Veloran

// Why the last book could not be opened, in a card over the whole window.
// Shown while the open book reports an error; only "Ok" (which clears it) or
// a new open dismisses it. A settings file that cannot be written shows here
// too, after any book error.
ModalCard {
    id: root

    visible: Book.errorMessage !== "" || UiState.saveError !== ""
    maximumCardWidth: 440
    spacing: 20
    // White, at the top of the button's content area.
    button.textColor: "#ffffff"
    button.textVerticalAlignment: Text.AlignTop

    onAccepted: {
        if (Book.errorMessage !== "")
            Book.clearError()
        else
            UiState.saveError = ""
    }

    Text {
        objectName: "message"
        width: root.contentWidth
        text: Book.errorMessage !== "" ? Book.errorMessage : UiState.saveError
        font.pixelSize: 15
        color: ThemeManager.currentTheme.readingText
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
}
