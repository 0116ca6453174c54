#include "AppCoordinator.h"
#include "AppObjects.h"
#include "AppState.h"
#include "Book.h"
#include "BookFixtures.h"
#include "BookPositionStore.h"
#include "FileStamp.h"
#include "FormatReader.h"
#include "HistoryModel.h"
#include "PoolTestSupport.h"
#include "ReadingModel.h"
#include "ReadingPreferences.h"
#include "SettingsTestFile.h"
#include "UiState.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

// The coordinator as the program wires it: through the builder, over a
// settings file of the test's own and small plain-text books.
class tst_AppCoordinator : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void switchBooks();
    void closeBook();
    void failedOpenWhileABookIsOpen();
    void quit_data();
    void quit();
    void longHistoryAtQuit();
    void historyReachesTheFileWhenABookComesOrGoes();
    void removedRowReachesTheFileAtOnce();
    void preferencesAndUiStateReachTheFileSoonAfterAChange();
    void fileNamesNoBookUntilQuit();
    void shutdownDropsUnstartedHistoryReads();
    void positionWrittenWithTheHistory();
    void unwritableSettingsToldOnce();
    void settingsNotBackedUpKeptAsTheyAre();
    void restoredPageCountsTheOffset();

private:
    void build();
    QString textBook(const QString &name);
    // Opens `path` and waits until the load has ended.
    void open(const QString &path);
    // Reports a reading position of the open book, as the text view does.
    void readTo(int chunk, double progress);
    // Overwrites the row's progress so that a later snapshot shows itself.
    void spoilHistoryProgress(const QString &path);
    double historyProgress(const QString &path) const;
    // The application's quit signal, as the event loop emits it at its end.
    static void emitAboutToQuit();

    // A value as the file holds it now, read as a new start would read it.
    QVariant stored(const QString &key) const;
    // The stored history: path -> progress, in file order.
    QList<std::pair<QString, double>> storedHistory() const;

    std::unique_ptr<SettingsTestFile> m_file;
    std::unique_ptr<AppObjects> m_objects;
};

void tst_AppCoordinator::init()
{
    m_file = std::make_unique<SettingsTestFile>();
}

void tst_AppCoordinator::cleanup()
{
    m_objects.reset();
    deliverPoolResults();
    m_file.reset();
}

void tst_AppCoordinator::build()
{
    m_objects = std::make_unique<AppObjects>(AppObjects::isolated(m_file->path()));
}

QString tst_AppCoordinator::textBook(const QString &name)
{
    const QString path = m_file->folder() + QLatin1Char('/') + name;
    if (!BookFixtures::writeTextBook(path, 40))
        qWarning() << "book not written:" << path;
    return path;
}

void tst_AppCoordinator::open(const QString &path)
{
    Book &book = m_objects->book();
    book.openFromPath(path);
    QTRY_VERIFY(!book.loading());
}

void tst_AppCoordinator::readTo(int chunk, double progress)
{
    QVERIFY(m_objects->readingModel().rowCount() > chunk);
    m_objects->readingModel().setScrollPosition(chunk, 5.0, progress);
}

void tst_AppCoordinator::spoilHistoryProgress(const QString &path)
{
    HistoryModel &history = m_objects->history();
    for (int row = 0; row < history.count(); ++row) {
        if (history.filePath(row) == path)
            QVERIFY(history.setData(history.index(row), 0.9, HistoryModel::ProgressRole));
    }
}

double tst_AppCoordinator::historyProgress(const QString &path) const
{
    const HistoryModel &history = m_objects->history();
    for (int row = 0; row < history.count(); ++row) {
        if (history.filePath(row) == path)
            return history.progress(row);
    }
    return -1;
}

void tst_AppCoordinator::emitAboutToQuit()
{
    QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
}

QVariant tst_AppCoordinator::stored(const QString &key) const
{
    return SettingsTestFile::snapshot(m_file->path(), m_file->folder())->value(key);
}

QList<std::pair<QString, double>> tst_AppCoordinator::storedHistory() const
{
    return SettingsTestFile::history(*SettingsTestFile::snapshot(m_file->path(), m_file->folder()));
}

void tst_AppCoordinator::switchBooks()
{
    build();
    const QString first = textBook(QStringLiteral("first.txt"));
    const QString second = textBook(QStringLiteral("second.txt"));
    open(first);
    readTo(3, 0.4);
    QCOMPARE(historyProgress(first), 0.4);
    spoilHistoryProgress(first);

    open(second);
    // The outgoing book's row took the model's progress before it went; the
    // new book is on top with no progress of its own yet.
    const HistoryModel &history = m_objects->history();
    QCOMPARE(history.count(), 2);
    QCOMPARE(history.filePath(0), second);
    QCOMPARE(history.progress(0), 0.0);
    QCOMPARE(history.filePath(1), first);
    QCOMPARE(history.progress(1), 0.4);
    QCOMPARE(m_objects->uiState().lastFilePath(), second);
    QVERIFY(m_objects->readingModel().isTextMode());
    QCOMPARE(m_objects->readingModel().rowCount(), m_objects->book().reader()->chunks().size());

    // Back to the first: on top again, with the progress it had.
    open(first);
    QCOMPARE(history.filePath(0), first);
    QCOMPARE(history.progress(0), 0.4);
}

void tst_AppCoordinator::closeBook()
{
    build();
    const QString path = textBook(QStringLiteral("book.txt"));
    open(path);
    readTo(2, 0.25);
    spoilHistoryProgress(path);

    m_objects->book().close();
    QCOMPARE(historyProgress(path), 0.25);
    QCOMPARE(m_objects->readingModel().rowCount(), 0);
    QVERIFY(!m_objects->readingModel().isTextMode());
    QCOMPARE(m_objects->uiState().lastFilePath(), QString());
}

void tst_AppCoordinator::failedOpenWhileABookIsOpen()
{
    build();
    const QString path = textBook(QStringLiteral("book.txt"));
    open(path);
    readTo(2, 0.3);
    spoilHistoryProgress(path);

    open(m_file->folder() + QStringLiteral("/unknown.xyz"));
    QVERIFY(!m_objects->book().errorMessage().isEmpty());
    QVERIFY(!m_objects->book().hasBook());
    QCOMPARE(historyProgress(path), 0.3);
    QCOMPARE(m_objects->history().count(), 1);
    QCOMPARE(m_objects->readingModel().rowCount(), 0);
    QCOMPARE(m_objects->uiState().lastFilePath(), QString());
}

void tst_AppCoordinator::quit_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("no book") << QStringLiteral("none");
    QTest::newRow("a book open") << QStringLiteral("open");
    // The book being loaded is not open yet: the next start opens nothing.
    QTest::newRow("a load running") << QStringLiteral("loading");
}

void tst_AppCoordinator::quit()
{
    QFETCH(QString, state);
    build();
    const QString path = textBook(QStringLiteral("book.txt"));
    PoolThreads oneThread(1);
    std::optional<PoolBlocker> blocker;
    if (state == QLatin1String("open")) {
        open(path);
        readTo(3, 0.6);
        spoilHistoryProgress(path);
    } else if (state == QLatin1String("loading")) {
        // The only pool thread is busy, so the load waits in the queue.
        blocker.emplace();
        m_objects->book().openFromPath(path);
        QVERIFY(m_objects->book().loading());
    }
    m_objects->readingPreferences().setFontSize(30);

    QTest::ignoreMessage(
        QtInfoMsg, QRegularExpression(QStringLiteral("^Settings saved to: \".*/Veloran\\.ini\"$")));
    emitAboutToQuit();
    blocker.reset();

    const bool open = state == QLatin1String("open");
    QCOMPARE(stored(QStringLiteral("ui/lastFilePath")).toString(), open ? path : QString());
    QCOMPARE(stored(QStringLiteral("reading/fontSize")).toInt(), 30);
    using Rows = QList<std::pair<QString, double>>;
    // The open book's row is saved with the progress it had at quit.
    QCOMPARE(storedHistory(), (open ? Rows {{path, 0.6}} : Rows {}));
}

// A long history: a quit that changed nothing leaves the file as it is
// (same bytes, same file); a quit after a change saves it with every row.
void tst_AppCoordinator::longHistoryAtQuit()
{
    constexpr int kRows = 30000;
    m_file->write(SettingsTestFile::longHistory(kRows));
    const QRegularExpression saved(QStringLiteral("^Settings saved to: "));
    // The first start writes what the file lacks: the preferences and the
    // interface state.
    build();
    QTest::ignoreMessage(QtInfoMsg, saved);
    emitAboutToQuit();
    m_objects.reset();

    build();
    QCOMPARE(m_objects->history().count(), kRows);
    const QByteArray before = m_file->text();
    const FileStamp stamp = FileStamp::of(m_file->path());
    QTest::ignoreMessage(QtInfoMsg, saved);
    emitAboutToQuit();
    QCOMPARE(m_file->text(), before);
    QVERIFY(FileStamp::of(m_file->path()) == stamp);
    m_objects.reset();

    build();
    const QString reopened = SettingsTestFile::bookPath(kRows / 2);
    m_objects->history().addOrUpdateBook(reopened, 0.75);
    QTest::ignoreMessage(QtInfoMsg, saved);
    emitAboutToQuit();
    m_objects.reset();
    auto settings = SettingsTestFile::snapshot(m_file->path(), m_file->folder());
    QCOMPARE(settings->value(QStringLiteral("history/size")).toInt(), kRows);
    QStringList expected {reopened};
    for (int n = 1; n <= kRows; ++n) {
        if (n != kRows / 2)
            expected.append(SettingsTestFile::bookPath(n));
    }
    QStringList paths;
    for (int i = 1; i <= kRows; ++i)
        paths.append(settings->value(QStringLiteral("history/%1/filePath").arg(i)).toString());
    QVERIFY(paths == expected);
    QCOMPARE(settings->value(QStringLiteral("history/1/progress")).toDouble(), 0.75);
}

void tst_AppCoordinator::historyReachesTheFileWhenABookComesOrGoes()
{
    build();
    const QString path = textBook(QStringLiteral("book.txt"));
    using Rows = QList<std::pair<QString, double>>;
    open(path);
    QTRY_COMPARE(storedHistory(), (Rows {{path, 0.0}}));
    readTo(4, 0.5);
    m_objects->book().close();
    QTRY_COMPARE(storedHistory(), (Rows {{path, 0.5}}));
}

// A removal reaches the file without waiting for the write delay and
// without the removing call waiting for the write, and so does a clear, each
// with whatever was saved before it.
void tst_AppCoordinator::removedRowReachesTheFileAtOnce()
{
    build();
    const QString first = textBook(QStringLiteral("first.txt"));
    const QString second = textBook(QStringLiteral("second.txt"));
    using Rows = QList<std::pair<QString, double>>;
    open(first);
    open(second);
    QTRY_COMPARE_WITH_TIMEOUT(storedHistory().size(), 2, 10000);
    m_objects->readingPreferences().setFontSize(30);
    m_objects->history().removeBook(first);
    QTRY_COMPARE(storedHistory(), (Rows {{second, 0.0}}));
    QVERIFY(!SettingsTestFile::readFile(m_file->path()).contains(first.toUtf8()));
    QCOMPARE(stored(QStringLiteral("reading/fontSize")).toInt(), 30);
    m_objects->readingPreferences().setFontSize(31);
    m_objects->history().clear();
    QTRY_COMPARE(storedHistory(), Rows());
    QCOMPARE(stored(QStringLiteral("reading/fontSize")).toInt(), 31);
}

void tst_AppCoordinator::preferencesAndUiStateReachTheFileSoonAfterAChange()
{
    build();
    m_objects->readingPreferences().setFontSize(20);
    m_objects->uiState().setThemeName(QStringLiteral("light"));
    m_objects->uiState().setWindowWidth(900);
    // Not at once: a burst of changes is written once.
    QVERIFY(!stored(QStringLiteral("reading/fontSize")).isValid());
    QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("reading/fontSize")).toInt(), 20, 5000);
    QCOMPARE(stored(QStringLiteral("ui/themeName")).toString(), QStringLiteral("light"));
    QCOMPARE(stored(QStringLiteral("window/width")).toInt(), 900);
}

void tst_AppCoordinator::fileNamesNoBookUntilQuit()
{
    const QString previous = textBook(QStringLiteral("previous.txt"));
    const QString next = textBook(QStringLiteral("next.txt"));
    m_file->write("[General]\nversion=4\n\n[ui]\nlastFilePath=" + previous.toUtf8() + "\n");
    build();
    QCOMPARE(m_objects->uiState().lastFilePath(), previous);

    // Written before the book is read: if this book brings the program
    // down, the next start does not open it again.
    m_objects->book().openFromPath(next);
    QTRY_VERIFY(m_objects->book().hasBook());
    QCOMPARE(stored(QStringLiteral("ui/lastFilePath")).toString(), QString());
    QCOMPARE(m_objects->uiState().lastFilePath(), next);

    m_objects->uiState().setSidebarOpen(true);
    QTRY_COMPARE_WITH_TIMEOUT(stored(QStringLiteral("ui/sidebarOpen")).toBool(), true, 5000);
    QCOMPARE(stored(QStringLiteral("ui/lastFilePath")).toString(), QString());

    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^Settings saved to: ")));
    emitAboutToQuit();
    QCOMPARE(stored(QStringLiteral("ui/lastFilePath")).toString(), next);
}

// Quitting waits for no history read whose titles nobody will see, nor for
// a book nobody will read: the reads and the load still queued at shutdown
// never run.
void tst_AppCoordinator::shutdownDropsUnstartedHistoryReads()
{
    QList<QVariantMap> items;
    for (int i = 0; i < 20; ++i) {
        const QString path = textBook(QStringLiteral("history-%1.txt").arg(i));
        items.append(BookFixtures::historyItem(path, 0.0, QDateTime::currentDateTimeUtc()));
    }
    {
        const std::unique_ptr<QSettings> settings = m_file->open();
        AppState(*settings).saveArray(QStringLiteral("history"), items);
    }
    const QString loading = textBook(QStringLiteral("loading.txt"));
    PoolThreads oneThread(1);
    std::optional<PoolBlocker> blocker;
    blocker.emplace();
    build();
    m_objects->book().openFromPath(loading);

    m_objects->beginShutdown();
    blocker.reset();
    AppObjects::waitForPoolJobs();
    QCoreApplication::sendPostedEvents();

    QVERIFY(!m_objects->book().hasBook());
    const HistoryModel &history = m_objects->history();
    QCOMPARE(history.count(), 20);
    for (int row = 0; row < history.count(); ++row)
        QVERIFY(history.index(row).data(HistoryModel::TitleRole).toString().isEmpty());
}

// A kill right after a position reached the file leaves the history row with
// that progress too: both go in the same write.
void tst_AppCoordinator::positionWrittenWithTheHistory()
{
    build();
    const QString path = textBook(QStringLiteral("book.txt"));
    open(path);
    QVERIFY(m_objects->appState().flush());
    QSignalSpy writes(&m_objects->appState(), &AppState::writeFinished);
    readTo(3, 0.6);
    QVERIFY(writes.wait());
    const auto file = SettingsTestFile::snapshot(m_file->path(), m_file->folder());
    const QString group = BookPositionStore::sectionKey(m_objects->book().reader()->contentHash());
    QCOMPARE(file->value(group + QStringLiteral("/chunkIndex")).toInt(), 3);
    using Rows = QList<std::pair<QString, double>>;
    QCOMPARE(SettingsTestFile::history(*file), (Rows {{path, 0.6}}));
}

// A settings file that cannot be written is told once per run, through the
// interface state the error card shows; the quit line says it was not saved.
void tst_AppCoordinator::unwritableSettingsToldOnce()
{
    // A regular file where the settings folder should be: no user can write
    // there, root included.
    m_file->write("not a folder");
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("^Settings could not be written to ")));
    m_objects = std::make_unique<AppObjects>(
        AppObjects::isolated(m_file->path() + QStringLiteral("/Veloran.ini")));
    UiState &ui = m_objects->uiState();
    const QString reason = m_objects->appState().writeError();
    QVERIFY(!reason.isEmpty());
    QCOMPARE(ui.saveError(), AppCoordinator::saveErrorText(reason));
    QVERIFY(ui.saveError().startsWith(
        QStringLiteral("Your reading position and history cannot be saved: ")));

    // Dismissed; later failed writes do not bring it back.
    ui.setSaveError(QString());
    QSignalSpy told(&ui, &UiState::saveErrorChanged);
    open(textBook(QStringLiteral("book.txt")));
    readTo(2, 0.3);
    QVERIFY(!m_objects->appState().flush());
    QCOMPARE(told.size(), 0);

    QTest::failOnWarning(QRegularExpression(QStringLiteral("^Settings saved to")));
    QTest::ignoreMessage(QtWarningMsg,
        qPrintable(QStringLiteral("Settings could not be saved to \"%1/Veloran.ini\": %2")
                       .arg(m_file->path(), reason)));
    emitAboutToQuit();
}

// A file of another version that could not be backed up: the run starts
// from the defaults and is told once; the state it keeps in memory serves
// the run, and nothing that would write the file touches it, the quit's
// saves included.
void tst_AppCoordinator::settingsNotBackedUpKeptAsTheyAre()
{
    const QString first = textBook(QStringLiteral("first.txt"));
    const QString second = textBook(QStringLiteral("second.txt"));
    const QByteArray original = "[General]\nversion=3\n\n[history]\n1\\filePath=" + first.toUtf8()
        + "\n1\\lastOpened=2026-01-01T10:00:00Z\n1\\progress=0.5\nsize=1\n\n"
          "[reading]\nfontSize=30\n";
    m_file->write(original);
    const QString backup = m_file->path() + QStringLiteral(".bak");
    QVERIFY(QDir().mkpath(backup));
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(
            QStringLiteral("^Settings in \".*\" left as they are, nothing saved this run: ")));
    build();
    UiState &ui = m_objects->uiState();
    QCOMPARE(ui.saveError(), AppCoordinator::otherVersionKeptText());
    QCOMPARE(m_objects->history().count(), 0);
    QCOMPARE(m_objects->readingPreferences().fontSize(), 16);

    ui.setSaveError(QString());
    QSignalSpy told(&ui, &UiState::saveErrorChanged);
    open(first);
    readTo(3, 0.4);
    open(second);
    open(first);
    QCOMPARE(historyProgress(first), 0.4);
    const QByteArray hash = m_objects->book().reader()->contentHash();
    QCOMPARE(m_objects->positions().load(hash).chunkIndex, 3);
    m_objects->history().removeBook(second);
    m_objects->readingPreferences().setFontSize(20);
    ui.setThemeName(QStringLiteral("light"));
    ui.setWindowWidth(900);
    QVERIFY(!m_objects->appState().flush());
    QCOMPARE(told.size(), 0);

    QTest::ignoreMessage(QtWarningMsg,
        qPrintable(QStringLiteral("Settings could not be saved to \"%1\": %2")
                       .arg(m_file->path(), m_objects->appState().writeError())));
    emitAboutToQuit();
    m_objects.reset();
    QCOMPARE(SettingsTestFile::readFile(m_file->path()), original);
    QVERIFY(QFileInfo(backup).isDir());
}

// The page the footer shows after a restart is the page it showed when the
// place was saved, also when a page begins between the row's start and the
// place.
void tst_AppCoordinator::restoredPageCountsTheOffset()
{
    build();
    const QString path = m_file->folder() + QStringLiteral("/long.txt");
    QVERIFY(BookFixtures::writeTextBook(path, 400));
    open(path);
    ReadingModel &model = m_objects->readingModel();
    const QList<ContentChunk> chunks = m_objects->book().reader()->chunks();
    const int heightRole = model.roleNames().key("pixelHeight");
    // A laid-out row inside which a page begins, and a place just past it.
    int row = -1;
    double offset = 0;
    qint64 start = 0;
    for (int c = 0; c < std::min<qsizetype>(chunks.size(), 20) && row < 0; ++c) {
        const qint64 weight = chunks.at(c).weight;
        const qint64 boundary = (start / ReadingModel::kPageWeight + 1) * ReadingModel::kPageWeight;
        const double height = model.data(model.index(c), heightRole).toDouble();
        if (start > 0 && boundary < start + weight && height > 0) {
            row = c;
            offset
                = height * (double(boundary - start) + 0.5 * (start + weight - boundary)) / weight;
        }
        start += weight;
    }
    QVERIFY2(row > 0, "no row of the book holds the start of a page");
    model.setScrollPosition(row, offset, 0.3);
    const int page = model.currentPage();
    m_objects->book().close();

    open(path);
    QTRY_VERIFY(model.rowCount() > row);
    QCOMPARE(model.currentChunk(), row);
    QCOMPARE(model.currentPage(), page);
}

QTEST_MAIN(tst_AppCoordinator)
#include "tst_appcoordinator.moc"
