// Times what start-up does with a long history and the first book:
// - load and save of a 1 000-entry history (the load includes starting the
//   1 000 metadata jobs);
// - Book::openFromPath of a 1.2 M-character EPUB until bookChanged, alone and
//   while a 1 000-entry history of real books loads at the same time.
// The big EPUB comes from bench/make-big-book.sh (run here when no path is
// given). Run under `taskset -c 0` for the one-core figure.

#include "AppState.h"
#include "Book.h"
#include "FormatRegistry.h"
#include "HistoryModel.h"
#include "IFileDialogService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr int kEntries = 1000;
constexpr int kRuns = 7;

class NoDialog : public IFileDialogService
{
public:
    void open(const QList<QString> &) override { }
};

struct Figures
{
    double median = 0;
    double worst = 0;
};

Figures figuresOf(QList<double> times)
{
    std::sort(times.begin(), times.end());
    return {times.at(times.size() / 2), times.last()};
}

void settle()
{
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
}

QString makeBigBook(const QString &folder)
{
    QProcess script;
    script.start(QStringLiteral("sh"),
        {QStringLiteral(VELORAN_SOURCE_DIR "/bench/make-big-book.sh"), folder});
    if (!script.waitForFinished(120000) || script.exitCode() != 0) {
        std::fprintf(
            stderr, "make-big-book.sh failed: %s\n", script.readAllStandardError().constData());
        return QString();
    }
    return QString::fromLocal8Bit(script.readAllStandardOutput()).split(u'\n').value(0);
}

// Items of a history whose paths are links to the corpus's books, so every
// metadata job opens a real book.
QList<QVariantMap> realHistory(const QString &folder)
{
    const QStringList books {"epub/childrens-literature.epub", "epub/trees.epub",
        "fb2/MiniHelp.en.fb2", "fb2/MiniHelp.ru.fbz", "comics/bobby-make-believe-1915.cbz",
        "txt/candide-utf-8.txt"};
    QList<QVariantMap> items;
    const QDateTime newest = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < kEntries; ++i) {
        const QString book = books.at(i % books.size());
        const QString link = QDir(folder).filePath(QStringLiteral("h%1-%2")
                                                       .arg(i, 4, 10, QLatin1Char('0'))
                                                       .arg(QFileInfo(book).fileName()));
        QFile::link(QStringLiteral(VELORAN_CORPUS_DIR "/") + book, link);
        items.append({{"filePath", link}, {"progress", 0.5},
            {"lastOpened", newest.addSecs(-i).toString(Qt::ISODate)}});
    }
    return items;
}

// Milliseconds from openFromPath to the bookChanged that installs the book.
double openTime(Book &book, const QString &path, HistoryModel *history, AppState *state)
{
    QEventLoop loop;
    QElapsedTimer timer;
    double elapsed = -1;
    const auto connection = QObject::connect(&book, &Book::bookChanged, &loop, [&] {
        if (book.hasBook()) {
            elapsed = timer.nsecsElapsed() / 1e6;
            loop.quit();
        }
    });
    QObject::connect(&book, &Book::errorMessageChanged, &loop, [&] { loop.quit(); });
    if (history)
        history->load(*state); // queues one metadata job per entry first
    timer.start();
    book.openFromPath(path);
    loop.exec();
    QObject::disconnect(connection);
    if (elapsed < 0)
        std::fprintf(stderr, "open failed: %s\n", qPrintable(book.errorMessage()));
    return elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // books add their fonts to the font database

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString bigBook = argc > 1 ? QString::fromLocal8Bit(argv[1]) : makeBigBook(dir.path());
    if (bigBook.isEmpty())
        return 1;

    std::printf("pool threads: %d\n", QThreadPool::globalInstance()->maxThreadCount());
    FormatRegistry registry(FormatRegistry::standardSpecs());

    // History load and save: paths of books that are not there, so the
    // metadata jobs the load starts end at once.
    {
        const QString file = dir.filePath(QStringLiteral("plain.ini"));
        QSettings settings(file, QSettings::IniFormat);
        AppState state(settings);
        HistoryModel model(registry);
        const QDateTime newest = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < kEntries; ++i)
            model.addOrUpdateBook(
                QStringLiteral("/nowhere/book-%1.epub").arg(i), 0.25, newest.addSecs(-i));
        settle();

        QList<double> saves;
        QList<double> warmLoads;
        QList<double> coldLoads;
        for (int run = 0; run < kRuns; ++run) {
            QElapsedTimer timer;
            timer.start();
            model.save(state);
            saves.append(timer.nsecsElapsed() / 1e6);

            HistoryModel loaded(registry);
            timer.start();
            loaded.load(state);
            warmLoads.append(timer.nsecsElapsed() / 1e6);
            settle();

            // As at start-up: a settings object that has not read the file yet.
            timer.start();
            QSettings fresh(file, QSettings::IniFormat);
            AppState freshState(fresh);
            HistoryModel cold(registry);
            cold.load(freshState);
            coldLoads.append(timer.nsecsElapsed() / 1e6);
            if (cold.count() != kEntries)
                std::fprintf(stderr, "loaded %d entries\n", cold.count());
            settle();
        }
        const Figures save = figuresOf(saves);
        const Figures warm = figuresOf(warmLoads);
        const Figures cold = figuresOf(coldLoads);
        std::printf("history of %d entries (ms, median / worst of %d; target 20 each):\n"
                    "  save %.2f / %.2f\n  load, file already read %.2f / %.2f\n"
                    "  load, fresh settings object reading the file %.2f / %.2f\n",
            kEntries, kRuns, save.median, save.worst, warm.median, warm.worst, cold.median,
            cold.worst);
    }

    // The big book, alone and against a history of real books.
    {
        QSettings settings(dir.filePath(QStringLiteral("real.ini")), QSettings::IniFormat);
        AppState state(settings);
        state.saveArray(QStringLiteral("history"), realHistory(dir.path()));
        NoDialog dialog;

        QList<double> alone;
        QList<double> withHistory;
        for (int run = 0; run < kRuns; ++run) {
            {
                Book book(dialog, registry);
                alone.append(openTime(book, bigBook, nullptr, nullptr));
            }
            settle();
            {
                HistoryModel history(registry);
                Book book(dialog, registry);
                withHistory.append(openTime(book, bigBook, &history, &state));
                // Leaving the scope drops the metadata jobs still queued.
            }
            settle();
        }
        const Figures a = figuresOf(alone);
        const Figures h = figuresOf(withHistory);
        std::printf("open of %s to bookChanged (ms, median / worst of %d; target 150 on one core "
                    "with the history):\n  alone %.1f / %.1f\n  while %d history entries load "
                    "their metadata %.1f / %.1f\n",
            qPrintable(QFileInfo(bigBook).fileName()), kRuns, a.median, a.worst, kEntries, h.median,
            h.worst);
    }
    return 0;
}
