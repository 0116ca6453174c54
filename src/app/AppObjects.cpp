#include "AppObjects.h"

#include "AppCoordinator.h"
#include "AppState.h"
#include "Book.h"
#include "BookImageResolver.h"
#include "BookPositionStore.h"
#include "ChunkLayout.h"
#include "DiskWebImageStorage.h"
#include "FileIconProvider.h"
#include "FormatRegistry.h"
#include "HistoryModel.h"
#include "HttpFetch.h"
#include "KnuthPlassItem.h"
#include "NativeFileDialogService.h"
#include "PaintImageCache.h"
#include "ReadingModel.h"
#include "ReadingPreferences.h"
#include "UiState.h"
#include "WebImageProvider.h"
#include "qml/CoreSingletons.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QSettings>
#include <QStandardPaths>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <limits>

namespace {

const QString kIconFontPath
    = QStringLiteral(":/Veloran/src/assets/MaterialIconsOutlined-Regular.otf");

std::shared_ptr<IWebImageStorage> openWebStorage(const QString &folder)
{
    if (folder.isEmpty())
        return std::make_shared<DiskWebImageStorage>();
    return std::make_shared<DiskWebImageStorage>(folder);
}

// Every pool the program starts work on.
std::array<QThreadPool *, 5> programPools()
{
    return {QThreadPool::globalInstance(), webFetchPool(), PaintImageCache::instance().fetchPool(),
        KnuthPlassItem::aheadPool(), KnuthPlassItem::framePool()};
}

template <typename T> void clearSingleton(T *instance)
{
    if (CoreSingleton<T>::s_instance == instance)
        CoreSingleton<T>::s_instance = nullptr;
}

} // namespace

void AppObjects::configureApplication()
{
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QCoreApplication::setApplicationName(QStringLiteral("Veloran"));
    QCoreApplication::setOrganizationName(QStringLiteral("Veloran"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    QGuiApplication::setDesktopFileName(QStringLiteral("veloran-qt"));
    QGuiApplication::setWindowIcon(windowIcon());
    QQuickStyle::setStyle(QStringLiteral("Basic"));
}

QIcon AppObjects::windowIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256, 512}) {
        icon.addFile(QStringLiteral(":/Veloran/packaging/icons/%1x%1/veloran-qt.png").arg(size),
            QSize(size, size));
    }
    return icon;
}

QString AppObjects::defaultSettingsPath()
{
    // Where QSettings keeps a user's INI file, named without building one: a
    // QSettings object parses the whole file and keeps that copy.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QLatin1Char('/') + QCoreApplication::organizationName() + QLatin1Char('/')
        + QCoreApplication::applicationName() + QStringLiteral(".ini");
}

AppObjects::Options AppObjects::isolated(const QString &settingsPath)
{
    Options options;
    options.settingsPath = settingsPath;
    options.webCacheFolder = QFileInfo(settingsPath).absolutePath() + QStringLiteral("/web-images");
    return options;
}

AppObjects::AppObjects(Options options)
    : m_appState(std::make_unique<AppState>(
        options.settingsPath.isEmpty() ? defaultSettingsPath() : options.settingsPath)),
      m_readingPreferences(std::make_unique<ReadingPreferences>(*m_appState)),
      m_uiState(std::make_unique<UiState>(*m_appState)),
      m_positions(std::make_unique<BookPositionStore>(*m_appState)),
      m_formats(std::make_unique<FormatRegistry>(FormatRegistry::standardSpecs()))
{
    m_history = std::make_unique<HistoryModel>(*m_formats);
    m_history->load(*m_appState);

    // Absolute, so that the path still names the book when the program is
    // started from another folder.
    const QFileInfo openPath(options.openPath);
    if (!options.openPath.isEmpty() && openPath.exists())
        m_uiState->setLastFilePath(openPath.absoluteFilePath());

    m_fileDialog = options.fileDialog ? std::move(options.fileDialog)
                                      : std::make_unique<NativeFileDialogService>();
    m_book = std::make_unique<Book>(*m_fileDialog, *m_formats);
    m_readingModel = std::make_unique<ReadingModel>(*m_positions);

    m_webStorage = openWebStorage(options.webCacheFolder);
    const FormatRegistry *formats = m_formats.get();
    m_resolver = std::make_unique<BookImageResolver>(
        [formats](
            const QString &providerId) { return formats->createByteSourceForScheme(providerId); },
        nullptr);
    KnuthPlassItem::setImageResolver(m_resolver.get());
    m_readingModel->setImageResolver(m_resolver.get());
    registerChunkLayoutType();

    m_coordinator = std::make_unique<AppCoordinator>(
        *m_book, *m_readingModel, *m_history, *m_uiState, *m_readingPreferences, *m_appState);
}

void AppObjects::beginShutdown()
{
    // The provider belongs to the engine, which may go first; later web
    // images come from the default provider.
    m_resolver->setWebProvider(nullptr);

    clearSingleton(m_book.get());
    clearSingleton(m_readingModel.get());
    clearSingleton(m_readingPreferences.get());
    clearSingleton(m_uiState.get());
    clearSingleton(m_history.get());

    // Nobody reads the book being opened any more.
    m_book->stopLoads();
    m_readingModel->stopLayoutPasses();
    // Nobody sees their titles any more: the queued reads never run and the
    // running ones stop at their next step.
    m_history->stopMetadataJobs();
    // Nobody sees these images either. Taking the resolver from the painted
    // items drops their queued fetches; one inside it (a decode) is not
    // waited for here: the pool waits cover it. Another builder's resolver
    // (tests build several) stays.
    m_stopImageReads.requestStop();
    m_resolver->stopWebFetches();
    if (KnuthPlassItem::imageResolver() == m_resolver.get())
        KnuthPlassItem::setImageResolver(nullptr);
}

AppObjects::~AppObjects()
{
    beginShutdown();
    // Jobs still running use these objects: let them end while everything
    // is alive. Their posted results are never delivered.
    waitForPoolJobs();
    // Members go in reverse order of declaration, which is the order of creation.
}

bool AppObjects::waitForPoolJobs(QDeadlineTimer deadline)
{
    // A job of one pool may start work on another (a layout pass a web
    // fetch, a paint fetch Qt's own image conversion on the global pool):
    // done once one round finds every pool idle.
    for (bool idle = false; !idle;) {
        idle = true;
        for (QThreadPool *pool : programPools()) {
            if (pool->waitForDone(0))
                continue;
            idle = false;
            const qint64 left = deadline.remainingTime(); // -1: forever
            if (!pool->waitForDone(int(std::min<qint64>(left, std::numeric_limits<int>::max()))))
                return false;
        }
    }
    return true;
}

int AppObjects::runningPoolJobs()
{
    int running = 0;
    for (const QThreadPool *pool : programPools())
        running += pool->activeThreadCount();
    return running;
}

void AppObjects::installInto(QQmlEngine &engine)
{
    // Without it `import Veloran` in components/ and pages/ misses the
    // module's QML types.
    engine.addImportPath(QStringLiteral("qrc:/"));

    CoreSingleton<Book>::s_instance = m_book.get();
    CoreSingleton<ReadingModel>::s_instance = m_readingModel.get();
    CoreSingleton<ReadingPreferences>::s_instance = m_readingPreferences.get();
    CoreSingleton<UiState>::s_instance = m_uiState.get();
    CoreSingleton<HistoryModel>::s_instance = m_history.get();

    // The engine owns its "web" provider; the resolver lets it go with the engine.
    auto *web = new WebImageProvider(m_webStorage, {});
    web->setStopFlag(m_stopImageReads);
    engine.addImageProvider(QStringLiteral("fileicon"), new FileIconProvider);
    engine.addImageProvider(QStringLiteral("web"), web);
    m_formats->registerImageProviders(engine, m_stopImageReads);
    m_resolver->setWebProvider(web);
    BookImageResolver *resolver = m_resolver.get();
    QObject::connect(&engine, &QObject::destroyed, m_resolver->arrivalNotifier(),
        [resolver] { resolver->setWebProvider(nullptr); });

    QQmlContext *context = engine.rootContext();
    context->setContextProperty(QStringLiteral("isDebugBuild"), QVariant(false));
    context->setContextProperty(QStringLiteral("book"), m_book.get());
    context->setContextProperty(QStringLiteral("readingModel"), m_readingModel.get());
    context->setContextProperty(QStringLiteral("readingPreferences"), m_readingPreferences.get());
    context->setContextProperty(QStringLiteral("uiState"), m_uiState.get());
    context->setContextProperty(QStringLiteral("historyModel"), m_history.get());

    loadIconFont();
}

bool AppObjects::loadIconFont()
{
    static const bool loaded = [] {
        if (QFontDatabase::addApplicationFont(kIconFontPath) >= 0)
            return true;
        qWarning() << "Icon font not loaded:" << kIconFontPath;
        return false;
    }();
    return loaded;
}
