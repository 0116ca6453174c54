// veloran-qml-shot: one screenshot of a QML scene in a real window.
//
//   veloran-qml-shot --scene FILE.qml --out SHOT.png [--theme dark|light|custom]
//                    [--size WxH] [--setting GROUP/KEY=VALUE]...
//                    [--history PATH[=PROGRESS]]... [--open PATH [--at ROW]]
//                    [--settle MS] [--key KEYS]...
//                    [--hover TARGET] [--press TARGET] [--click TARGET] [--wait MS]
//
// The scene is loaded through the application's builder over an empty
// settings file, so it sees the same singletons, image providers and icon
// font as the program; each --setting is written into that file first (the
// stored UI state, reading preferences, custom colours). A scene whose root
// is an item is shown in a view of its size; a scene whose root is a window
// (the main window) is shown as that window. Before it loads, each --history book becomes a
// history row (a minute apart, the last one newest; progress 0 unless
// given) whose title, author and cover are read in the background. Once the
// window is shown, --open opens a book as the program does and waits for the
// reading model's restore; with --at the book is first left at that row
// (or page) and opened again, so that the view restores it there. The tool
// then waits --settle ms (a window's own start-up animations). Each --key
// (a key sequence such as "PgDown") is typed into the window. --size sets the scene's
// root item to that size. TARGET names an item by objectName, a "/" descending
// through nested names ("fontSlider/handle"), optionally followed by "@x,y"
// in the item's coordinates (its centre by default). The pointer moves to
// --hover, presses (and stays down) at --press, clicks at --click, then the
// tool waits --wait ms (tooltips, animations) and grabs the window.

#include "AppObjects.h"
#include "Application.h"
#include "Book.h"
#include "HistoryModel.h"
#include "ReadingModel.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

namespace {

struct Target
{
    QQuickItem *item = nullptr;
    QPointF point; // in the item's coordinates
};

// By object children, then through the visual tree: items a Repeater makes
// are not object children of the scene.
QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (auto *child = root->findChild<QQuickItem *>(name))
        return child;
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

std::optional<Target> findTarget(QQuickItem *root, const QString &spec)
{
    const QString path = spec.section(QLatin1Char('@'), 0, 0);
    QQuickItem *item = root;
    for (const QString &name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        item = findItem(item, name);
        if (!item)
            return std::nullopt;
    }
    Target target {item, QPointF(item->width() / 2, item->height() / 2)};
    const QString at = spec.section(QLatin1Char('@'), 1);
    if (!at.isEmpty()) {
        const QStringList xy = at.split(QLatin1Char(','));
        if (xy.size() != 2)
            return std::nullopt;
        target.point = QPointF(xy[0].toDouble(), xy[1].toDouble());
    }
    return target;
}

QPoint windowPoint(const Target &target)
{
    return target.item->mapToScene(target.point).toPoint();
}

// The theme manager is a QML singleton: reach it from QML in the same engine.
bool selectTheme(QQmlEngine &engine, const QString &name)
{
    QQmlComponent component(&engine);
    component.setData("import QtQml\nimport Veloran\n"
                      "QtObject { required property string name\n"
                      "    Component.onCompleted: ThemeManager.currentThemeName = name }\n",
        QUrl(QStringLiteral("qrc:/veloran-qml-shot/SelectTheme.qml")));
    const std::unique_ptr<QObject> selector(
        component.createWithInitialProperties({{QStringLiteral("name"), name}}));
    return selector != nullptr;
}

// "PATH" or "PATH=PROGRESS" with PROGRESS a number from 0 to 1.
std::pair<QString, double> historyEntry(const QString &value)
{
    const qsizetype split = value.lastIndexOf(QLatin1Char('='));
    bool ok = false;
    const double progress = split < 0 ? 0.0 : value.mid(split + 1).toDouble(&ok);
    if (!ok || progress < 0 || progress > 1)
        return {value, 0.0};
    return {value.left(split), progress};
}

std::optional<QSize> sizeFrom(const QString &value)
{
    const QStringList sides = value.split(QLatin1Char('x'));
    bool widthOk = false;
    bool heightOk = false;
    const QSize size(sides.value(0).toInt(&widthOk), sides.value(1).toInt(&heightOk));
    if (sides.size() != 2 || !widthOk || !heightOk || size.isEmpty())
        return std::nullopt;
    return size;
}

// Opens the book and waits until the reading model announces its position.
bool openBook(Book &book, ReadingModel &model, const QString &path)
{
    bool restored = false;
    const QMetaObject::Connection connection
        = QObject::connect(&model, &ReadingModel::restoreReady, [&restored] { restored = true; });
    book.openFromPath(path);
    (void)QTest::qWaitFor([&] { return restored || (!book.loading() && !book.hasBook()); }, 20000);
    QObject::disconnect(connection);
    return restored;
}

// Writes "GROUP/KEY=VALUE" entries into the settings file before the core
// objects read it, under the settings version they keep.
bool writeSettings(const QString &path, const QStringList &entries)
{
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(QStringLiteral("version"), 4);
    for (const QString &entry : entries) {
        const qsizetype split = entry.indexOf(QLatin1Char('='));
        if (split <= 0)
            return false;
        settings.setValue(entry.left(split), entry.mid(split + 1));
    }
    settings.sync();
    return settings.status() == QSettings::NoError;
}

int fail(const QString &message)
{
    std::fprintf(stderr, "veloran-qml-shot: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    AppObjects::configureApplication();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("One screenshot of a QML scene."));
    parser.addHelpOption();
    const QCommandLineOption sceneOption(
        QStringLiteral("scene"), QStringLiteral("QML scene"), QStringLiteral("file"));
    const QCommandLineOption outOption(
        QStringLiteral("out"), QStringLiteral("PNG to write"), QStringLiteral("file"));
    const QCommandLineOption themeOption(
        QStringLiteral("theme"), QStringLiteral("theme name"), QStringLiteral("name"));
    const QCommandLineOption hoverOption(
        QStringLiteral("hover"), QStringLiteral("item to hover"), QStringLiteral("target"));
    const QCommandLineOption pressOption(
        QStringLiteral("press"), QStringLiteral("item to press"), QStringLiteral("target"));
    const QCommandLineOption clickOption(
        QStringLiteral("click"), QStringLiteral("item to click"), QStringLiteral("target"));
    const QCommandLineOption waitOption(QStringLiteral("wait"),
        QStringLiteral("ms before the grab"), QStringLiteral("ms"), QStringLiteral("100"));
    const QCommandLineOption sizeOption(
        QStringLiteral("size"), QStringLiteral("size of the scene"), QStringLiteral("WxH"));
    const QCommandLineOption historyOption(QStringLiteral("history"), QStringLiteral("history row"),
        QStringLiteral("path[=progress]"));
    const QCommandLineOption openOption(
        QStringLiteral("open"), QStringLiteral("book to open"), QStringLiteral("path"));
    const QCommandLineOption atOption(QStringLiteral("at"),
        QStringLiteral("row or page to restore the book at"), QStringLiteral("index"));
    const QCommandLineOption keyOption(
        QStringLiteral("key"), QStringLiteral("keys to type"), QStringLiteral("sequence"));
    const QCommandLineOption settleOption(QStringLiteral("settle"),
        QStringLiteral("ms before the keys and the pointer"), QStringLiteral("ms"),
        QStringLiteral("0"));
    const QCommandLineOption settingOption(QStringLiteral("setting"),
        QStringLiteral("stored setting"), QStringLiteral("group/key=value"));
    parser.addOptions({sceneOption, outOption, themeOption, hoverOption, pressOption, clickOption,
        waitOption, sizeOption, historyOption, openOption, atOption, keyOption, settingOption,
        settleOption});
    parser.process(app);
    if (!parser.isSet(sceneOption) || !parser.isSet(outOption))
        return fail(QStringLiteral("--scene and --out are required"));
    const std::optional<QSize> sceneSize
        = parser.isSet(sizeOption) ? sizeFrom(parser.value(sizeOption)) : std::nullopt;
    if (parser.isSet(sizeOption) && !sceneSize)
        return fail(QStringLiteral("--size wants WxH, such as 1280x800"));

    // Never the user's own settings.
    QTemporaryDir settingsDir;
    const QString settingsPath = settingsDir.filePath(QStringLiteral("Veloran.ini"));
    if (parser.isSet(settingOption) && !writeSettings(settingsPath, parser.values(settingOption)))
        return fail(QStringLiteral("--setting wants GROUP/KEY=VALUE"));
    AppObjects objects(AppObjects::isolated(settingsPath));
    QQmlEngine engine;
    objects.installInto(engine);

    const QStringList historyRows = parser.values(historyOption);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (qsizetype i = 0; i < historyRows.size(); ++i) {
        const auto [path, progress] = historyEntry(historyRows.at(i));
        objects.history().addOrUpdateBook(
            path, progress, now.addSecs(60 * (i - historyRows.size())));
    }
    // A window scene is its own window; an item scene goes into a view.
    const QUrl sceneUrl = QUrl::fromLocalFile(parser.value(sceneOption));
    QQmlComponent sceneComponent(&engine, sceneUrl);
    std::unique_ptr<QObject> scene(sceneComponent.isReady() ? sceneComponent.create() : nullptr);
    if (!scene)
        return fail(QStringLiteral("scene not loaded: %1").arg(sceneComponent.errorString()));
    QQuickView view(&engine, nullptr);
    QQuickWindow *window = qobject_cast<QQuickWindow *>(scene.get());
    QQuickItem *root = window ? window->contentItem() : qobject_cast<QQuickItem *>(scene.get());
    if (!root)
        return fail(QStringLiteral("the scene is neither an item nor a window"));
    if (!window) {
        window = &view;
        view.setResizeMode(QQuickView::SizeViewToRootObject);
        // The view owns the item from here on.
        view.setContent(sceneUrl, &sceneComponent, scene.release());
    }

    if (parser.isSet(themeOption) && !selectTheme(engine, parser.value(themeOption)))
        return fail(QStringLiteral("theme not set"));
    if (sceneSize && window == &view)
        root->setSize(QSizeF(*sceneSize));
    else if (sceneSize)
        window->resize(*sceneSize);

    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return fail(QStringLiteral("window not exposed"));
    std::printf("Rendering API: %s\n", graphicsApiName(window->rendererInterface()->graphicsApi()));

    // After the scene is up, so that its views see the restore as in the program.
    if (parser.isSet(openOption)) {
        const QString path = parser.value(openOption);
        Book &book = objects.book();
        ReadingModel &model = objects.readingModel();
        if (!openBook(book, model, path))
            return fail(QStringLiteral("book not opened: %1 %2").arg(path, book.errorMessage()));
        if (parser.isSet(atOption)) {
            // Leave the book at that place, then open it again to restore it.
            QTest::qWait(100);
            model.setScrollPosition(parser.value(atOption).toInt(), 0, 0);
            book.close();
            if (!openBook(book, model, path))
                return fail(QStringLiteral("book not opened again: %1").arg(path));
        }
        QTest::qWait(300);
    }
    QTest::qWait(parser.value(settleOption).toInt());
    for (const QString &keys : parser.values(keyOption)) {
        const QKeySequence sequence(keys);
        if (sequence.isEmpty())
            return fail(QStringLiteral("no key sequence %1").arg(keys));
        QTest::keySequence(window, sequence);
        QTest::qWait(250);
    }

    const auto targetFor = [&](const QCommandLineOption &option) -> std::optional<Target> {
        if (!parser.isSet(option))
            return std::nullopt;
        return findTarget(root, parser.value(option));
    };
    for (const QCommandLineOption *option : {&hoverOption, &pressOption, &clickOption}) {
        if (parser.isSet(*option) && !targetFor(*option))
            return fail(QStringLiteral("no item %1").arg(parser.value(*option)));
    }
    if (const auto hover = targetFor(hoverOption))
        QTest::mouseMove(window, windowPoint(*hover));
    if (const auto press = targetFor(pressOption)) {
        QTest::mouseMove(window, windowPoint(*press));
        QTest::mousePress(window, Qt::LeftButton, {}, windowPoint(*press));
    }
    if (const auto click = targetFor(clickOption))
        QTest::mouseClick(window, Qt::LeftButton, {}, windowPoint(*click));
    QTest::qWait(parser.value(waitOption).toInt());

    const QImage shot = window->grabWindow();
    if (shot.isNull() || !shot.save(parser.value(outOption)))
        return fail(QStringLiteral("cannot write %1").arg(parser.value(outOption)));
    return 0;
}
