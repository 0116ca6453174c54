#include "AppObjects.h"

#include "AppState.h"
#include "BookPositionStore.h"
#include "FileIconProvider.h"
#include "FormatRegistry.h"
#include "ReadingPreferences.h"
#include "UiState.h"
#include "qml/CoreSingletons.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFontDatabase>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QSettings>

namespace {

const QString kIconFontPath = QStringLiteral(":/Veloran/src/assets/MaterialIconsOutlined-Regular.otf");

std::unique_ptr<QSettings> openSettings(const QString &path)
{
    if (!path.isEmpty())
        return std::make_unique<QSettings>(path, QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
        QCoreApplication::organizationName(), QCoreApplication::applicationName());
}

template<typename T>
void clearSingleton(T *instance)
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
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.4"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
}

AppObjects::AppObjects(const QString &settingsPath)
    : m_settings(openSettings(settingsPath)),
      m_appState(std::make_unique<AppState>(*m_settings)),
      m_readingPreferences(std::make_unique<ReadingPreferences>(*m_appState)),
      m_uiState(std::make_unique<UiState>(*m_appState)),
      m_positions(std::make_unique<BookPositionStore>(*m_appState)),
      m_formats(std::make_unique<FormatRegistry>(FormatRegistry::standardSpecs()))
{
}

AppObjects::~AppObjects()
{
    clearSingleton(m_readingPreferences.get());
    clearSingleton(m_uiState.get());
    // Members go in reverse order of declaration, which is the order of creation.
}

void AppObjects::installInto(QQmlEngine &engine)
{
    // Without it `import Veloran` in components/ and pages/ misses the
    // module's QML types.
    engine.addImportPath(QStringLiteral("qrc:/"));

    CoreSingleton<ReadingPreferences>::s_instance = m_readingPreferences.get();
    CoreSingleton<UiState>::s_instance = m_uiState.get();

    QQmlContext *context = engine.rootContext();
    context->setContextProperty(QStringLiteral("isDebugBuild"), QVariant(false));
    context->setContextProperty(QStringLiteral("readingPreferences"), m_readingPreferences.get());
    context->setContextProperty(QStringLiteral("uiState"), m_uiState.get());

    engine.addImageProvider(QStringLiteral("fileicon"), new FileIconProvider);
    m_formats->registerImageProviders(engine);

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
