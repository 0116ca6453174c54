#pragma once

// The glue between the open book and the state that outlives it: hands each
// new reader to the reading model, keeps the open book's history row and the
// last file path current, and saves the history, the reading preferences and
// the interface state at quit. Every sender lives on the GUI thread, so the
// slots run inside the emitting call.

#include <QObject>

class AppState;
class Book;
class HistoryModel;
class QSettings;
class ReadingModel;
class ReadingPreferences;
class UiState;

class AppCoordinator : public QObject
{
    Q_OBJECT

public:
    AppCoordinator(Book &book, ReadingModel &readingModel, HistoryModel &history, UiState &uiState,
        ReadingPreferences &preferences, AppState &appState, QSettings &settings,
        QObject *parent = nullptr);

private slots:
    void onBookChanged();
    void snapshotOutgoingBook();
    void onPositionSaved();
    void onAboutToQuit();

private:
    Book &m_book;
    ReadingModel &m_readingModel;
    HistoryModel &m_history;
    UiState &m_uiState;
    ReadingPreferences &m_preferences;
    AppState &m_appState;
    QSettings &m_settings;
};
