#pragma once

// Registers the harness's fixtures as the singleton `Fixtures` of the module
// "VeloranTest" 1.0, handed out the way start-up hands out the core objects.

#include "CoreSingletons.h"
#include "QmlFixtures.h"

struct FixturesQmlSingleton : CoreSingleton<QmlFixtures>
{
    Q_GADGET
    QML_FOREIGN(QmlFixtures)
    QML_NAMED_ELEMENT(Fixtures)
    QML_SINGLETON
};
