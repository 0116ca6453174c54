import QtQuick
import QtTest
import Veloran
import VeloranTest
import "Colours.js" as Colours

// The error card over failed opens of real paths, sized like the window.
TestCase {
    id: testCase

    name: "ErrorPopup"
    when: windowShown
    visible: true
    width: 1024
    height: 600

    // What lies under the popup in the window: it must never see a click.
    MouseArea {
        id: below

        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }

    Component {
        id: popupComponent

        ErrorPopup {}
    }

    // The window's stacking: the update popup's loader at z 2000 below the
    // error popup at z 3000.
    Component {
        id: stackComponent

        Item {
            id: stack

            property bool updateOpen: false

            anchors.fill: parent

            Loader {
                objectName: "updateLoader"
                anchors.fill: parent
                z: 2000
                active: stack.updateOpen
                sourceComponent: UpdatePopup {
                    // Bound components fail in a Loader on this Qt: reach the outer item by its id.
                    onCloseRequested: stack.updateOpen = false // qmllint disable unqualified
                }
            }

            ErrorPopup {
                objectName: "errorPopup"
                anchors.fill: parent
                z: 3000
            }
        }
    }

    SignalSpy {
        id: belowSpy

        target: below
        signalName: "pressed"
    }

    SignalSpy {
        id: errorSpy

        target: Book
        signalName: "errorMessageChanged"
    }

    function init() {
        failOnWarning(/.?/);
        Book.close();
        Book.clearError();
        belowSpy.clear();
        errorSpy.clear();
    }

    function cleanup() {
        Book.clearError();
    }

    function createPopup(properties) {
        const popup = createTemporaryObject(popupComponent, testCase, properties || { width: testCase.width, height: testCase.height });
        verify(popup);
        return popup;
    }

    function part(item, name) {
        const found = findChild(item, name);
        verify(found, name);
        return found;
    }

    function failOpen(path) {
        errorSpy.clear();
        ignoreWarning(/^Book load failed: /);
        Book.openFromPath(path);
        tryVerify(() => Book.errorMessage !== "", Fixtures.patience, "the open failed");
        return Book.errorMessage;
    }

    function test_failedOpen_data() {
        return [
            { tag: "unknown extension", path: "notes.xyz", message: "No format reader available for this file type" },
            { tag: "missing file", path: "missing/book.txt", message: "" }
        ];
    }

    function test_failedOpen(data) {
        const popup = createPopup();
        verify(!popup.visible, "hidden while there is no error");
        const folder = Fixtures.textBook(1).replace(/[^/]*$/, ""); // qmllint disable unqualified
        const message = failOpen(folder + data.path);
        if (data.message !== "")
            compare(message, data.message);
        verify(popup.visible);
        compare(part(popup, "message").text, message);
        // A new open hides it without "Ok"; failing again shows it again.
        Book.openFromPath(Fixtures.textBook(1));
        verify(!popup.visible, "hidden from the start of the next open");
        tryVerify(() => Book.hasBook, Fixtures.patience);
        verify(!popup.visible);
        failOpen(folder + data.path);
        verify(popup.visible);
    }

    function test_cardWidth_data() {
        return [
            { tag: "1024 wide", width: 1024, card: 440 },
            { tag: "629 wide, just past the meeting point", width: 629, card: 440 },
            { tag: "600 wide", width: 600, card: 420 },
            { tag: "200 wide", width: 200, card: 140 }
        ];
    }

    function test_cardWidth(data) {
        failOpen("unknown.xyz");
        const popup = createPopup({ width: data.width, height: 500 });
        const card = part(popup, "card");
        compare(card.width, data.card);
        fuzzyCompare(card.x, (data.width - data.card) / 2, 0.5, "centred");
        const button = part(popup, "okButton");
        compare(button.width, 80);
        compare(button.height, 36);
        // 24 above the message, 20 between, 24 below the button.
        const message = part(popup, "message");
        waitForItemPolished(part(popup, "dialogColumn"));
        compare(card.height, 24 + message.height + 20 + 36 + 24);
    }

    // A path without spaces breaks inside the word; the card grows line by line.
    function test_longPathWraps() {
        const popup = createPopup();
        const message = part(popup, "message");
        const card = part(popup, "card");
        failOpen("unknown.xyz");
        waitForItemPolished(part(popup, "dialogColumn"));
        compare(message.lineCount, 1);
        const lineHeight = message.height;
        const oneLineCard = card.height;
        failOpen("/" + "a".repeat(200) + "/" + "b".repeat(200) + ".txt");
        verify(message.lineCount > 3);
        verify(message.contentWidth <= message.width);
        waitForItemPolished(part(popup, "dialogColumn"));
        compare(card.height, oneLineCard + message.height - lineHeight);
    }

    // Only "Ok" dismisses; nothing reaches what lies below the popup.
    function test_dismiss_data() {
        return [
            { tag: "click on the overlay", target: "overlay", dismissed: false },
            { tag: "right click on the overlay", target: "overlayRight", dismissed: false },
            { tag: "click on the card", target: "card", dismissed: false },
            { tag: "click on the message", target: "message", dismissed: false },
            { tag: "Escape", target: "escape", dismissed: false },
            { tag: "Ok", target: "ok", dismissed: true }
        ];
    }

    function test_dismiss(data) {
        const popup = createPopup();
        failOpen("unknown.xyz");
        errorSpy.clear();
        if (data.target === "overlay")
            mouseClick(popup, 10, 10);
        else if (data.target === "overlayRight")
            mouseClick(popup, 10, 10, Qt.RightButton);
        else if (data.target === "card")
            mouseClick(part(popup, "card"), 8, part(popup, "card").height - 10);
        else if (data.target === "message")
            mouseClick(part(popup, "message"));
        else if (data.target === "escape")
            keyClick(Qt.Key_Escape);
        else
            mouseClick(part(popup, "okButton"));
        compare(popup.visible, !data.dismissed);
        compare(Book.errorMessage === "", data.dismissed);
        compare(errorSpy.count, data.dismissed ? 1 : 0);
        if (data.target !== "overlayRight")
            compare(belowSpy.count, 0, "no click went through");
    }

    // A pixel of `item` as the window shows it (grabImage of a nested item
    // does not find it in the window).
    function pixelOf(item, x, y) {
        const at = item.mapToItem(testCase, x, y);
        return grabImage(testCase).pixel(at.x, at.y);
    }

    function test_okHover() {
        const popup = createPopup();
        failOpen("unknown.xyz");
        const button = part(popup, "okButton");
        const accent = ThemeManager.currentTheme.primaryAccent;
        verify(Colours.near(pixelOf(button, 3, 18), accent));
        mouseMove(button, 40, 18);
        tryVerify(() => Colours.near(pixelOf(button, 3, 18), Qt.lighter(accent, 1.15)), Fixtures.patience);
        mouseMove(popup, 5, 5);
        tryVerify(() => Colours.near(pixelOf(button, 3, 18), accent), Fixtures.patience);
    }

    // Over an open update card the error card takes every click; once it is
    // dismissed the update card is still there and works again.
    function test_aboveUpdatePopup() {
        const stack = createTemporaryObject(stackComponent, testCase);
        verify(stack);
        stack.updateOpen = true;
        const updateLoader = part(stack, "updateLoader");
        verify(updateLoader.item);
        failOpen("unknown.xyz");
        mouseClick(stack, 10, 10);
        verify(stack.updateOpen, "the update backdrop saw nothing");
        mouseClick(part(part(stack, "errorPopup"), "okButton"));
        verify(!part(stack, "errorPopup").visible);
        verify(stack.updateOpen);
        mouseClick(stack, 10, 10);
        verify(!stack.updateOpen, "the update backdrop closes it");
    }
}
