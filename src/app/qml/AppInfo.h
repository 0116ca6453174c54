#pragma once

// Facts about the program for QML; the engine makes and owns the one instance.

#include "AppObjects.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AppInfo : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool isDebugBuild READ isDebugBuild CONSTANT FINAL)
    Q_PROPERTY(QString version READ version CONSTANT FINAL)

public:
    using QObject::QObject;

    bool isDebugBuild() const { return false; }
    QString version() const { return QString::fromLatin1(AppObjects::kVersion); }
};
