#include "AppCoordinator.h"

#include "Book.h"
#include "FormatReader.h"
#include "HistoryModel.h"
#include "ReadingModel.h"
#include "ReadingPreferences.h"
#include "UiState.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSettings>

AppCoordinator::AppCoordinator(Book &book, ReadingModel &readingModel, HistoryModel &history,
    UiState &uiState, ReadingPreferences &preferences, AppState &appState, QSettings &settings,
    QObject *parent)
    : QObject(parent), m_book(book), m_readingModel(readingModel), m_history(history),
      m_uiState(uiState), m_preferences(preferences), m_appState(appState), m_settings(settings)
{
    connect(&m_book, &Book::willOpenNewBook, this, &AppCoordinator::snapshotOutgoingBook);
    connect(&m_book, &Book::willCloseBook, this, &AppCoordinator::snapshotOutgoingBook);
    connect(&m_readingModel, &ReadingModel::positionSaved, this, &AppCoordinator::onPositionSaved);
    connect(&m_book, &Book::bookChanged, this, &AppCoordinator::onBookChanged);
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &AppCoordinator::onAboutToQuit);

    connect(&m_book, &Book::loadingChanged, this, &AppCoordinator::onLoadingChanged);
    m_stateSaveTimer.setSingleShot(true);
    m_stateSaveTimer.setInterval(kStateSaveDelayMs);
    connect(&m_stateSaveTimer, &QTimer::timeout, this, &AppCoordinator::saveRunningState);
    for (const auto changed : {&ReadingPreferences::fontSizeChanged,
             &ReadingPreferences::lineSpacingChanged, &ReadingPreferences::horizontalMarginChanged,
             &ReadingPreferences::verticalMarginChanged})
        connect(&m_preferences, changed, this, &AppCoordinator::scheduleStateSave);
    for (const auto changed : {&UiState::themeNameChanged, &UiState::lastPageChanged,
             &UiState::sidebarOpenChanged, &UiState::barsVisibleChanged,
             &UiState::customThemeColorsChanged, &UiState::windowWidthChanged,
             &UiState::windowHeightChanged, &UiState::windowXChanged, &UiState::windowYChanged})
        connect(&m_uiState, changed, this, &AppCoordinator::scheduleStateSave);
}

void AppCoordinator::onBookChanged()
{
    if (m_book.hasBook()) {
        FormatReader *reader = m_book.reader();
        const QString path = reader->filePath();
        m_readingModel.setReader(reader);
        m_uiState.setLastFilePath(path);
        m_history.addOrUpdateBook(path, -1.0);
    } else {
        m_readingModel.setReader(nullptr);
        m_uiState.setLastFilePath(QString());
    }
    // The outgoing book's progress was recorded when it was about to go.
    m_history.save(m_appState);
}

void AppCoordinator::snapshotOutgoingBook()
{
    if (m_book.hasBook())
        m_history.addOrUpdateBook(m_book.filePath(), m_readingModel.progress());
}

void AppCoordinator::onPositionSaved()
{
    snapshotOutgoingBook();
}

void AppCoordinator::onAboutToQuit()
{
    m_stateSaveTimer.stop();
    if (m_book.hasBook()) {
        m_history.addOrUpdateBook(m_book.filePath(), m_readingModel.progress());
        m_uiState.setLastFilePath(m_book.filePath());
    } else {
        m_uiState.setLastFilePath(QString());
    }
    m_history.save(m_appState);
    m_preferences.save();
    m_uiState.save();
    qInfo() << "Settings saved to:" << m_settings.fileName();
}

void AppCoordinator::onLoadingChanged()
{
    // From the start of an open until quit the file names no book: if this
    // one brings the program down, the next start does not open it again.
    if (m_book.loading())
        saveRunningState();
}

void AppCoordinator::scheduleStateSave()
{
    // Not restarted by later changes: a steady stream of them (a window
    // being dragged) still reaches the file once a second.
    if (!m_stateSaveTimer.isActive())
        m_stateSaveTimer.start();
}

void AppCoordinator::saveRunningState()
{
    m_stateSaveTimer.stop();
    m_preferences.save();
    m_uiState.save(QString());
}
