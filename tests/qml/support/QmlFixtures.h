#pragma once

// The fixtures a QML test asks for, as the singleton `Fixtures` of the module
// "VeloranTest" 1.0. Files go to the workspace of the running test file,
// which the harness empties between files.

#include "Patience.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

class AppObjects;

class QmlFixtures : public QObject
{
    Q_OBJECT
    // How long a test waits for the program's work (a book opened and laid
    // out, an image read, a file written) before it fails: the timeout to
    // give tryCompare, tryVerify and a spy's wait for such work.
    Q_PROPERTY(int patience READ patience CONSTANT)

public:
    int patience() const { return TestSupport::kPatienceMs; }

    // Points the fixtures at a new test file's folder and core objects.
    void setWorkspace(const QString &folder, AppObjects *objects);

    // Path of a new plain-text book of `paragraphs` paragraphs.
    Q_INVOKABLE QString textBook(int paragraphs);
    // Path of a new folder of PNG pages, one per size (Qt.size(w, h)), in order.
    Q_INVOKABLE QString imageFolder(const QVariantList &sizes);
    // Path of a new plain-text book of the given paragraphs, in order.
    Q_INVOKABLE QString textBookOf(const QStringList &paragraphs);
    // The content width a row's layout (the reading model's "layout" role,
    // as a painted item holds it) was made for; -1 when it holds none.
    Q_INVOKABLE double layoutWidth(const QVariant &layout) const;
    // Replaces the settings array "history" by `rows`, each a map with
    // "filePath", "progress" (default 0) and "lastOpened" (a date or ISO text;
    // by default one minute older per row, newest first).
    Q_INVOKABLE void writeHistory(const QVariantList &rows);
    // Path of a new file at `name` in the workspace (folders made as needed)
    // holding `text` in UTF-8: a titled text book, a page that is no picture.
    Q_INVOKABLE QString textFile(const QString &name, const QString &text);

private:
    QString nextPath(const QString &pattern);
    // path when it was written, else empty with a warning (which fails the test).
    static QString checked(const QString &path, bool written);

    QString m_folder;
    AppObjects *m_objects = nullptr;
    int m_counter = 0;
};
