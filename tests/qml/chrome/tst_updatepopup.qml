import QtQuick
import QtTest
import Veloran

// The update card as the window holds it: a loader that fills the window,
// active while the window's flag is set, which the card's request clears.
TestCase {
    id: testCase

    name: "UpdatePopup"
    when: windowShown
    visible: true
    width: 1024
    height: 768

    // What lies under the popup in the window.
    MouseArea {
        id: below

        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }

    // The focus the window had before the card opened.
    Item {
        id: elsewhere

        focus: true
    }

    Component {
        id: windowComponent

        Item {
            id: window

            property bool updateOpen: false
            readonly property alias loader: loader

            anchors.fill: parent

            Loader {
                id: loader

                anchors.fill: parent
                z: 2000
                active: window.updateOpen
                sourceComponent: UpdatePopup {
                    // Bound components fail in a Loader on this Qt: reach the outer item by its id.
                    onCloseRequested: window.updateOpen = false // qmllint disable unqualified
                }
            }
        }
    }

    SignalSpy {
        id: belowSpy

        target: below
        signalName: "pressed"
    }

    function init() {
        failOnWarning(/.?/);
        belowSpy.clear();
        elsewhere.forceActiveFocus();
    }

    function open(size) {
        const window = createTemporaryObject(windowComponent, testCase);
        verify(window);
        if (size) {
            window.anchors.fill = undefined;
            window.width = size.width;
            window.height = size.height;
        }
        window.updateOpen = true;
        verify(window.loader.item, "made at once");
        return window;
    }

    function part(window, name) {
        const found = findChild(window.loader.item, name);
        verify(found, name);
        return found;
    }

    function test_texts() {
        const window = open();
        compare(AppInfo.version, "0.1.4");
        compare(part(window, "title").text, "Update");
        compare(part(window, "versionText").text, "Current version: 0.1.4");
        compare(part(window, "closeButton").text, "Ok");
        compare(window.loader.item.Accessible.name, "Update");
    }

    // The popup's four ways out, and what does not close it.
    function test_inputs_data() {
        return [
            { tag: "Escape", input: "escape", closes: true },
            { tag: "click beside the card", input: "backdrop", closes: true },
            { tag: "Ok", input: "ok", closes: true },
            { tag: "click on the card", input: "card", closes: false },
            { tag: "click on the version line", input: "version", closes: false },
            { tag: "right click beside the card", input: "backdropRight", closes: false },
            { tag: "another key", input: "key", closes: false }
        ];
    }

    function test_inputs(data) {
        const window = open();
        if (data.input === "escape")
            keyClick(Qt.Key_Escape);
        else if (data.input === "backdrop")
            mouseClick(window, 20, 20);
        else if (data.input === "ok")
            mouseClick(part(window, "closeButton"));
        else if (data.input === "card")
            mouseClick(part(window, "card"), 6, 6);
        else if (data.input === "version")
            mouseClick(part(window, "versionText"));
        else if (data.input === "backdropRight")
            mouseClick(window, 20, 20, Qt.RightButton);
        else
            keyClick(Qt.Key_A);
        compare(window.updateOpen, !data.closes);
        compare(window.loader.item === null, data.closes, "destroyed on closing");
        if (data.input !== "backdropRight")
            compare(belowSpy.count, 0, "no left click reaches the window below");
        else
            compare(belowSpy.count, 1, "other buttons pass through");
    }

    // Escape works right after opening: the card takes the keyboard itself.
    function test_escapeAtOnce() {
        const window = open();
        verify(window.loader.item.activeFocus);
        keyClick(Qt.Key_Escape);
        verify(!window.updateOpen);
        window.updateOpen = true;
        verify(window.loader.item.activeFocus, "a fresh card takes it again");
        keyClick(Qt.Key_Escape);
        verify(!window.updateOpen);
    }

    function test_card_data() {
        return [
            { tag: "default window", width: 1024, height: 768, card: 360 },
            { tag: "just wide enough", width: 515, height: 768, card: 360 },
            { tag: "narrow", width: 400, height: 768, card: 280 },
            { tag: "narrower than the button allows", width: 150, height: 768, card: 105 },
            { tag: "lower than the card", width: 1024, height: 100, card: 360 }
        ];
    }

    function test_card(data) {
        const window = open(Qt.size(data.width, data.height));
        const card = part(window, "card");
        const button = part(window, "closeButton");
        const version = part(window, "versionText");
        waitForItemPolished(part(window, "dialogColumn"));
        compare(card.width, data.card);
        fuzzyCompare(card.x, (data.width - data.card) / 2, 0.5, "centred across");
        fuzzyCompare(card.y, (data.height - card.height) / 2, 0.5, "centred down, past the edges when too tall");
        compare(version.width, data.card - 48);
        compare(button.width, 80, "the button keeps its width");
        compare(button.height, 36);
        const buttonLeft = button.mapToItem(card, 0, 0).x;
        fuzzyCompare(buttonLeft, (data.card - 80) / 2, 0.5, "centred on the card, overhanging both edges alike");
        // 24 above and below, 16 between the three.
        compare(card.height, 24 + part(window, "title").height + 16 + version.height + 16 + 36 + 24);
        if (data.card - 48 < version.implicitWidth)
            verify(version.lineCount > 1, "the version line wraps");
        mouseClick(window, 2, 2);
        verify(!window.updateOpen, "a click beside the card still closes it");
    }
}
