#pragma once

// QML singletons over core objects that start-up creates and owns. The
// engine asks each wrapper's create() on first use; it hands out the existing
// instance and never owns it. Null until start-up sets the instance.

#include "ReadingPreferences.h"
#include "UiState.h"

#include <QJSEngine>
#include <QtQml/qqml.h>

class QQmlEngine;

template<typename T>
struct CoreSingleton
{
    static inline T *s_instance = nullptr;

    // Must return exactly T*: with QObject* the engine builds a second instance.
    static T *create(QQmlEngine *, QJSEngine *)
    {
        if (s_instance)
            QJSEngine::setObjectOwnership(s_instance, QJSEngine::CppOwnership);
        return s_instance;
    }
};

struct ReadingPreferencesQmlSingleton : CoreSingleton<ReadingPreferences>
{
    Q_GADGET
    QML_FOREIGN(ReadingPreferences)
    QML_NAMED_ELEMENT(ReadingPreferences)
    QML_SINGLETON
};

struct UiStateQmlSingleton : CoreSingleton<UiState>
{
    Q_GADGET
    QML_FOREIGN(UiState)
    QML_NAMED_ELEMENT(UiState)
    QML_SINGLETON
};
