#pragma once

// The set-up of every Qt Quick Test executable. Quick Test makes one QML
// engine per test file; for each one the harness builds fresh core objects
// over a new, empty settings file through the application's own builder and
// installs them, so no state leaks from one test file into the next. Inside
// a file, tests reset what they change in init().

#include "AppObjects.h"
#include "QmlFixtures.h"

#include <QObject>
#include <QTemporaryDir>

#include <memory>

class QQmlEngine;

class QmlTestSetup : public QObject
{
    Q_OBJECT

public:
    QmlTestSetup();
    ~QmlTestSetup() override;

    // The core objects of the running test file.
    AppObjects *objects() const { return m_objects.get(); }

public slots:
    void qmlEngineAvailable(QQmlEngine *engine);
    void cleanupTestCase();

private:
    void release();

    std::unique_ptr<QTemporaryDir> m_workspace;
    std::unique_ptr<AppObjects> m_objects;
    QmlFixtures m_fixtures;
};

// The main function of a Quick Test executable over the tst_*.qml files of
// `sourceDir`. A widgets application, as in the program: file icons need it.
int runQuickTests(int argc, char **argv, const char *name, const char *sourceDir);
