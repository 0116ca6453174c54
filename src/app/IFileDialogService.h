#pragma once

// The open-file dialog as Book sees it, so that the open book needs no
// widget and tests can stand in for the platform dialog.

#include <QList>
#include <QObject>
#include <QString>

class IFileDialogService : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~IFileDialogService() override = default;

    // Lets the user choose a book with one of `extensions` (lower case,
    // without dot); a choice is announced through fileSelected, a cancel
    // announces nothing.
    virtual void open(const QList<QString> &extensions) = 0;

signals:
    void fileSelected(const QString &path);
};
