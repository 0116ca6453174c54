// The history page over a history of 1000 books in an offscreen window, built
// from the application's own objects: how soon the page shows after the list
// is loaded, and the frame times while the list scrolls from top to bottom
// and back, once cold (metadata, file icons and covers still arriving) and
// once warm. Half the books are image folders whose first page is the
// cover, a quarter are titled text books, a quarter are gone from disk.
// Covers are decoded on pool threads, so the page shows before they are in:
// the report gives how many covers of the first screen the first frame had
// and how many frames later all were in. Run by hand (one core: taskset -c 0):
//
//   bench_historypage [--books N] [--step PX] [--no-reuse]

#include "AppObjects.h"
#include "AppState.h"
#include "BookFixtures.h"
#include "HistoryModel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

struct Options
{
    int books = 1000;
    double step = 40; // pixels per frame: a brisk wheel scroll
    bool reuse = true;
};

double percentile(QList<double> values, double fraction)
{
    if (values.isEmpty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values.at(std::min<qsizetype>(values.size() - 1, qsizetype(values.size() * fraction)));
}

// Runs the event loop until the window has shown a frame; false after 5 s.
bool waitForFrame(QQuickWindow &window)
{
    QEventLoop loop;
    QTimer::singleShot(5000, &loop, [&] { loop.exit(1); });
    QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, [&] { loop.exit(0); });
    return loop.exec() == 0;
}

// Writes the books and returns the history rows, newest first.
QList<QVariantMap> makeBooks(const QString &folder, int count)
{
    QList<QVariantMap> rows;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // One cover, copied into every folder: a photo-like JPEG, as slow to
    // decode as a real cover.
    QDir().mkpath(folder);
    const QString page = QDir(folder).filePath(QStringLiteral("cover.jpg"));
    QImage cover(600, 900, QImage::Format_RGB32);
    for (int y = 0; y < cover.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(cover.scanLine(y));
        for (int x = 0; x < cover.width(); ++x)
            line[x]
                = qRgb((x * 7 + y) % 256, (x ^ y) % 256, QRandomGenerator::global()->bounded(256));
    }
    cover.save(page, "JPEG", 90);
    for (int i = 0; i < count; ++i) {
        QString path;
        if (i % 2 == 0) {
            path = QDir(folder).filePath(QStringLiteral("Comic %1").arg(i));
            QDir().mkpath(path);
            QFile::copy(page, QDir(path).filePath(QStringLiteral("page-001.jpg")));
        } else if (i % 4 == 1) {
            path = QDir(folder).filePath(QStringLiteral("book-%1.txt").arg(i));
            QFile file(path);
            if (file.open(QIODevice::WriteOnly)) {
                file.write(
                    QStringLiteral("Title: The Book Numbered %1 In A Rather Long Series Of Books\n"
                                   "Author: Ann Example\n\n%2\n")
                        .arg(i)
                        .arg(BookFixtures::paragraphText(1))
                        .toUtf8());
            }
        } else {
            path = QStringLiteral("/nowhere/Lost Book %1.epub").arg(i);
        }
        rows.append(BookFixtures::historyItem(path, (i % 101) / 100.0, now.addSecs(-60 * i)));
    }
    return rows;
}

struct CoverCount
{
    int cards = 0;
    int withCover = 0; // cards of image folders, whose first page is the cover
    int coversIn = 0;
};

// The cards in the list's view and their covers. Cards are items of the
// list's content, not its QObject children.
CoverCount coversInView(QQuickItem *list)
{
    CoverCount count;
    const QQuickItem *content = list->property("contentItem").value<QQuickItem *>();
    const double top = list->property("contentY").toDouble();
    for (QQuickItem *card : content->childItems()) {
        if (!card->isVisible() || card->y() + card->height() <= top
            || card->y() >= top + list->height())
            continue;
        ++count.cards;
        if (!card->property("filePath").toString().contains(QLatin1String("/Comic ")))
            continue;
        ++count.withCover;
        const auto *cover = card->findChild<QQuickItem *>(QStringLiteral("coverImage"));
        if (cover && cover->property("status").toInt() == 1) // Image.Ready
            ++count.coversIn;
    }
    return count;
}

// Moves the list by `step` per frame from its top to its end and back, and
// times each frame from the move to the frame on screen.
QList<double> scrollThrough(QQuickWindow &window, QQuickItem *list, double step)
{
    QList<double> frames; // ms
    const auto frameAt = [&](double contentY) {
        QElapsedTimer timer;
        timer.start();
        list->setProperty("contentY", contentY);
        window.update();
        if (!waitForFrame(window))
            std::printf("no frame at %.0f\n", contentY);
        frames.append(double(timer.nsecsElapsed()) / 1e6);
    };
    const double originY = list->property("originY").toDouble();
    double end = originY + list->property("contentHeight").toDouble() - list->height();
    for (double y = originY; y < end; y += step) {
        frameAt(y);
        // Cards of varying height: the content's extent is known as it comes into view.
        end = list->property("originY").toDouble() + list->property("contentHeight").toDouble()
            - list->height();
    }
    for (double y = end; y > list->property("originY").toDouble(); y -= step)
        frameAt(y);
    return frames;
}

void report(const char *name, const QList<double> &frames)
{
    std::printf("%-5s %5lld frames  median %6.2f ms  p95 %6.2f ms  max %7.2f ms\n", name,
        qsizetype(frames.size()), percentile(frames, 0.5), percentile(frames, 0.95),
        percentile(frames, 1.0));
}

Options parseOptions(const QStringList &args)
{
    Options options;
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--books") && i + 1 < args.size())
            options.books = std::max(1, args.at(++i).toInt());
        else if (args.at(i) == QLatin1String("--step") && i + 1 < args.size())
            options.step = std::max(1.0, args.at(++i).toDouble());
        else if (args.at(i) == QLatin1String("--no-reuse"))
            options.reuse = false;
    }
    return options;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AppObjects::configureApplication();
    const Options options = parseOptions(app.arguments());

    QTemporaryDir dir;
    QElapsedTimer timer;
    timer.start();
    const QList<QVariantMap> rows = makeBooks(dir.filePath(QStringLiteral("books")), options.books);
    std::printf("%d books written in %.0f ms; %d pool threads\n", options.books,
        double(timer.elapsed()), QThreadPool::globalInstance()->maxThreadCount());

    AppObjects objects(AppObjects::isolated(dir.filePath(QStringLiteral("Veloran.ini"))));
    objects.appState().saveArray(QStringLiteral("history"), rows);
    QQmlEngine engine;
    objects.installInto(engine);

    QQuickWindow window;
    window.resize(900, 720);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "window not exposed\n");
        return 1;
    }

    // As at start-up: the list is loaded and its metadata reads start, then
    // the page appears.
    timer.restart();
    objects.history().load(objects.appState());
    const double loadMs = double(timer.nsecsElapsed()) / 1e6;

    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Veloran\nHistoryPage { anchors.fill: parent }\n",
        QUrl(QStringLiteral("qrc:/bench_historypage/Scene.qml")));
    std::unique_ptr<QQuickItem> page(qobject_cast<QQuickItem *>(component.create()));
    if (!page) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    page->setParentItem(window.contentItem());
    QQuickItem *list = page->findChild<QQuickItem *>(QStringLiteral("historyList"));
    list->setProperty("reuseItems", options.reuse);
    window.update();
    if (!waitForFrame(window)) {
        std::fprintf(stderr, "no first frame\n");
        return 1;
    }
    const double firstFrameMs = double(timer.nsecsElapsed()) / 1e6;
    const CoverCount first = coversInView(list);
    std::printf("history of %d rows loaded in %.1f ms; first frame %.1f ms after the load: "
                "%d cards, %d of their %d covers in\n",
        objects.history().count(), loadMs, firstFrameMs, first.cards, first.coversIn,
        first.withCover);
    // Frames go on while the metadata and the covers come in from the pool.
    int framesUntilCovers = 0;
    while (framesUntilCovers < 1000) {
        const CoverCount now = coversInView(list);
        if (now.coversIn == now.withCover)
            break;
        window.update();
        waitForFrame(window);
        ++framesUntilCovers;
    }
    std::printf("covers of the first screen in %.1f ms after the load, %d frames later\n",
        double(timer.nsecsElapsed()) / 1e6, framesUntilCovers);
    std::printf("renderer: %s, item reuse %s, %.0f px per frame\n",
        window.rendererInterface()->graphicsApi() == QSGRendererInterface::Software ? "software"
                                                                                    : "hardware",
        options.reuse ? "on" : "off", options.step);

    report("cold", scrollThrough(window, list, options.step));
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(50);
    report("warm", scrollThrough(window, list, options.step));
    return 0;
}
