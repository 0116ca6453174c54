#pragma once

// The one open book, handed to QML as the singleton Book. It owns the open
// FormatReader alone and opens books on the global thread pool, so the
// window stays responsive while a large book is parsed. Every open and close
// advances a load generation; a load result that carries an older number is
// dropped, so only the latest open can change the book. Each load also has a
// stop flag, set once its result is no longer wanted: the reader then ends
// at its next step.

#include "StopFlag.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>

#include <future>
#include <memory>
#include <optional>

class FormatReader;
class FormatRegistry;
class IFileDialogService;
class QUrl;

class Book : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hasBook READ hasBook NOTIFY bookChanged FINAL)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged FINAL)
    Q_PROPERTY(QString title READ title NOTIFY bookChanged FINAL)
    Q_PROPERTY(QString author READ author NOTIFY bookChanged FINAL)
    Q_PROPERTY(QString filePath READ filePath NOTIFY bookChanged FINAL)
    Q_PROPERTY(QString coverImageUrl READ coverImageUrl NOTIFY bookChanged FINAL)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged FINAL)

public:
    // Keeps both references (not owned); the dialog's choices open books.
    Book(IFileDialogService &dialog, FormatRegistry &registry, QObject *parent = nullptr);
    // Stops the loads and waits for them, so no job outlives the Book; their
    // results are never applied.
    ~Book() override;

    // For quitting: the load jobs that have not started never run and the
    // running one stops at its next step. Does not wait.
    void stopLoads();

    Book(const Book &) = delete;
    Book &operator=(const Book &) = delete;

    // A URL that is not a local file opens the empty path, which no format takes.
    Q_INVOKABLE void openFromUrl(const QUrl &url);
    // Starts opening the book at `path` and returns at once; an image file
    // opens the folder that holds it.
    Q_INVOKABLE void openFromPath(const QString &path);
    // Offers every book and image extension in the open dialog.
    Q_INVOKABLE void browseAndOpen();
    Q_INVOKABLE void close();
    Q_INVOKABLE void clearError();

    // The open reader (still owned by the Book), null when no book is open.
    // Valid until the next bookChanged.
    FormatReader *reader() const { return m_reader.get(); }

    bool hasBook() const { return m_reader != nullptr; }
    bool loading() const { return m_loading; }
    QString title() const;
    QString author() const;
    QString filePath() const;
    QString coverImageUrl() const;
    QString errorMessage() const { return m_errorMessage; }

    // The load started next (from loadingChanged on) reads nothing of its
    // book before `ready` is: its job waits for it, off the GUI thread.
    void holdNextReadUntil(std::shared_future<bool> ready) { m_readReady = std::move(ready); }

    // The error text of a failed open whose reader gave none.
    static QString fallbackError(const QString &target);

signals:
    // Emitted while the outgoing reader is still open.
    void willOpenNewBook();
    void willCloseBook();
    void bookChanged();
    void loadingChanged();
    void errorMessageChanged();

private:
    using ReaderHolder = std::shared_ptr<std::unique_ptr<FormatReader>>;

    void openImpl(const QString &path);
    // The current load's result is no longer wanted: its reader stops.
    void stopCurrentLoad();
    void startLoad(const QString &target, int number, const StopFlag &stop);
    void applySuccess(int number, const ReaderHolder &holder);
    void applyFailure(int number, const QString &target, const QString &failure);
    void setLoading(bool loading);

    IFileDialogService &m_dialog;
    FormatRegistry &m_registry;
    std::unique_ptr<FormatReader> m_reader;
    QString m_errorMessage;
    bool m_loading = false;
    int m_generation = 0;
    QList<QFuture<void>> m_loadFutures;
    std::optional<StopSource> m_loadStop; // of the current load; none when none runs
    QString m_loadTarget; // what the current load opens
    std::shared_future<bool> m_readReady; // what the next load waits for, if anything
};
