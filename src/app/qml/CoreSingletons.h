#pragma once

// QML singletons over core objects that start-up creates and owns. The
// engine asks each wrapper's create() on first use; it hands out the existing
// instance and never owns it. Null until start-up sets the instance.

#include "Book.h"
#include "HistoryModel.h"
#include "ReadingModel.h"
#include "ReadingPreferences.h"
#include "UiState.h"

#include <QJSEngine>
#include <QtQml/qqml.h>

class QQmlEngine;

template <typename T> struct CoreSingleton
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

struct BookQmlSingleton : CoreSingleton<Book>
{
    Q_GADGET
    QML_FOREIGN(Book)
    QML_NAMED_ELEMENT(Book)
    QML_SINGLETON
};

struct ReadingModelQmlSingleton : CoreSingleton<ReadingModel>
{
    Q_GADGET
    QML_FOREIGN(ReadingModel)
    QML_NAMED_ELEMENT(ReadingModel)
    QML_SINGLETON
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

struct HistoryModelQmlSingleton : CoreSingleton<HistoryModel>
{
    Q_GADGET
    QML_FOREIGN(HistoryModel)
    QML_NAMED_ELEMENT(HistoryModel)
    QML_SINGLETON
};
