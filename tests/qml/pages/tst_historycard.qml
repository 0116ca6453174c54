import QtQuick
import QtTest
import Veloran

// One card of the history page on its own, without the page: it asks and
// calls nothing itself.
TestCase {
    id: testCase

    name: "HistoryCard"
    when: windowShown
    visible: true
    width: 480
    height: 160

    Component {
        id: cardComponent

        HistoryCard {
            width: 440
            filePath: "/nowhere/book.epub"
            coverImageUrl: ""
            title: "A Title"
            format: "EPUB"
            author: "Ann Example"
            progress: 0.5
        }
    }

    SignalSpy {
        id: openSpy

        signalName: "openRequested"
    }

    SignalSpy {
        id: removeSpy

        signalName: "removeRequested"
    }

    function init() {
        failOnWarning(/.?/);
        Book.close();
        openSpy.clear();
        removeSpy.clear();
    }

    // The remove button asks for removal only; a click anywhere else on the
    // card asks for opening only.
    function test_requests_data() {
        return [
            { tag: "remove button", target: "removeButton", opens: false },
            { tag: "title", target: "titleText", opens: true },
            { tag: "author", target: "authorText", opens: true },
            { tag: "cover slot", target: "coverSlot", opens: true },
            { tag: "card margin", target: "", opens: true }
        ];
    }

    function test_requests(data) {
        const card = createTemporaryObject(cardComponent, testCase);
        verify(card);
        openSpy.target = card;
        removeSpy.target = card;
        if (data.target === "")
            mouseClick(card, 4, 4);
        else
            mouseClick(findChild(card, data.target));
        compare(openSpy.count, data.opens ? 1 : 0);
        compare(removeSpy.count, data.opens ? 0 : 1);
        compare(Book.loading, false, "the card opens nothing itself");
    }
}
