/*
 * Hooks Quick Test calls around each test file. The constructor publishes the fixtures as the
 * singleton instance before any engine exists. Each new engine gets a fresh workspace and fresh
 * core objects, and release tears them down.
 */
#include "QmlTestSetup.h"

#include "FixturesSingleton.h"

#include <QApplication>
#include <QQmlEngine>
#include <QtQuickTest>

QmlTestSetup::QmlTestSetup()
{
    CoreSingleton<QmlFixtures>::s_instance = &m_fixtures;
}

QmlTestSetup::~QmlTestSetup()
{
    release();
    CoreSingleton<QmlFixtures>::s_instance = nullptr;
}

void QmlTestSetup::qmlEngineAvailable(QQmlEngine *engine)
{
    // Drops the previous file's objects and folder before the new ones are built.
    release();
    m_workspace = std::make_unique<QTemporaryDir>();
    m_objects = std::make_unique<AppObjects>(
        AppObjects::isolated(m_workspace->filePath(QStringLiteral("Veloran.ini"))));
    m_objects->installInto(*engine);
    m_fixtures.setWorkspace(m_workspace->path(), m_objects.get());
}

void QmlTestSetup::cleanupTestCase()
{
    release();
}

void QmlTestSetup::release()
{
    // Detaches the fixtures before the objects they point at are destroyed.
    m_fixtures.setWorkspace(QString(), nullptr);
    m_objects.reset();
    m_workspace.reset();
}

int runQuickTests(int argc, char **argv, const char *name, const char *sourceDir)
{
    // Controls ignore hover under the offscreen platform unless asked.
    qputenv("QT_QUICK_CONTROLS_HOVER_ENABLED", "1");
    QApplication app(argc, argv);
    AppObjects::configureApplication();
    QmlTestSetup setup;
    return quick_test_main_with_setup(argc, argv, name, sourceDir, &setup);
}
