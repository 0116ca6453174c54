#include "ApplicationDriver.h"

#include "AppCoordinator.h"
#include "AppObjects.h"
#include "AppState.h"
#include "Application.h"
#include "Book.h"
#include "BrokenLines.h"
#include "ChunkLayout.h"
#include "FormatReader.h"
#include "FrameBudget.h"
#include "HeldDecoder.h"
#include "HistoryModel.h"
#include "KnuthPlassItem.h"
#include "ReadingModel.h"
#include "ReadingPreferences.h"
#include "RowInView.h"
#include "UiState.h"

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QWheelEvent>
#include <QtQuickTest/quicktest.h>

#include <functional>
#include <memory>
#include <utility>

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif

namespace {

// Started by a scenario that times its shutdown, when it asks the program to quit.
QElapsedTimer s_quitClock;

// --- The program's side: scenarios run inside qMain ----------------------

// Runs `action` once the open book is laid out where it was left (or
// reports a failed open and quits). A safety timer ends a run that hangs.
void whenRestored(AppObjects &objects, std::function<void(int chunk, double offset)> action)
{
    Book &book = objects.book();
    ReadingModel &model = objects.readingModel();
    QObject::connect(
        &model, &ReadingModel::restoreReady, &model, [&book, action](int chunk, double offset) {
            qInfo("Restored %s at %d %.1f", qUtf8Printable(book.filePath()), chunk, offset);
            // Text books announce this inside the book's installation: act after it.
            QTimer::singleShot(0, &book, [action, chunk, offset] { action(chunk, offset); });
        });
    QObject::connect(&book, &Book::errorMessageChanged, &book, [&book] {
        if (!book.errorMessage().isEmpty()) {
            qInfo("Open failed: %s", qUtf8Printable(book.errorMessage()));
            QCoreApplication::quit();
        }
    });
    // Only a hang runs this long, however busy the machine.
    QTimer::singleShot(ApplicationDriver::kPatienceMs, &book, [] {
        qInfo("Nothing opened");
        QCoreApplication::quit();
    });
}

// --- Scenarios through the window, as a user drives it ------------------

// The parts of the real window a scenario reads and drives, found by their
// object names. A wait that times out is logged and ends the run.
class WindowDriver
{
public:
    explicit WindowDriver(QQmlApplicationEngine &engine)
    {
        const QList<QObject *> roots = engine.rootObjects();
        m_window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    }

    QQuickWindow *window() const { return m_window; }

    QQuickItem *item(const char *name) const
    {
        return m_window ? m_window->findChild<QQuickItem *>(QString::fromLatin1(name)) : nullptr;
    }

    bool waitFor(const char *what, const std::function<bool()> &condition) const
    {
        if (m_window && QTest::qWaitFor(condition, ApplicationDriver::kPatienceMs))
            return true;
        qInfo("Timed out waiting for %s", what);
        return false;
    }

    QString page() const { return m_window->property("currentPage").toString(); }

    // The reader page shows the restored book and nothing moves any more.
    bool waitForReader(ReadingModel &model) const
    {
        return waitFor("the reader page", [&] {
            const QQuickItem *view
                = item(model.isTextMode() ? "scrollPageView" : "internalPageView");
            const char *ready = model.isTextMode() ? "restoreReady" : "contentReady";
            return page() == QLatin1String("reader") && view && view->property(ready).toBool()
                && !model.measuring();
        });
    }

    void click(QQuickItem *target, QPointF point) const
    {
        // A missing item shows as the wait that follows the click.
        if (!target)
            return;
        // Where the next frame has it: an item that has just moved (a drawer
        // whose animation a busy machine ran in one step) may still be under
        // a neighbour its layout has not moved yet.
        settle();
        QTest::mouseClick(m_window, Qt::LeftButton, {}, target->mapToScene(point).toPoint());
    }

    void click(QQuickItem *target) const
    {
        click(target, QPointF(target->width() / 2, target->height() / 2));
    }

    void key(Qt::Key key) const
    {
        QTest::keyClick(m_window, key);
        // The text view scrolls by an animation and reports its place at the end.
        const QObject *animation
            = m_window->findChild<QObject *>(QStringLiteral("scrollAnimation"));
        waitFor("the scroll to end",
            [animation] { return !animation || !animation->property("running").toBool(); });
    }

    // Every item laid out again, as the next frame shows it.
    bool settle() const
    {
        if (QQuickTest::qWaitForPolish(m_window, ApplicationDriver::kPatienceMs))
            return true;
        qInfo("Timed out waiting for the window to lay out");
        return false;
    }

    // The list row at the top of the text view, as the view reports it.
    int topChunk() const
    {
        QQuickItem *list = item("chunkListView");
        int row = -1;
        QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, row),
            Q_ARG(qreal, list->width() / 2),
            Q_ARG(qreal, list->property("contentY").toReal() + 10));
        return row;
    }

    // Where the text view's top row meets the view's top: its row, the
    // offset into it, and the row's line there (its index and its words).
    QString topLine() const
    {
        QQuickItem *list = item("chunkListView");
        const int row = topChunk();
        QQuickItem *rowItem = nullptr;
        QMetaObject::invokeMethod(
            list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, rowItem), Q_ARG(int, row));
        if (!rowItem)
            return QStringLiteral("none");
        const double offset = list->property("contentY").toReal() - rowItem->y();
        const ChunkLayout layout = rowItem->property("layout").value<ChunkLayout>();
        const qsizetype lines = layout.lineCount();
        const auto bottom = [&layout](qsizetype i) {
            return layout.broken ? layout.broken->at(i).top + layout.broken->at(i).height
                                 : layout.lines.at(i).rect.bottom();
        };
        qsizetype line = 0;
        while (line + 1 < lines && bottom(line) <= offset)
            ++line;
        QStringList words;
        if (line < lines) {
            const PositionedLine placed = layout.broken
                ? layout.broken->place(line, line + 1).constFirst()
                : layout.lines.at(line);
            for (const PositionedWordRun &run : placed.runs)
                words.append(run.text);
        }
        return QStringLiteral("row %1 offset %2 line %3 of %4: %5")
            .arg(row)
            .arg(offset, 0, 'f', 1)
            .arg(line)
            .arg(lines)
            .arg(words.join(QLatin1Char(' ')));
    }

    // The page pair the image view shows, with its pages.
    QString pair(ReadingModel &model) const
    {
        const int index = item("internalPageView")->property("currentPair").toInt();
        QStringList pages;
        for (const QVariant &page : model.pagePair(index))
            pages.append(page.toString());
        return QStringLiteral("%1 pages %2").arg(index).arg(pages.join(QLatin1Char(',')));
    }

    // The user closes the window; the program quits as after any last window.
    void close() const { m_window->close(); }

    // An item by its name in the visual tree under `from` (the whole scene
    // when null): also what a Repeater or a dialog made. With `shownOnly`,
    // only one that shows.
    QQuickItem *find(const QString &name, QQuickItem *from = nullptr, bool shownOnly = false) const
    {
        return findItem(from ? from : m_window->contentItem(), [&](QQuickItem *item) {
            return item->objectName() == name && (!shownOnly || item->isVisible());
        });
    }

    // The first item of the scene that `match` accepts.
    QQuickItem *findWhere(const std::function<bool(QQuickItem *)> &match) const
    {
        return findItem(m_window->contentItem(), match);
    }

    // A shown button of a dialog, by its text.
    QQuickItem *button(const QString &text) const
    {
        return findItem(m_window->contentItem(), [&](QQuickItem *item) {
            return item->isVisible() && item->property("text").toString() == text
                && item->metaObject()->indexOfSignal("clicked()") >= 0;
        });
    }

    // The drawer, open as a start without a book leaves it.
    bool waitForDrawer() const
    {
        QQuickItem *sidebar = item("sidebar");
        return waitFor("the drawer", [&] { return sidebar && sidebar->width() == 240; });
    }

    // A row of the drawer; `zone` is its main click zone or its right icon.
    void clickRow(const char *row, const char *zone = "mouseArea") const
    {
        QQuickItem *found = find(QString::fromLatin1(row));
        click(found ? find(QString::fromLatin1(zone), found) : nullptr);
    }

    // Picks a new colour for a row of the custom theme page in the row's
    // own dialog, as a user does; returns the colour text the row shows.
    QString pickColour(const QString &key) const
    {
        QQuickItem *row = find(QStringLiteral("colorRow_") + key);
        QQuickItem *hex = row ? find(QStringLiteral("hexText"), row) : nullptr;
        if (!hex) {
            qInfo("No colour row %s", qUtf8Printable(key));
            return QString();
        }
        const QString before = hex->property("text").toString();
        click(find(QStringLiteral("swatchArea"), row));
        QQuickItem *hue = nullptr;
        const auto dialogShown = [&] {
            hue = find(QStringLiteral("hueSlider"), nullptr, true);
            return hue && hue->width() > 0;
        };
        if (!waitFor("the colour dialog", dialogShown))
            return QString();
        click(hue, QPointF(hue->width() * 0.3, hue->height() / 2));
        if (!waitFor("a new colour", [&] { return hex->property("text").toString() != before; }))
            return QString();
        click(button(QStringLiteral("OK")));
        if (!waitFor("the dialog to close", [&] { return !hue->isVisible(); }))
            return QString();
        return hex->property("text").toString();
    }

private:
    static QQuickItem *findItem(QQuickItem *from, const std::function<bool(QQuickItem *)> &match)
    {
        if (match(from))
            return from;
        for (QQuickItem *child : from->childItems()) {
            if (QQuickItem *found = findItem(child, match))
                return found;
        }
        return nullptr;
    }

    QQuickWindow *m_window = nullptr;
};

// Reads a text book by the keys, makes the font larger in the settings
// panel reached through the drawer, and closes the window.
void scrollAndEnlargeText(AppObjects &objects, const WindowDriver &ui)
{
    ReadingModel &model = objects.readingModel();
    if (!ui.waitForReader(model))
        return QCoreApplication::quit();
    for (int i = 0; i < 3; ++i)
        ui.key(Qt::Key_PageDown);
    qInfo("Top chunk after scrolling %d", ui.topChunk());
    ui.click(ui.item("menuButton"));
    QQuickItem *sidebar = ui.item("sidebar");
    if (!ui.waitFor("the drawer", [&] { return sidebar->width() == 240; }))
        return QCoreApplication::quit();
    ui.click(ui.item("settingsRow"), QPointF(60, 24));
    QQuickItem *slider = ui.item("fontSizeRow")->findChild<QQuickItem *>(QStringLiteral("slider"));
    if (!ui.waitFor("the settings panel", [&] { return slider->isVisible(); }))
        return QCoreApplication::quit();
    // The book is measured again at the new size and put back where it was.
    auto measurements = std::make_shared<int>(0);
    QObject::connect(&model, &ReadingModel::measuringChanged, &model, [&model, measurements] {
        if (model.measuring())
            ++*measurements;
    });
    ui.click(slider, QPointF(slider->width() * 0.75, slider->height() / 2));
    ReadingPreferences &preferences = objects.readingPreferences();
    if (!ui.waitFor("the new font size", [&] { return preferences.fontSize() != 16; })
        || !ui.waitFor("the new measurement", [measurements] { return *measurements > 0; })
        || !ui.waitForReader(model) || !ui.settle())
        return QCoreApplication::quit();
    qInfo("Font size %d", preferences.fontSize());
    qInfo("Top chunk %d", ui.topChunk());
    ui.close();
}

// Turns three pages of a book of page images with the Left key.
void turnImagePages(AppObjects &objects, const WindowDriver &ui)
{
    ReadingModel &model = objects.readingModel();
    if (!ui.waitForReader(model))
        return QCoreApplication::quit();
    qInfo("Right to left: %s", model.mangaRTL() ? "yes" : "no");
    for (int i = 0; i < 3; ++i)
        ui.key(Qt::Key_Left);
    qInfo("Pair %s", qUtf8Printable(ui.pair(model)));
    ui.close();
}

// Reports where the book came back and closes the window.
void reportReader(AppObjects &objects, const WindowDriver &ui)
{
    ReadingModel &model = objects.readingModel();
    if (!ui.waitForReader(model) || !ui.settle())
        return QCoreApplication::quit();
    if (model.isTextMode()) {
        qInfo("Font size %d", objects.readingPreferences().fontSize());
        qInfo("Top chunk %d", ui.topChunk());
    } else {
        qInfo("Pair %s", qUtf8Printable(ui.pair(model)));
    }
    ui.close();
}

// Waits for the error card, reports it and dismisses it with its own
// button; whether it went.
bool dismissCard(const WindowDriver &ui)
{
    QQuickItem *popup = ui.item("errorPopup");
    if (!ui.waitFor("the error card", [&] { return popup->isVisible(); }))
        return false;
    const QQuickItem *message = ui.find(QStringLiteral("message"), popup);
    qInfo("Error card: %s", qUtf8Printable(message->property("text").toString()));
    qInfo("Page under the card: %s", qUtf8Printable(ui.page()));
    ui.click(ui.find(QStringLiteral("okButton"), popup));
    if (!ui.waitFor("the card to go", [&] { return !popup->isVisible(); }))
        return false;
    qInfo("Page after Ok: %s", qUtf8Printable(ui.page()));
    return true;
}

// Dismisses the error card and closes the window. A second book on the
// command line is opened over the first once that one is read, as the
// drawer's file dialog hands a book over.
void dismissError(AppObjects &objects, const WindowDriver &ui)
{
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 2) {
        if (!ui.waitForReader(objects.readingModel()))
            return QCoreApplication::quit();
        objects.book().openFromPath(arguments.at(2));
    }
    if (!dismissCard(ui))
        return QCoreApplication::quit();
    ui.close();
}

// Opens the custom theme page through the drawer's right icon and picks a
// new surface colour there.
bool pickOnCustomPage(const WindowDriver &ui, bool underDarkTheme)
{
    if (!ui.waitForDrawer())
        return false;
    ui.clickRow("customRow", "rightIconArea");
    if (!ui.waitFor(
            "the custom theme page", [&] { return ui.page() == QLatin1String("customTheme"); }))
        return false;
    if (underDarkTheme)
        ui.clickRow("darkRow");
    const QString picked = ui.pickColour(QStringLiteral("surface"));
    if (picked.isEmpty())
        return false;
    qInfo("Picked %s", qUtf8Printable(picked));
    return true;
}

// The window closed with the page shown under the custom theme.
void pickColourAndClose(AppObjects &, const WindowDriver &ui)
{
    if (!pickOnCustomPage(ui, false))
        return QCoreApplication::quit();
    ui.close();
}

// Picked under the dark theme, the page left for the history, the custom
// theme chosen there: nothing was applied when the window is closed.
void pickColourUnapplied(AppObjects &, const WindowDriver &ui)
{
    if (!pickOnCustomPage(ui, true))
        return QCoreApplication::quit();
    ui.clickRow("historyRow");
    ui.clickRow("customRow");
    qInfo("Closing on %s", qUtf8Printable(ui.page()));
    ui.close();
}

// The custom colours and the page the window starts with.
void reportColours(AppObjects &, const WindowDriver &ui)
{
    if (!ui.waitFor("the start-up", [&] { return ui.window()->opacity() == 1; }))
        return QCoreApplication::quit();
    QQuickItem *row = ui.find(QStringLiteral("colorRow_surface"));
    const QQuickItem *hex = row ? ui.find(QStringLiteral("hexText"), row) : nullptr;
    const QColor header = ui.item("header")->property("color").value<QColor>();
    qInfo("Surface row %s", hex ? qUtf8Printable(hex->property("text").toString()) : "missing");
    qInfo("Header colour %s", qUtf8Printable(header.name()));
    qInfo("Page %s", qUtf8Printable(ui.page()));
    ui.close();
}

// The event loop's pulse: a timer that keeps how late it fired at the worst,
// and how often it fired while the book was being measured.
struct Pulse
{
    explicit Pulse(ReadingModel &model) : timer(new QTimer(&model))
    {
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, &model, [this, &model] {
            const qint64 late = clock.restart() - 20;
            if (late > 100)
                qInfo("Stall of %lld ms", late);
            longest = std::max(longest, late);
            if (model.measuring())
                ++ticksWhileLaying;
        });
        clock.start();
        timer->start();
    }
    // The worst lateness since the last call.
    qint64 take() { return std::exchange(longest, 0); }

    QTimer *timer;
    QElapsedTimer clock;
    qint64 longest = 0;
    int ticksWhileLaying = 0;
};

// Opens a book of one huge paragraph and keeps the event loop's pulse. Once
// the paragraph is laid out and shown, the window is closed; the peak memory
// is logged at exit.
void readHugeParagraph(AppObjects &objects, const WindowDriver &ui)
{
    ReadingModel &model = objects.readingModel();
    auto *pulse = new Pulse(model);
    if (!ui.waitForReader(model))
        return QCoreApplication::quit();
    // A few frames of the laid-out paragraph, painted where it was left.
    QTest::qWait(300);
    qInfo("Ticks while laying out: %d", pulse->ticksWhileLaying);
    qInfo("Longest stall: %lld ms", pulse->take());
    pulse->timer->stop();
    ui.close();
}

// Opens a book of one paragraph far longer than the window, keeping the
// event loop's pulse while it is laid out, then pages down a few screens.
// Logs what the view shows at the end, the frames in which a row in view
// had no text and the work the frame budget let in that ran far past its
// estimate (overruns); the peak memory is logged at exit.
void readOneParagraph(AppObjects &objects, const WindowDriver &ui)
{
    ReadingModel &model = objects.readingModel();
    auto *pulse = new Pulse(model);
    if (!ui.waitForReader(model) || !ui.settle())
        return QCoreApplication::quit();
    qInfo("Ticks while laying out: %d", pulse->ticksWhileLaying);
    for (int i = 0; i < 3; ++i) {
        ui.key(Qt::Key_PageDown);
        if (!ui.settle())
            return QCoreApplication::quit();
    }
    // A few frames where the pages led.
    QTest::qWait(300);
    qInfo("Longest stall: %lld ms", pulse->take());
    qInfo("Top line %s", qUtf8Printable(ui.topLine()));
    qInfo("Frames without text: %d, overruns %d", KnuthPlassItem::framesWithoutText(),
        FrameBudget::overruns());
    pulse->timer->stop();
    ui.close();
}

// Opens a book of reflowed text, pages down twenty times and narrows the
// window once (the book is measured again), logging the event loop's worst
// lateness in each step; the peak memory is logged at exit.
void pageAndResize(AppObjects &objects, const WindowDriver &ui)
{
    ReadingModel &model = objects.readingModel();
    auto *pulse = new Pulse(model);
    if (!ui.waitForReader(model) || !ui.settle())
        return QCoreApplication::quit();
    qInfo("Longest stall opening: %lld ms", pulse->take());
    for (int i = 0; i < 20; ++i) {
        ui.key(Qt::Key_PageDown);
        if (!ui.settle())
            return QCoreApplication::quit();
    }
    qInfo("Longest stall paging: %lld ms", pulse->take());
    qInfo("Scrolled to %d", qRound(ui.item("chunkListView")->property("contentY").toReal()));
    // The book is measured again at the new width, shortly after the change.
    auto measurements = std::make_shared<int>(0);
    QObject::connect(&model, &ReadingModel::measuringChanged, &model, [&model, measurements] {
        if (model.measuring())
            ++*measurements;
    });
    ui.window()->setWidth(ui.window()->width() * 3 / 4);
    if (!ui.waitFor("the new measurement", [measurements] { return *measurements > 0; })
        || !ui.waitForReader(model) || !ui.settle())
        return QCoreApplication::quit();
    // A few frames at the new width.
    QTest::qWait(300);
    qInfo("Longest stall resizing: %lld ms", pulse->take());
    pulse->timer->stop();
    ui.close();
}

// Pages a dozen screens down into a book's first row (one long paragraph)
// and closes the window there; the place is reported as the view shows it.
void pageIntoParagraph(AppObjects &objects, const WindowDriver &ui)
{
    ReadingModel &model = objects.readingModel();
    if (!ui.waitForReader(model) || !ui.settle())
        return QCoreApplication::quit();
    for (int i = 0; i < 12; ++i) {
        ui.key(Qt::Key_PageDown);
        if (!ui.settle())
            return QCoreApplication::quit();
    }
    qInfo("Top line %s", qUtf8Printable(ui.topLine()));
    ui.close();
}

// Reports the place the book came back at and closes the window.
void reportTopLine(AppObjects &objects, const WindowDriver &ui)
{
    if (!ui.waitForReader(objects.readingModel()) || !ui.settle())
        return QCoreApplication::quit();
    qInfo("Top line %s", qUtf8Printable(ui.topLine()));
    ui.close();
}

// Opens a very long book and, while it is measured, keeps the event loop's
// pulse: whether the window answers while the whole book is laid out. Tells
// whether the book was kept whole, then closes the window once the loop has
// answered a while during the measurement (or the measurement has ended).
void openLongBook(AppObjects &objects, const WindowDriver &ui)
{
    ReadingModel &model = objects.readingModel();
    auto *pulse = new Pulse(model);
    if (!ui.waitFor("the reader page", [&] {
            const QQuickItem *view = ui.item("scrollPageView");
            return ui.page() == QLatin1String("reader") && view
                && view->property("restoreReady").toBool();
        }))
        return QCoreApplication::quit();
    const FormatReader *reader = objects.book().reader();
    const QList<ContentChunk> chunks = reader ? reader->chunks() : QList<ContentChunk>();
    qint64 weight = 0;
    bool leftOut = false;
    for (const ContentChunk &chunk : chunks) {
        weight += chunk.weight;
        for (const BlockItem &block : chunk.blocks) {
            for (const InlineItem &run : block.inlines)
                leftOut = leftOut || run.text.contains(QLatin1String("left out"));
        }
    }
    qInfo("Opened %lld characters in %lld rows; left out: %s", weight, qint64(chunks.size()),
        leftOut ? "yes" : "no");
    ui.waitFor("the pulse while measuring",
        [&] { return pulse->ticksWhileLaying >= 25 || !model.measuring(); });
    qInfo("Ticks while measuring: %d", pulse->ticksWhileLaying);
    qInfo("Longest stall: %lld ms", pulse->take());
    pulse->timer->stop();
    ui.close();
}

// Closes the window as soon as the book's load has begun, and tells
// whether the book ever opened.
void closeWhileOpening(AppObjects &objects, const WindowDriver &ui)
{
    Book &book = objects.book();
    QObject::connect(&book, &Book::bookChanged, &book, [&book] {
        if (book.hasBook())
            qInfo("Book opened: %s", qUtf8Printable(book.title()));
    });
    if (!ui.waitFor("the load", [&book] { return book.loading() || book.hasBook(); }))
        return QCoreApplication::quit();
    qInfo("Closing the window while loading: %s", book.loading() ? "yes" : "no");
    ui.close();
}

// Once a read of the book's picture holds (HeldDecoder), changes the font
// size, which only the quit-time saving writes this soon, and closes the
// window.
void closeOnHeldRead(AppObjects &objects, const WindowDriver &ui)
{
    if (!ui.waitFor(
            "a held read", [] { return qEnvironmentVariableIsSet(HeldDecoder::kHeldVariable); }))
        return QCoreApplication::quit();
    objects.readingPreferences().setFontSize(20);
    qInfo("Closing the window on a held read; book open: %s",
        objects.book().hasBook() ? "yes" : "no");
    ui.close();
}

// Reads from the middle of a text book as a reader does: a page down every
// 300 ms, then the wheel down and up a notch at a time, then a few pages
// up. Logs the frames drawn meanwhile, those in which a row in view had no
// text yet and the work the frame budget let in that ran far past its
// estimate (overruns) meanwhile.
void readWithoutBlanks(AppObjects &objects, const WindowDriver &ui)
{
    ReadingModel &model = objects.readingModel();
    if (!ui.waitForReader(model) || !ui.settle())
        return QCoreApplication::quit();
    QQuickItem *list = ui.item("chunkListView");
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, model.rowCount() / 2),
        Q_ARG(int, 0 /* ListView.Beginning */));
    // The jump itself may show rows that are still being laid out: counted
    // from when they are all there.
    if (!ui.settle() || !ui.waitFor("the rows in view", [&] { return !model.measuring(); }))
        return QCoreApplication::quit();
    QTest::qWait(300);
    auto frames = std::make_shared<int>(0);
    QObject::connect(ui.window(), &QQuickWindow::frameSwapped, list, [frames] { ++*frames; });
    const int emptyBefore = KnuthPlassItem::framesWithoutText();
    const int overrunsBefore = FrameBudget::overruns();
    const auto pace = [&](Qt::Key key, int times) {
        for (int i = 0; i < times; ++i) {
            QTest::keyClick(ui.window(), key);
            QTest::qWait(300);
        }
    };
    const QPointF centre = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
    QElapsedTimer clock;
    clock.start();
    const auto wheel = [&](int notches) {
        for (int i = 0; i < std::abs(notches); ++i) {
            QWheelEvent event(centre, ui.window()->mapToGlobal(centre), QPoint(),
                QPoint(0, notches > 0 ? -120 : 120), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
            // The list's wheel speed comes from the times of the notches.
            event.setTimestamp(ulong(clock.elapsed()));
            QCoreApplication::sendEvent(ui.window(), &event);
            QTest::qWait(50);
        }
    };
    const double startY = list->property("contentY").toReal();
    pace(Qt::Key_PageDown, 20);
    wheel(40);
    const double furthestY = list->property("contentY").toReal();
    wheel(-30);
    pace(Qt::Key_PageUp, 5);
    qInfo("Read %d px down and back", qRound(furthestY - startY));
    qInfo("Frames %d, without text %d, overruns %d", *frames,
        KnuthPlassItem::framesWithoutText() - emptyBefore,
        FrameBudget::overruns() - overrunsBefore);
    ui.close();
}

// Waits until the book's costly row is in view with its text, paging down
// as the key does (every 250 ms) while it lies below and `page` is set;
// then reports what the GUI thread's frame budget let in and how often
// work it let in ran far past its estimate, and closes the window there.
void showCostlyRow(AppObjects &objects, const WindowDriver &ui, bool page)
{
    ReadingModel &model = objects.readingModel();
    if (!ui.waitForReader(model))
        return QCoreApplication::quit();
    QQuickItem *list = ui.item("chunkListView");
    const int row = RowInView::costlyRow(model);
    QElapsedTimer sincePage;
    sincePage.start();
    // Rows on their way from the pool still have a placeholder's height: the
    // book's end, and what shows at a place, count once none is awaited and
    // the list is laid out at the rows' real heights. A next start opens
    // where this one closes, and must find the row there.
    const auto shownInPlace = [&] {
        // Paged on until the row is at the top, where a reader leaves it.
        const bool placed = model.currentChunk() >= row || list->property("atYEnd").toBool();
        if (page && !placed && sincePage.elapsed() >= 250) {
            sincePage.restart();
            QTest::keyClick(ui.window(), Qt::Key_PageDown);
        }
        return (placed || !page) && !model.measuring() && RowInView::shownWithText(list, row);
    };
    do {
        if (!ui.waitFor("the row's text", shownInPlace) || !ui.settle())
            return QCoreApplication::quit();
    } while (!shownInPlace());
    qInfo("Row %d shown at %d; longest turn %lld us, overruns %d", row, model.currentChunk(),
        FrameBudget::longestTurnUs(), FrameBudget::overruns());
    ui.close();
}

// Makes `change`, then kills the program as soon as a write that holds it
// has ended.
void killAfterNextWrite(AppObjects &objects, const std::function<void()> &change)
{
    AppState &state = objects.appState();
    // Writes that ended before the change are reported and done with first.
    state.flush();
    QCoreApplication::sendPostedEvents(&state);
    change();
#ifdef Q_OS_UNIX
    QObject::connect(&state, &AppState::writeFinished, &state, [] { ::kill(::getpid(), SIGKILL); });
#endif
}

// Once the book is read, runs `action` when a file "quit-now" appears in
// the run's folder.
void readUntilTold(ReadingModel &model, const std::function<void()> &action)
{
    QObject::connect(
        &model, &ReadingModel::restoreReady, &model,
        [&model, action] {
            qInfo("Reading until told");
            auto *poll = new QTimer(&model);
            QObject::connect(poll, &QTimer::timeout, &model, [poll, action] {
                if (QFile::exists(QStringLiteral("quit-now"))) {
                    poll->stop();
                    action();
                }
            });
            poll->start(50);
        },
        Qt::SingleShotConnection);
}

// Shows the history through the drawer and removes the row of the book
// named second on the command line with its card's button. Then the window
// is closed, or the program killed as soon as the write that follows the
// click has ended (the removal is written by itself, without a quit).
void removeHistoryRow(AppObjects &objects, const WindowDriver &ui, bool kill)
{
    if (!ui.waitForReader(objects.readingModel()))
        return QCoreApplication::quit();
    ui.click(ui.item("menuButton"));
    if (!ui.waitForDrawer())
        return QCoreApplication::quit();
    ui.clickRow("historyRow");
    const QString removed = QCoreApplication::arguments().value(2);
    QQuickItem *button = nullptr;
    const auto cardShown = [&] {
        QQuickItem *card = ui.findWhere([&](QQuickItem *item) {
            return item->isVisible() && item->property("filePath").toString() == removed;
        });
        button = card ? ui.find(QStringLiteral("removeButton"), card, true) : nullptr;
        // Where the page's layout has put it, not where the drawer's growth left it.
        return ui.page() == QLatin1String("history") && button && button->width() > 0
            && QRectF(QPointF(), ui.window()->size())
                   .contains(button->mapRectToScene(QRectF(QPointF(), button->size())));
    };
    if (!ui.waitFor("the book's card", cardShown) || !ui.settle()
        || !ui.waitFor("the book's card laid out", cardShown))
        return QCoreApplication::quit();
    const auto remove = [&] {
        ui.click(button);
        qInfo("History rows after the removal: %d", objects.history().count());
    };
    if (kill)
        return killAfterNextWrite(objects, remove);
    remove();
    ui.close();
}

bool driveSettingsScenario(
    const QByteArray &scenario, AppObjects &objects, QQmlApplicationEngine &engine)
{
    ReadingModel &model = objects.readingModel();
    if (scenario == "move-and-kill") {
        whenRestored(objects, [&objects, &model](int, double) {
            killAfterNextWrite(objects, [&model] { model.setScrollPosition(2, 7.5, 0.5); });
        });
    } else if (scenario == "read-until-told") {
        readUntilTold(model, [] { QCoreApplication::quit(); });
    } else if (scenario == "move-window-when-told") {
        // Moved as a user drags it; quits once the new place is kept.
        readUntilTold(model, [&engine, &objects] {
            const WindowDriver ui(engine);
            const QPoint place = ui.window()->position() + QPoint(40, 30);
            ui.window()->setPosition(place);
            const UiState &state = objects.uiState();
            ui.waitFor("the new place kept",
                [&] { return QPoint(state.windowX(), state.windowY()) == place; });
            qInfo("Window moved to %d,%d", place.x(), place.y());
            QCoreApplication::quit();
        });
    } else if (scenario == "remove-history-row-and-kill"
        || scenario == "remove-history-row-and-quit") {
        const bool kill = scenario.endsWith("kill");
        QTimer::singleShot(0, &objects.book(),
            [&objects, &engine, kill] { removeHistoryRow(objects, WindowDriver(engine), kill); });
    } else {
        return false;
    }
    return true;
}

void drive(const QByteArray &scenario, AppObjects &objects, QQmlApplicationEngine &engine)
{
    ReadingModel &model = objects.readingModel();
    const auto throughWindow
        = [&objects, &engine](void (*steps)(AppObjects &, const WindowDriver &)) {
              QTimer::singleShot(0, &objects.book(),
                  [&objects, &engine, steps] { steps(objects, WindowDriver(engine)); });
          };
    if (scenario == "scroll-and-enlarge-text") {
        throughWindow(scrollAndEnlargeText);
    } else if (scenario == "turn-image-pages") {
        throughWindow(turnImagePages);
    } else if (scenario == "report-reader") {
        throughWindow(reportReader);
    } else if (scenario == "dismiss-error") {
        throughWindow(dismissError);
    } else if (scenario == "dismiss-error-and-read") {
        // The card shown at start, then the text book read as ever.
        throughWindow([](AppObjects &objects, const WindowDriver &ui) {
            if (!dismissCard(ui))
                return QCoreApplication::quit();
            scrollAndEnlargeText(objects, ui);
        });
    } else if (scenario == "pick-colour-and-close") {
        throughWindow(pickColourAndClose);
    } else if (scenario == "pick-colour-unapplied") {
        throughWindow(pickColourUnapplied);
    } else if (scenario == "report-colours") {
        throughWindow(reportColours);
    } else if (scenario == "read-huge-paragraph") {
        throughWindow(readHugeParagraph);
    } else if (scenario == "page-and-resize") {
        throughWindow(pageAndResize);
    } else if (scenario == "read-one-paragraph") {
        throughWindow(readOneParagraph);
    } else if (scenario == "read-without-blanks") {
        throughWindow(readWithoutBlanks);
    } else if (scenario == "page-to-costly-row") {
        throughWindow(
            [](AppObjects &objects, const WindowDriver &ui) { showCostlyRow(objects, ui, true); });
    } else if (scenario == "open-on-costly-row") {
        throughWindow(
            [](AppObjects &objects, const WindowDriver &ui) { showCostlyRow(objects, ui, false); });
    } else if (scenario == "page-into-paragraph") {
        throughWindow(pageIntoParagraph);
    } else if (scenario == "report-top-line") {
        throughWindow(reportTopLine);
    } else if (scenario == "open-long-book") {
        throughWindow(openLongBook);
    } else if (scenario == "close-while-opening") {
        throughWindow(closeWhileOpening);
    } else if (scenario == "close-on-held-read") {
        throughWindow(closeOnHeldRead);
    } else if (scenario == "report-window") {
        // Once the window's geometry has been saved as it stands.
        QTimer::singleShot(0, &model, [&engine, &objects] {
            const WindowDriver ui(engine);
            const UiState &state = objects.uiState();
            if (!ui.waitFor("the geometry saved", [&] {
                    return QRect(state.windowX(), state.windowY(), state.windowWidth(),
                               state.windowHeight())
                        == ui.window()->geometry();
                }))
                return QCoreApplication::quit();
            const QRect frame = ui.window()->geometry();
            const QRect screen = ui.window()->screen()->geometry();
            qInfo("Window %dx%d at %d,%d on a screen of %dx%d at %d,%d", frame.width(),
                frame.height(), frame.x(), frame.y(), screen.width(), screen.height(), screen.x(),
                screen.y());
            ui.close();
        });
    } else if (scenario == "quit") {
        qInfo("At start: %d history rows, font size %d", objects.history().count(),
            objects.readingPreferences().fontSize());
        // Once the window's start-up step has run: it shows the window.
        QTimer::singleShot(0, &model, [&engine, &model] {
            const WindowDriver ui(engine);
            if (!ui.window()) // a broken main document quits by itself
                return QTimer::singleShot(100, &model, &QCoreApplication::quit);
            ui.waitFor("the start-up step", [&ui] { return ui.window()->opacity() == 1.0; });
            qInfo("Window at %d,%d", ui.window()->x(), ui.window()->y());
            QCoreApplication::quit();
        });
    } else if (scenario == "read") {
        whenRestored(objects, [](int, double) { QCoreApplication::quit(); });
    } else if (scenario == "read-and-move") {
        whenRestored(objects, [&model](int, double) {
            model.setScrollPosition(2, 7.5, 0.5);
            QCoreApplication::quit();
        });
    } else if (scenario == "kill") {
        whenRestored(objects, [&objects](int, double) {
            // Killed once the font size has been written.
            killAfterNextWrite(
                objects, [&objects] { objects.readingPreferences().setFontSize(20); });
        });
    } else if (scenario == "relayout") {
        whenRestored(objects, [&model](int, double) {
            // A new width lays the whole book out again on the pool, shortly
            // after the last change. Wide lines of long paragraphs make it slow.
            model.updateLayoutMetrics(2000, 16, 1.0);
            // The quit comes once the timer that starts the relayout has
            // fired and the pool is at work, however late a busy machine
            // fires it.
            const QTimer *relayout = model.findChild<QTimer *>();
            auto *poll = new QTimer(&model);
            QObject::connect(poll, &QTimer::timeout, &model, [poll, relayout] {
                if (relayout->isActive() || QThreadPool::globalInstance()->activeThreadCount() == 0)
                    return;
                poll->stop();
                qInfo("Quitting during the relayout: yes");
                s_quitClock.start();
                QCoreApplication::quit();
            });
            poll->start(5);
        });
    } else if (scenario == "quit-while-loading") {
        // As the load begins: a moment later, a busy machine may have
        // finished it.
        Book &book = objects.book();
        QObject::connect(&book, &Book::loadingChanged, &book, [&book] {
            if (book.loading()) {
                qInfo("Quitting while loading: yes");
                QCoreApplication::quit();
            }
        });
    } else if (!driveSettingsScenario(scenario, objects, engine)) {
        qCritical("No scenario %s", scenario.constData());
        QTimer::singleShot(0, &model, [] { QCoreApplication::exit(2); });
    }
}

} // namespace

namespace ApplicationDriver {

int runScenario(const QByteArray &scenario, int argc, char **argv)
{
    LaunchHooks hooks;
    const QString document = qEnvironmentVariable(kDocumentVariable);
    if (!document.isEmpty())
        hooks.mainDocument = QUrl::fromLocalFile(document);
    hooks.started = [scenario](AppObjects &objects, QQmlApplicationEngine &engine) {
        drive(scenario, objects, engine);
    };
    // Also when the program ends without returning, leaving jobs behind.
    hooks.ended = [scenario](int) {
        if (s_quitClock.isValid())
            qInfo("Shut down in %lld ms", s_quitClock.elapsed());
        QFile status(QStringLiteral("/proc/self/status"));
        const bool logsPeak = scenario == "read-huge-paragraph" || scenario == "page-and-resize"
            || scenario == "open-long-book" || scenario == "read-one-paragraph";
        if (logsPeak && status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("VmHWM:"))
                    qInfo("Peak memory %s", line.mid(6).simplified().constData());
            }
        }
    };
    return qMain(argc, argv, hooks);
}

} // namespace ApplicationDriver
