pragma ComponentBehavior: Bound

import QtQuick
import QtTest
import Veloran
import VeloranTest

TestCase {
    id: testCase

    name: "ReaderPage"
    when: windowShown
    visible: true
    width: 640
    height: 480

    Component {
        id: pageComponent

        ReaderPage {
            anchors.fill: parent
            // The window's commands on the reader page, as the main window's.
            commands: WindowCommands {
                windowContent: testCase
                readerShown: true
            }
        }
    }

    SignalSpy {
        id: savedSpy

        target: ReadingModel
        signalName: "positionSaved"
    }

    function createPage() {
        const page = createTemporaryObject(pageComponent, testCase);
        verify(page);
        return page;
    }

    function expectShown(page, view, message) {
        verify(page.pageView === view, message + ": pageView");
        compare(view.visible, true, message + ": visible");
        compare(view.focus, true, message + ": focus");
        const hidden = view === page.scrollView ? page.mangaView : page.scrollView;
        compare(hidden.visible, false, message + ": the other hidden");
        compare(hidden.focus, false, message + ": the other without focus");
    }

    function init() {
        failOnWarning(/.?/);
        savedSpy.clear();
    }

    function cleanup() {
        Book.close();
    }

    function test_beforeAnyBookTheImageViewIsShown() {
        const page = createPage();
        expectShown(page, page.mangaView, "no book");
        compare(page.mangaView.width, page.width);
        compare(page.scrollView.height, page.height);
        for (const key of ["handlePageDown", "handlePageUp", "handleScrollDown", "handleScrollUp"])
            page.pageView[key]();
        compare(page.pageView.currentPair, 0);
        compare(savedSpy.count, 0);
    }

    function test_textBookSwitchesBeforeTheRestore() {
        const page = createPage();
        let atRestore = null;
        const onRestore = () => atRestore = {
            shown: page.pageView === page.scrollView,
            visible: page.scrollView.visible,
            restored: page.scrollView.restoreReady
        };
        ReadingModel.restoreReady.connect(onRestore);
        Book.openFromPath(Fixtures.textBook(30));
        tryCompare(page.scrollView, "restoreReady", true, Fixtures.patience);
        ReadingModel.restoreReady.disconnect(onRestore);
        // The view connected first: it has shown the place already.
        compare(atRestore, { shown: true, visible: true, restored: true });
        expectShown(page, page.scrollView, "text book");
        compare(page.pageView.currentPair, undefined, "the text view has no pairs");
        verify(page.mangaView !== null);
        compare(page.mangaView.contentReady, true, "the hidden view heard the restore too");
        compare(page.mangaView.currentPair, 0);

        // Dropping the book switches back at once, both views empty.
        Book.openFromPath(Fixtures.imageFolder([Qt.size(40, 60), Qt.size(40, 60)]));
        expectShown(page, page.mangaView, "loading the next book");
        compare(page.scrollView.contentReady, false);
        tryCompare(page.mangaView, "contentReady", true, Fixtures.patience);
        expectShown(page, page.mangaView, "image book");
        page.pageView.handlePageDown();
        compare(page.mangaView.currentPair, 1);
    }

    function test_closingLeavesTheImageView() {
        const page = createPage();
        Book.openFromPath(Fixtures.textBook(31));
        tryCompare(page.scrollView, "restoreReady", true, Fixtures.patience);
        Book.close();
        expectShown(page, page.mangaView, "closed");
        compare(page.scrollView.contentReady, false);
        compare(page.mangaView.contentReady, false);
        compare(page.mangaView.currentPair, 0);
    }
}
