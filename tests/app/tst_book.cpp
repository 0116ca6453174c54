/*
 * Tests Book, which opens a book file, a folder or a local URL through a format registry and
 * publishes the reader, metadata, loading state and error message that come back from a pool job.
 * Each test builds a Book over a FakeDialog and a registry, either fakeRegistry() for the scripted
 * FakeReader files or the standard specs for real formats. It drives the Book with openFromPath,
 * openFromUrl, close, clearError, stopLoads or browseAndOpen, then calls deliverPoolResults so the
 * queued results reach the Book before anything is checked. FakeReader keeps static counters
 * (live, started, stopped, finished, startOrder) and a gate that every test shares, so init resets
 * them and cleanup requires that no reader is left alive.
 */
#include "AppState.h"
#include "Book.h"
#include "FakeReader.h"
#include "Heap.h"
#include "HistoryModel.h"
#include "IFileDialogService.h"
#include "NativeFileDialogService.h"
#include "PoolTestSupport.h"
#include "SettingsTestFile.h"
#include "TestSupport.h"

#include <QDir>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>
#include <thread>

namespace {

// The message Book shows when no reader matches the path; the unknown-extension, empty-URL and
// remote-URL rows all expect it.
const QString kNoReader = QStringLiteral("No format reader available for this file type");

// Stands in for the platform dialog: records what it offered and "chooses"
// a preset path (an empty one is a cancel).
class FakeDialog : public IFileDialogService
{
public:
    // fileSelected is emitted synchronously before open returns, so whatever Book does with the
    // choice has already happened when browseAndOpen returns.
    void open(const QList<QString> &extensions) override
    {
        offered = extensions;
        if (!choice.isEmpty())
            emit fileSelected(choice);
    }

    // The extensions of the last open call, in the order Book passed them.
    QList<QString> offered;
    // Kept across test functions because m_dialog is a member, so a test that sets it clears it
    // again afterwards.
    QString choice;
};

// Book's signals in the order they came, each with the state it announced.
struct SignalLog
{
    // Each entry reads the book's state at the moment of emission, so "book-" means hasBook() was
    // already false when bookChanged fired, whatever the signal's name suggests.
    explicit SignalLog(Book &book)
    {
        QObject::connect(&book, &Book::willOpenNewBook, &book, [this] { events << "willOpen"; });
        QObject::connect(&book, &Book::willCloseBook, &book, [this] { events << "willClose"; });
        QObject::connect(&book, &Book::bookChanged, &book,
            [this, &book] { events << (book.hasBook() ? "book+" : "book-"); });
        QObject::connect(&book, &Book::loadingChanged, &book,
            [this, &book] { events << (book.loading() ? "loading+" : "loading-"); });
        QObject::connect(&book, &Book::errorMessageChanged, &book,
            [this, &book] { events << (book.errorMessage().isEmpty() ? "error-" : "error+"); });
    }

    QStringList events;
};

// Sorts only the part from `from` on. For a 12-entry list with from = 7, it returns the last five
// entries sorted, so their order as offered does not matter.
QStringList sortedTail(const QList<QString> &list, qsizetype from)
{
    QStringList tail = list.mid(from);
    tail.sort();
    return tail;
}

} // namespace

class tst_Book : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void signalOrder_data();
    void signalOrder();
    void failureMessages_data();
    void failureMessages();
    void openTarget_data();
    void openTarget();
    void openEndAndCloseGivePagesBack();
    void destructionWaitsForRunningJob();
    void destructionDropsQueuedJob();
    void unwantedLoadStops_data();
    void unwantedLoadStops();
    void browseOffersBookAndImageExtensions();
    void browseOpensTheChoice();
    void dialogFilter_data();
    void dialogFilter();
    void openRunsAheadOfHistoryMetadata();
    void realBooks_data();
    void realBooks();
    void brokenBooksExplainThemselves_data();
    void brokenBooksExplainThemselves();

private:
    // Resolves a name inside the per-run temporary folder; a name with slashes becomes a subpath
    // such as "album/photo.JPG".
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    // The registry most tests use; tests that open real formats or check the offered extensions
    // build FormatRegistry::standardSpecs() instead.
    FormatRegistry m_registry = fakeRegistry();
    FakeDialog m_dialog;
};

void tst_Book::init()
{
    // Guards every row: if the temporary folder could not be created, path() would point nowhere.
    QVERIFY(m_dir.isValid());
    // Zeroes FakeReader's shared counters, so started(), live() and startOrder() count only this
    // row's readers.
    FakeReader::reset();
}

void tst_Book::cleanup()
{
    // Delivers whatever a row left queued, so stale results drop their readers before live() must
    // be zero.
    deliverPoolResults();
    QCOMPARE(FakeReader::live(), 0);
}

void tst_Book::signalOrder_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("openBook"); // file name of the book left open, "" for none
    QTest::addColumn<bool>("errorShown");
    QTest::addColumn<int>("readersAlive");

    // A row's script is space-separated: "open:NAME" opens that file, "wait" delivers pool
    // results, and "close" and "clearError" call the methods of the same name; events are split
    // the same way.
    const auto steps = [](const char *text) { return QString::fromLatin1(text).split(u' '); };
    const auto events = steps;

    QTest::addRow("open") << steps("open:a.fake wait") << events("loading+ loading- book+")
                          << "a.fake" << false << 1;
    QTest::addRow("failed open") << steps("open:fail.fake wait")
                                 << events("loading+ loading- error+") << "" << true << 0;
    QTest::addRow("unknown extension")
        << steps("open:notes.xyz wait") << events("loading+ loading- error+") << "" << true << 0;
    // willOpen comes before the new load starts, and the old book goes (book-) as soon as that
    // load starts, not when it ends.
    QTest::addRow("second book")
        << steps("open:a.fake wait open:b.fake wait")
        << events("loading+ loading- book+ willOpen loading+ book- loading- book+") << "b.fake"
        << false << 1;
    QTest::addRow("failed open drops the open book")
        << steps("open:a.fake wait open:fail.fake wait")
        << events("loading+ loading- book+ willOpen loading+ book- loading- error+") << "" << true
        << 0;
    QTest::addRow("open clears the error")
        << steps("open:fail.fake wait open:a.fake wait")
        << events("loading+ loading- error+ loading+ error- loading- book+") << "a.fake" << false
        << 1;
    // Loading stays true across the second open, so only one loading+ appears; the result for
    // a.fake arrives stale and its reader is freed, which leaves one reader alive.
    QTest::addRow("two quick opens") << steps("open:a.fake open:b.fake wait")
                                     << events("loading+ loading- book+") << "b.fake" << false << 1;
    // A failed result that belongs to a replaced open shows no error.
    QTest::addRow("stale failure") << steps("open:fail.fake open:a.fake wait")
                                   << events("loading+ loading- book+") << "a.fake" << false << 1;
    QTest::addRow("stale success") << steps("open:a.fake open:fail.fake wait")
                                   << events("loading+ loading- error+") << "" << true << 0;
    QTest::addRow("close") << steps("open:a.fake wait close")
                           << events("loading+ loading- book+ willClose book-") << "" << false << 0;
    // Nothing was open, so there is no willClose; the load just ends without a book or an error.
    QTest::addRow("close while loading")
        << steps("open:a.fake close wait") << events("loading+ loading-") << "" << false << 0;
    QTest::addRow("close while loading the next book")
        << steps("open:a.fake wait open:b.fake close wait")
        << events("loading+ loading- book+ willOpen loading+ book- loading-") << "" << false << 0;
    // Closing with no book emits nothing.
    QTest::addRow("close with nothing open") << steps("close") << QStringList() << "" << false << 0;
    // Close leaves an existing error in place.
    QTest::addRow("close keeps the error") << steps("open:fail.fake wait close")
                                           << events("loading+ loading- error+") << "" << true << 0;
    // The second clearError emits nothing because the message is already empty.
    QTest::addRow("clearError") << steps("open:fail.fake wait clearError clearError")
                                << events("loading+ loading- error+ error-") << "" << false << 0;
    QTest::addRow("clearError without error")
        << steps("open:a.fake wait clearError") << events("loading+ loading- book+") << "a.fake"
        << false << 1;
}

void tst_Book::signalOrder()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, events);
    QFETCH(QString, openBook);
    QFETCH(bool, errorShown);
    QFETCH(int, readersAlive);

    Book book(m_dialog, m_registry);
    SignalLog log(book);
    for (const QString &step : steps) {
        // An unknown step fails the row and names the step.
        if (step.startsWith(QLatin1String("open:")))
            book.openFromPath(path(step.mid(5)));
        else if (step == QLatin1String("wait"))
            deliverPoolResults();
        else if (step == QLatin1String("close"))
            book.close();
        else if (step == QLatin1String("clearError"))
            book.clearError();
        else
            QFAIL(qPrintable(step));
    }

    QCOMPARE(log.events, events);
    QCOMPARE(book.loading(), false);
    // The fetched file name is checked against every piece of published state, including the
    // FakeReader metadata for that name.
    QCOMPARE(book.hasBook(), !openBook.isEmpty());
    QCOMPARE(book.filePath(), openBook.isEmpty() ? QString() : path(openBook));
    QCOMPARE(book.title(), openBook.isEmpty() ? QString() : FakeReader::titleFor(openBook));
    QCOMPARE(book.author(), openBook.isEmpty() ? QString() : FakeReader::authorFor(openBook));
    QCOMPARE(book.coverImageUrl(), openBook.isEmpty() ? QString() : FakeReader::coverFor(openBook));
    QCOMPARE(book.reader() != nullptr, !openBook.isEmpty());
    QCOMPARE(!book.errorMessage().isEmpty(), errorShown);
    // Stale results and replaced books free their readers.
    QCOMPARE(FakeReader::live(), readersAlive);
}

void tst_Book::failureMessages_data()
{
    QTest::addColumn<QString>("input"); // a file name in the test folder, or a URL
    QTest::addColumn<QString>("target"); // what the warning names, "" for the input's path
    QTest::addColumn<QString>("message");

    QTest::addRow("unknown extension") << "notes.xyz"
                                       << "" << kNoReader;
    QTest::addRow("reader's own error") << "fail.fake"
                                        << ""
                                        << "Damaged book";
    QTest::addRow("reader without error") << "silent.fake"
                                          << ""
                                          << "Cannot open this book: silent.fake";
    QTest::addRow("folder without error") << "silent pages/"
                                          << ""
                                          << "Cannot open this book: silent pages";
    QTest::addRow("reader throws") << "throw.fake"
                                   << ""
                                   << "Cannot open this book: throw.fake";
    // Rows starting with "url:" go through openFromUrl; an empty URL and a remote one give no
    // local path, so the warning names "" and no reader matches.
    QTest::addRow("empty path") << "url:"
                                << "\"\"" << kNoReader;
    QTest::addRow("remote URL") << "url:https://example.org/a.fake"
                                << "\"\"" << kNoReader;
}

void tst_Book::failureMessages()
{
    QFETCH(QString, input);
    QFETCH(QString, target);
    QFETCH(QString, message);

    Book book(m_dialog, m_registry);
    QSignalSpy errors(&book, &Book::errorMessageChanged);
    if (input.startsWith(QLatin1String("url:"))) {
        book.openFromUrl(QUrl(input.mid(4)));
    } else {
        // A trailing slash makes the input a folder, created here, so the folder row opens a
        // directory rather than a missing file.
        if (input.endsWith(u'/'))
            QVERIFY(QDir(m_dir.path()).mkpath(input));
        // For file inputs the target column is replaced by the quoted full path, as the warning
        // prints it; URL rows keep the column's value.
        target = QStringLiteral("\"%1\"").arg(path(input));
        book.openFromPath(path(input));
    }
    // The warning is expected only after the open call and before delivery, because it is printed
    // when the result is delivered; escape() makes the em dash and quotes match literally.
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(QRegularExpression::escape(
            QStringLiteral("Book load failed: %1 — \"%2\"").arg(target, message))));
    deliverPoolResults();

    QCOMPARE(book.errorMessage(), message);
    // Exactly one change: the error is set once and is not set and cleared again.
    QCOMPARE(errors.count(), 1);
    QVERIFY(!book.hasBook());
    QVERIFY(!book.loading());
}

void tst_Book::openTarget_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("asUrl");
    QTest::addColumn<QString>("opened"); // the path the reader was opened with

    // The extension match ignores case ("JPG"); an image opens its containing folder, while a
    // folder whose name ends in ".png" opens as itself.
    QTest::addRow("image file opens its folder") << "album/photo.JPG" << false << "album";
    QTest::addRow("webp page opens its folder") << "album/page.webp" << false << "album";
    QTest::addRow("folder named like an image") << "pictures.png/" << false << "pictures.png";
    QTest::addRow("book file") << "album/book.fake" << false << "album/book.fake";
    QTest::addRow("local URL") << "album/book.fake" << true << "album/book.fake";
    QTest::addRow("image by URL") << "album/photo.JPG" << true << "album";
}

void tst_Book::openTarget()
{
    QFETCH(QString, input);
    QFETCH(bool, asUrl);
    QFETCH(QString, opened);

    QDir dir(m_dir.path());
    // The trailing slash is chopped after the folder is made, so the path passed to Book has none.
    if (input.endsWith(u'/')) {
        QVERIFY(dir.mkpath(input));
        input.chop(1);
    } else {
        // Any other input gets its parent folder and an empty file; only the path decides what is
        // opened.
        QVERIFY(dir.mkpath(QFileInfo(input).path()));
        QFile file(path(input));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    Book book(m_dialog, m_registry);
    if (asUrl)
        book.openFromUrl(QUrl::fromLocalFile(path(input)));
    else
        book.openFromPath(path(input));
    deliverPoolResults();

    QVERIFY(book.hasBook());
    QCOMPARE(book.filePath(), path(opened));
}

// The heap keeps freed pages while a book is opened and measured. The end
// of an open gives back what it let go, since the measurement asks for other
// pages (and after a failure nothing follows); a close gives the book's back.
void tst_Book::openEndAndCloseGivePagesBack()
{
    Book book(m_dialog, m_registry);
    const std::uint64_t start = Heap::releaseCount();
    book.openFromPath(path("a.fake"));
    deliverPoolResults();
    QVERIFY(book.hasBook());
    // Counts from the value at the start, since other rows may already have released: one release
    // at the end of a successful open.
    QCOMPARE(Heap::releaseCount(), start + 1);

    book.close();
    deliverPoolResults();
    // A close adds one more, making start + 2.
    QCOMPARE(Heap::releaseCount(), start + 2);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Book load failed: ")));
    book.openFromPath(path("fail.fake"));
    deliverPoolResults();
    QVERIFY(!book.errorMessage().isEmpty());
    // A failed open also releases once at its end, making start + 3.
    QCOMPARE(Heap::releaseCount(), start + 3);
}

void tst_Book::destructionWaitsForRunningJob()
{
    auto book = std::make_unique<Book>(m_dialog, m_registry);
    // A gated reader blocks inside the pool job until the gate is released, so the job is
    // certainly running when the Book is destroyed.
    book->openFromPath(path("gated.fake"));
    QTRY_COMPARE_WITH_TIMEOUT(FakeReader::started(), 1, TestSupport::kPatienceMs);

    // The helper thread releases the gate a little later, so book.reset() can return only by
    // waiting for the job.
    std::thread opener = FakeReader::releaseGateSoon();
    book.reset();
    // The destructor returned only after the job had ended; its result died
    // with the Book and took the reader along.
    QCOMPARE(FakeReader::finished(), 1);
    opener.join();
    // The joined thread no longer touches the reader, so live() must already be zero.
    QCOMPARE(FakeReader::live(), 0);
}

void tst_Book::destructionDropsQueuedJob()
{
    // With a single pool thread, the gated first open holds the only worker.
    PoolThreads oneThread(1);
    Book first(m_dialog, m_registry);
    first.openFromPath(path("gated.fake"));
    QTRY_COMPARE_WITH_TIMEOUT(FakeReader::started(), 1, TestSupport::kPatienceMs);

    // The only pool thread is busy: this job waits in the queue and must
    // neither block the destructor nor run afterwards.
    auto second = std::make_unique<Book>(m_dialog, m_registry);
    second->openFromPath(path("queued.fake"));
    second.reset();

    // Lets the first Book's job end so that the pool can pick up anything still queued.
    FakeReader::gate().release();
    deliverPoolResults();
    QVERIFY(first.hasBook());
    // A startOrder of 0 means the queued reader never started, even after the worker became free.
    QCOMPARE(FakeReader::startOrder(QStringLiteral("queued.fake")), 0);
}

void tst_Book::unwantedLoadStops_data()
{
    QTest::addColumn<QString>("action"); // what makes the running load unwanted
    QTest::addColumn<QString>("openBook"); // file name of the book left open, "" for none

    QTest::addRow("another open") << "open"
                                  << "a.fake";
    QTest::addRow("close") << "close"
                           << "";
    // stopLoads is the call made when the program quits.
    QTest::addRow("quitting") << "stopLoads"
                              << "";
    QTest::addRow("the Book's end") << "destroy"
                                    << "";
}

// A load nobody waits for any more stops its reader, which would otherwise
// run on (this one until its flag is set), and shows no error for it.
void tst_Book::unwantedLoadStops()
{
    QFETCH(QString, action);
    QFETCH(QString, openBook);
    // A stop that never comes leaves the reader to the gate.
    const auto unblock = qScopeGuard([] { FakeReader::gate().release(); });

    // Made on the heap so the "destroy" row can end the Book while its load is running.
    auto book = std::make_unique<Book>(m_dialog, m_registry);
    QSignalSpy errors(book.get(), &Book::errorMessageChanged);
    book->openFromPath(path("stoppable.fake"));
    QTRY_COMPARE_WITH_TIMEOUT(FakeReader::started(), 1, TestSupport::kPatienceMs);

    // A stopped load must not count as a failure: any "Book load failed" warning fails the row,
    // and only the info line for a stopped load is expected.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("^Book load failed")));
    QTest::ignoreMessage(
        QtInfoMsg, QRegularExpression(QStringLiteral("^Book load stopped: .*stoppable\\.fake")));
    if (action == QLatin1String("open"))
        book->openFromPath(path(openBook));
    else if (action == QLatin1String("close"))
        book->close();
    else if (action == QLatin1String("stopLoads"))
        book->stopLoads();
    else
        book.reset();
    // Waits until the reader has seen the stop request; without a stop it would sit at the gate
    // until the scope guard releases it.
    QTRY_COMPARE_WITH_TIMEOUT(FakeReader::stopped(), 1, TestSupport::kPatienceMs);
    deliverPoolResults();

    QCOMPARE(errors.count(), 0);
    // The Book is gone in the "destroy" row, so only the other rows can check its state.
    if (book) {
        QCOMPARE(book->errorMessage(), QString());
        QCOMPARE(book->filePath(), openBook.isEmpty() ? QString() : path(openBook));
    }
}

void tst_Book::browseOffersBookAndImageExtensions()
{
    FormatRegistry registry(FormatRegistry::standardSpecs());
    Book book(m_dialog, registry);
    SignalLog log(book);
    // An empty choice makes FakeDialog emit nothing, which is the cancel path.
    m_dialog.choice.clear(); // cancelled
    book.browseAndOpen();

    // Book extensions come first, in registry order; the image extensions follow in an order the
    // test does not rely on, hence sortedTail.
    const QStringList books {"cbz", "cbr", "epub", "fb2", "fbz", "fb2.zip", "txt"};
    QCOMPARE(m_dialog.offered.mid(0, books.size()), books);
    QCOMPARE(sortedTail(m_dialog.offered, books.size()),
        QStringList({"gif", "jpeg", "jpg", "png", "webp"}));
    // A cancelled browse emits no signal and starts no load.
    QCOMPARE(log.events, QStringList());
    QVERIFY(!book.loading());
}

void tst_Book::browseOpensTheChoice()
{
    Book book(m_dialog, m_registry);
    m_dialog.choice = path("chosen.fake");
    book.browseAndOpen();
    // Cleared at once, since m_dialog outlives this test and the signal has already been handled.
    m_dialog.choice.clear();
    QVERIFY(book.loading()); // started before the dialog call returned

    deliverPoolResults();
    QCOMPARE(book.filePath(), path("chosen.fake"));
}

void tst_Book::dialogFilter_data()
{
    QTest::addColumn<QStringList>("extensions");
    QTest::addColumn<QString>("filter");

    // Each extension becomes "*.ext", joined by spaces inside "Book files (...)", followed by
    // ";;All files (*)"; an empty list leaves empty parentheses.
    QTest::addRow("books and images")
        << QStringList {"cbz", "cbr", "epub", "fb2", "fbz", "fb2.zip", "txt", "jpg", "png"}
        << "Book files (*.cbz *.cbr *.epub *.fb2 *.fbz *.fb2.zip *.txt *.jpg *.png);;"
           "All files (*)";
    QTest::addRow("none") << QStringList() << "Book files ();;All files (*)";
}

void tst_Book::dialogFilter()
{
    QFETCH(QStringList, extensions);
    QFETCH(QString, filter);
    QCOMPARE(NativeFileDialogService::filterFor(extensions), filter);
}

// A long history loads while the user opens a book: the open job goes
// ahead of every queued metadata job instead of waiting behind them.
void tst_Book::openRunsAheadOfHistoryMetadata()
{
    constexpr int kEntries = 1000;
    constexpr int kThreads = 2;
    // Two workers and 1000 gated metadata jobs: two jobs block at the gate and 998 wait in the
    // queue.
    PoolThreads threads(kThreads);

    SettingsTestFile file;
    const std::unique_ptr<QSettings> settings = file.open();
    AppState state(*settings);
    QList<QVariantMap> items;
    for (int i = 0; i < kEntries; ++i) {
        // Every history entry names a gated file, so each metadata read holds its worker until the
        // gate is released.
        items.append({{"filePath", path(QStringLiteral("gated-%1.fake").arg(i))}, {"progress", 0.5},
            {"lastOpened", "2024-05-01T10:00:00Z"}});
    }
    state.saveArray(QStringLiteral("history"), items);

    HistoryModel history(m_registry);
    Book book(m_dialog, m_registry);
    // Frees every remaining metadata job at the end, so none is left blocked when the pool is
    // waited on.
    const auto releaseAll = qScopeGuard([] { FakeReader::gate().release(kEntries); });
    history.load(state);
    // Every pool thread now holds a metadata job at the gate; the rest queue.
    QTRY_COMPARE_WITH_TIMEOUT(FakeReader::started(), kThreads, TestSupport::kPatienceMs);
    // Queued while both workers are held; only a job placed ahead of the waiting metadata can run
    // next.
    book.openFromPath(path("wanted.fake"));

    // Let the held jobs end: each thread then takes one more job from the
    // queue, and the open must be among those, since any later metadata job
    // stops at the gate again.
    FakeReader::gate().release(kThreads);
    QTRY_VERIFY_WITH_TIMEOUT(book.hasBook(), TestSupport::kPatienceMs);
    // The two held jobs took orders 1 and 2, and each freed worker takes one more job. If the open
    // had queued behind metadata, its order would exceed 2 * kThreads = 4.
    QVERIFY(FakeReader::startOrder(QStringLiteral("wanted.fake")) <= 2 * kThreads);
}

void tst_Book::realBooks_data()
{
    QTest::addColumn<QString>("book");
    QTest::addColumn<QString>("opened"); // "" when the book path itself
    // 1 means a text book, checked through its chunks; 0 means a page book, checked through its
    // pages.
    QTest::addColumn<int>("mode");

    QTest::addRow("plain text") << "txt/candide-utf-8.txt"
                                << "" << 1;
    QTest::addRow("epub") << "epub/trees.epub"
                          << "" << 1;
    QTest::addRow("fictionbook") << "fb2/MiniHelp.en.fb2"
                                 << "" << 1;
    QTest::addRow("zipped fictionbook") << "fb2/MiniHelp.ru.fbz"
                                        << "" << 1;
    QTest::addRow("comic archive") << "comics/bobby-make-believe-1915.cbz"
                                   << "" << 0;
    QTest::addRow("image opens its folder") << "comics/haruko-folder/03.jpg"
                                            << "comics/haruko-folder" << 0;
}

void tst_Book::realBooks()
{
    VELORAN_REQUIRE_CORPUS();
    QFETCH(QString, book);
    QFETCH(QString, opened);
    QFETCH(int, mode);

    FormatRegistry registry(FormatRegistry::standardSpecs());
    Book open(m_dialog, registry);
    open.openFromPath(TestSupport::corpusPath(book));
    deliverPoolResults();

    // On failure, the Book's own error message becomes the failure text.
    QVERIFY2(open.hasBook(), qPrintable(open.errorMessage()));
    QCOMPARE(open.filePath(), TestSupport::corpusPath(opened.isEmpty() ? book : opened));
    QCOMPARE(open.reader()->mode(), mode);
    QVERIFY(!open.reader()->contentHash().isEmpty());
    QVERIFY(mode == 1 ? !open.reader()->chunks().isEmpty() : !open.reader()->pages().isEmpty());
}

void tst_Book::brokenBooksExplainThemselves_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes"); // written to the file; a name ending in "/" is a folder

    QTest::addRow("epub that is no zip") << "garbage.epub" << QByteArray("not a zip at all");
    QTest::addRow("empty comic archive") << "empty.cbz" << QByteArray();
    QTest::addRow("truncated rar") << "cut.cbr" << QByteArray("Rar!\x1a\x07\x01\x00", 8);
    QTest::addRow("truncated fictionbook")
        << "cut.fb2" << QByteArray("<?xml version=\"1.0\"?><FictionBook><body><section><p>a");
    QTest::addRow("binary text file") << "binary.txt" << QByteArray(4096, '\0');
    QTest::addRow("folder without images") << "no-pages/" << QByteArray();
    // Neither the file nor its folder is created, so the path does not exist at all.
    QTest::addRow("missing file") << "gone/away.epub" << QByteArray();
}

// Every real reader's failure reaches the user as a non-empty message.
void tst_Book::brokenBooksExplainThemselves()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);

    if (name.endsWith(u'/')) {
        QVERIFY(QDir(m_dir.path()).mkpath(name));
    } else if (!name.startsWith(QLatin1String("gone/"))) {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    FormatRegistry registry(FormatRegistry::standardSpecs());
    Book book(m_dialog, registry);
    book.openFromPath(path(name));
    // Expected after the open call, since the warning appears only when deliverPoolResults hands
    // over the failed result.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Book load failed: ")));
    deliverPoolResults();

    QVERIFY(!book.hasBook());
    QVERIFY(!book.loading());
    // trimmed() rejects a message made only of whitespace; the row name shows which broken input
    // failed.
    QVERIFY2(!book.errorMessage().trimmed().isEmpty(), qPrintable(name));
}

QTEST_MAIN(tst_Book)
#include "tst_book.moc"
