#pragma once

// The glue between the open book and the state that outlives it: hands each
// new reader to the reading model, keeps the open book's history row and the
// last file path current, and saves the history, the reading preferences and
// the interface state at quit. Every sender lives on the GUI thread, so the
// slots run inside the emitting call.
//
// A crash or a kill must not lose what the user did, so the state also
// reaches the file while the program runs: the history whenever a book is
// installed or dropped, and at once, with no write delay, when a row is
// removed or the history cleared; the preferences and the
// interface state at every change. Those saves store an empty last file
// path; only the quit-time save names the open book, so a book that crashes
// the program is not reopened at every start. Every saved position also
// saves the history, so its progress is not stale after a kill; the store
// folds those saves into one write per second.
//
// When the settings file cannot be written, or is of another version and
// could not be backed up, the user is told once per run through the error
// card, and the quit line says so instead of "saved".

#include <QObject>

#include <future>

class AppState;
class Book;
class HistoryModel;
class ReadingModel;
class ReadingPreferences;
class UiState;

class AppCoordinator : public QObject
{
    Q_OBJECT

public:
    // What the error card says when the settings file cannot be written.
    static QString saveErrorText(const QString &reason);
    // What it says when a file of another version is kept as it is, and so
    // nothing is saved this run.
    static QString otherVersionKeptText();
    // The log line that names the settings file at quit, saved there or not.
    static void logSaveAtQuit(const AppState &state, bool saved);

    AppCoordinator(Book &book, ReadingModel &readingModel, HistoryModel &history, UiState &uiState,
        ReadingPreferences &preferences, AppState &appState, QObject *parent = nullptr);

private slots:
    void onBookChanged();
    void snapshotOutgoingBook();
    void onPositionSaved();
    void onAboutToQuit();

private:
    // Whether `write` has ended with the file holding what it wrote.
    static bool hasWritten(const std::shared_future<bool> &write);
    void onLoadingChanged();
    // Saves the preferences and the interface state, naming no open book.
    void saveRunningState();
    void onWriteErrorChanged();

    Book &m_book;
    ReadingModel &m_readingModel;
    HistoryModel &m_history;
    UiState &m_uiState;
    ReadingPreferences &m_preferences;
    AppState &m_appState;
    bool m_saveErrorShown = false;
    std::shared_future<bool> m_runningStateWrite; // of the file naming no book
};
