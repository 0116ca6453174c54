#pragma once

// The settings file as this instance knows it: read at start, then changed
// by each write, and read again when another instance replaced the file.
//
// Threading: the settings writer's thread changes the document, and the GUI
// thread's loads read it; both only while they hold the mutex (reading a
// document may sort its keys: IniDocument).

#include "IniDocument.h"

#include <QByteArrayView>
#include <QMutex>
#include <QString>

struct SettingsDocument
{
    // The settings version this build reads and writes, and its key.
    static constexpr int kVersion = 4;
    static inline const QString kVersionKey = QStringLiteral("version");

    QMutex mutex;
    IniDocument document;

    // The file's text as a document of this version: the version written
    // in when it holds another (an empty or erased file).
    static IniDocument ofVersion(QByteArrayView text);
};
