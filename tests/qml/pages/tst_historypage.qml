pragma ComponentBehavior: Bound

import QtQuick
import QtTest
import Veloran
import VeloranTest

TestCase {
    id: testCase

    name: "HistoryPage"
    when: windowShown
    visible: true
    width: 640
    height: 520

    Component {
        id: pageComponent

        HistoryPage {
            width: 600
            height: 500
        }
    }

    SignalSpy {
        id: loadingSpy

        target: Book
        signalName: "loadingChanged"
    }

    function init() {
        failOnWarning(/.?/);
        ThemeManager.currentThemeName = "dark";
        Book.close();
        Book.clearError();
        HistoryModel.clear();
        loadingSpy.clear();
    }

    function createPage() {
        const page = createTemporaryObject(pageComponent, testCase);
        verify(page);
        return page;
    }

    // Adds a history row opened `minutesAgo` minutes ago.
    function addBook(path, progress, minutesAgo) {
        const time = new Date(Date.now() - (minutesAgo || 0) * 60000);
        HistoryModel.addOrUpdateBook(path, progress || 0, time.toISOString());
    }

    function listOf(page) {
        return findChild(page, "historyList");
    }

    function cardAt(page, index) {
        const list = listOf(page);
        tryVerify(() => list.itemAtIndex(index) !== null, Fixtures.patience, "card " + index);
        return list.itemAtIndex(index);
    }

    function part(card, name) {
        return findChild(card, name);
    }

    // A path where no book is.
    function missing(name) {
        return "/nowhere/" + name;
    }

    function test_emptyHistoryShowsTheHint() {
        const page = createPage();
        const hint = findChild(page, "emptyHint");
        compare(hint.visible, true);
        compare(listOf(page).visible, false);
        compare(hint.text, "No books read yet.\nOpen a book to start your history.");
        compare(hint.lineCount, 2);
        compare(hint.horizontalAlignment, Text.AlignHCenter);
        compare(hint.lineHeight, 1.6);
        compare(hint.font.pixelSize, 14);
        fuzzyCompare(hint.x + hint.width / 2, page.width / 2, 0.5);
        fuzzyCompare(hint.y + hint.height / 2, page.height / 2, 0.5);
    }

    function test_hintAndListSwap() {
        const page = createPage();
        const hint = findChild(page, "emptyHint");
        const list = listOf(page);
        addBook(missing("only.epub"));
        compare(list.visible, true, "the first entry shows the list");
        compare(hint.visible, false);
        compare(list.x, 16);
        compare(list.y, 16);
        compare(list.width, page.width - 32);
        compare(list.height, page.height - 32);
        mouseClick(part(cardAt(page, 0), "removeButton"));
        compare(HistoryModel.count, 0);
        compare(list.visible, false, "removing the last card shows the hint at once");
        compare(hint.visible, true);
    }

    function test_progressText_data() {
        return [
            { tag: "never scrolled", progress: 0, text: "0%" },
            { tag: "an eighth rounds up", progress: 0.125, text: "13%" },
            { tag: "half a percent rounds up", progress: 0.005, text: "1%" },
            { tag: "just under half a percent", progress: 0.0049, text: "0%" },
            { tag: "almost done", progress: 0.995, text: "100%" },
            { tag: "done", progress: 1, text: "100%" }
        ];
    }

    function test_progressText(data) {
        const page = createPage();
        addBook(missing("progress.epub"), data.progress);
        const progress = part(cardAt(page, 0), "progressText");
        compare(progress.text, data.text);
        compare(progress.width, progress.implicitWidth, "never cut");
    }

    // Hidden lines take no room: the card is its visible lines + 24 high.
    function test_cardLines_data() {
        return [
            { tag: "no metadata", name: "unread.epub", title: "Unknown Title", format: "EPUB", author: "" },
            { tag: "no format label", name: "notes.", title: "Unknown Title", format: "", author: "" },
            { tag: "title and author", name: "river.txt", text: "Title: The Quiet River\nAuthor: Ann Example\n\nIt ran slow.\n",
              title: "The Quiet River", format: "TXT", author: "Ann Example" }
        ];
    }

    function test_cardLines(data) {
        const page = createPage();
        const path = data.text === undefined ? missing(data.name) : Fixtures.textFile(data.name, data.text);
        addBook(path);
        const card = cardAt(page, 0);
        tryCompare(part(card, "authorText"), "text", data.author, Fixtures.patience, "the card updates in place");
        const title = part(card, "titleText");
        tryCompare(title, "text", data.title, Fixtures.patience);
        compare(title.font.bold, true);
        compare(part(card, "formatText").text, data.format);
        compare(part(card, "formatText").visible, data.format !== "");
        compare(part(card, "authorText").visible, data.author !== "");

        const lines = ["titleText", "formatText", "authorText", "progressText"].map(name => part(card, name)).filter(line => line.visible);
        const cardHeight = () => lines.reduce((sum, line) => sum + line.height, 0) + 3 * (lines.length - 1) + 24;
        // The column lays its lines out again a frame after the author arrives.
        tryVerify(() => card.height === cardHeight(), Fixtures.patience, "the card fits its lines");
        compare(card.height, cardHeight());
        if (card.height < 80) {
            const slot = part(card, "coverSlot");
            const top = slot.mapToItem(card, 0, 0).y;
            verify(top < 0 && top + slot.height > card.height, "the cover slot reaches past the card, unclipped");
            compare(card.clip, false);
        }
    }

    function test_longTextsAreCutAtTheRight() {
        const longText = "A Title Long Enough To Run Far Past The Width Of Any Card In This Window, And Then Some More";
        const page = createPage();
        addBook(Fixtures.textFile("long.txt", "Title: " + longText + "\nAuthor: " + longText + "\n\nText.\n"), 0.42);
        const card = cardAt(page, 0);
        const title = part(card, "titleText");
        tryCompare(title, "truncated", true, Fixtures.patience);
        compare(title.elide, Text.ElideRight);
        compare(part(card, "authorText").truncated, true);
        compare(part(card, "progressText").text, "42%");
        compare(part(card, "progressText").truncated, false);
        const column = part(card, "bookInfoCol");
        const remove = part(card, "removeButton");
        compare(column.width, card.width - 28 - remove.width - 8 - 68);
        compare(remove.mapToItem(card, remove.width, 0).x, card.width - 14, "the button at the right end");
    }

    function test_removeVersusOpen_data() {
        return [
            { tag: "remove button", target: "removeButton", opens: false },
            { tag: "title", target: "titleText", opens: true },
            { tag: "cover slot", target: "coverSlot", opens: true },
            { tag: "progress", target: "progressText", opens: true },
            { tag: "card margin", target: "", opens: true }
        ];
    }

    function test_removeVersusOpen(data) {
        const page = createPage();
        const path = missing("gone.epub");
        addBook(path);
        const card = cardAt(page, 0);
        if (data.opens)
            ignoreWarning(/Book load failed/);
        if (data.target === "")
            mouseClick(card, 4, 4);
        else
            mouseClick(part(card, data.target));
        if (data.opens) {
            compare(Book.loading, true, "opening starts at once");
            tryCompare(Book, "loading", false, Fixtures.patience);
            verify(Book.errorMessage !== "", "a book that is not there fails");
            compare(HistoryModel.count, 1, "and keeps its card");
        } else {
            compare(HistoryModel.count, 0);
            compare(loadingSpy.count, 0, "nothing opened");
        }
    }

    function test_openFromACardLoadsTheBook() {
        const path = Fixtures.textBook(3);
        const page = createPage();
        addBook(missing("newer.epub"), 0, 1);
        addBook(path, 0.3, 5);
        const card = cardAt(page, 1);
        compare(card.filePath, path);
        mouseClick(part(card, "titleText"));
        compare(Book.loading, true);
        tryCompare(Book, "hasBook", true, Fixtures.patience);
        compare(Book.loading, false);
        compare(Book.filePath, path);
        tryCompare(HistoryModel, "count", 2, Fixtures.patience);
        tryVerify(() => listOf(page).itemAtIndex(0) && listOf(page).itemAtIndex(0).filePath === path, Fixtures.patience,
            "the opened book's card moves to the top");
    }

    function test_coverOrIcon_data() {
        return [
            { tag: "a book without a cover", kind: "text", cover: Image.Null },
            { tag: "a cover that loads", kind: "pictures", cover: Image.Ready },
            { tag: "a cover that fails", kind: "broken", cover: Image.Error }
        ];
    }

    function test_coverOrIcon(data) {
        let path;
        if (data.kind === "text") {
            path = Fixtures.textFile("uncovered.txt", "Title: Uncovered\n\nText.\n");
        } else if (data.kind === "pictures") {
            path = Fixtures.imageFolder([Qt.size(120, 200), Qt.size(120, 200)]);
        } else {
            path = Fixtures.textFile("broken/page-001.png", "not a picture").replace("/page-001.png", "");
            ignoreWarning(/Cannot decode image: page-001.png/);
        }
        const page = createPage();
        addBook(path);
        const card = cardAt(page, 0);
        const icon = part(card, "fileIcon");
        const cover = part(card, "coverImage");
        compare(String(icon.source), "image://fileicon/" + path);
        compare(icon.sourceSize, Qt.size(60, 80));
        compare(cover.sourceSize, Qt.size(60, 80));
        compare(icon.fillMode, Image.PreserveAspectFit);
        compare(cover.fillMode, Image.PreserveAspectFit);
        tryCompare(icon, "status", Image.Ready, Fixtures.patience);
        if (data.cover !== Image.Null)
            tryVerify(() => card.coverImageUrl !== "", Fixtures.patience, "the cover's URL arrives");
        else
            tryCompare(part(card, "titleText"), "text", "Uncovered", Fixtures.patience, "the metadata, without a cover, arrives");
        tryCompare(cover, "status", data.cover, Fixtures.patience);
        compare(cover.visible, data.cover === Image.Ready);
        compare(icon.visible, data.cover !== Image.Ready, "exactly one of the two shows");
        if (data.cover === Image.Ready) {
            compare(cover.paintedHeight, 80);
            compare(cover.paintedWidth, 48);
        }
    }

    // The stored path reaches the icon provider whole: a folder whose name
    // holds characters that mean something in a URL gets the folder icon.
    function test_pathReachesTheIconProviderWhole_data() {
        return [
            { tag: "spaces", name: "two words" },
            { tag: "number sign", name: "part #2" },
            { tag: "question mark", name: "why?" },
            { tag: "per-cent sign", name: "100% done" },
            { tag: "escape-like per-cent", name: "a%20b%2Fc" },
            { tag: "all together", name: "x #1? 50%" }
        ];
    }

    function test_pathReachesTheIconProviderWhole(data) {
        const folderOf = file => file.substring(0, file.lastIndexOf("/"));
        const plain = folderOf(Fixtures.textFile("plain/.keep", ""));
        const named = folderOf(Fixtures.textFile(data.name + "/.keep", ""));
        const page = createPage();
        addBook(plain, 0, 2);
        addBook("/nowhere/" + data.name, 0, 1);
        addBook(named, 0, 0);
        const icons = [0, 1, 2].map(index => part(cardAt(page, index), "fileIcon"));
        icons.forEach(icon => tryCompare(icon, "status", Image.Ready, Fixtures.patience));
        // The middle of each icon: a file's icon and a folder's differ there.
        // grabImage() places an item by its position in its parent: grab the
        // page, which stands at the window's origin.
        const shot = grabImage(page);
        const [namedIcon, missingIcon, folderIcon] = icons.map(icon => {
            const middle = icon.mapToItem(page, 30, 45);
            return String(shot.pixel(middle.x, middle.y));
        });
        if (missingIcon === folderIcon)
            skip("this platform draws no folder icon of its own");
        compare(namedIcon, folderIcon, "the folder's own icon");
    }

    function test_colours_data() {
        return [
            { tag: "dark", theme: "dark", palette: DarkTheme },
            { tag: "light", theme: "light", palette: LightTheme }
        ];
    }

    function test_colours(data) {
        const page = createPage();
        ThemeManager.currentThemeName = data.theme;
        compare(String(findChild(page, "emptyHint").color), String(data.palette.dimText));
        addBook(Fixtures.textFile("colours.txt", "Title: Colours\nAuthor: Ann Example\n\nText.\n"), 0.5);
        const card = cardAt(page, 0);
        tryCompare(part(card, "authorText"), "text", "Ann Example", Fixtures.patience);
        compare(String(page.color), String(data.palette.backgroundDefault));
        compare(String(card.color), String(data.palette.surface));
        compare(card.radius, 4);
        compare(String(part(card, "titleText").color), String(data.palette.uiText));
        compare(String(part(card, "formatText").color), String(data.palette.dimText));
        compare(String(part(card, "authorText").color), String(data.palette.dimText));
        compare(String(part(card, "progressText").color), String(data.palette.buttonAccent));
        compare(String(part(part(card, "removeButton"), "glyph").color), String(data.palette.dimText));
        compare(part(part(card, "removeButton"), "glyph").text, "\ue872");
    }
}
