#pragma once

// The platform's modal open-file dialog.

#include "IFileDialogService.h"

class NativeFileDialogService : public IFileDialogService
{
    Q_OBJECT

public:
    explicit NativeFileDialogService(QObject *parent = nullptr);

    // Blocks in the modal dialog; a chosen file is announced before it returns.
    void open(const QList<QString> &extensions) override;

    // "Book files (*.a *.b);;All files (*)" for the extensions, in order.
    static QString filterFor(const QList<QString> &extensions);
};
