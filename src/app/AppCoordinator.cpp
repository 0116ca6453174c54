#include "AppCoordinator.h"

#include "AppState.h"
#include "Book.h"
#include "FormatReader.h"
#include "HistoryModel.h"
#include "ReadingModel.h"
#include "ReadingPreferences.h"
#include "UiState.h"

#include <QCoreApplication>
#include <QDebug>

AppCoordinator::AppCoordinator(Book &book, ReadingModel &readingModel, HistoryModel &history,
    UiState &uiState, ReadingPreferences &preferences, AppState &appState, QObject *parent)
    : QObject(parent), m_book(book), m_readingModel(readingModel), m_history(history),
      m_uiState(uiState), m_preferences(preferences), m_appState(appState)
{
    connect(&m_book, &Book::willOpenNewBook, this, &AppCoordinator::snapshotOutgoingBook);
    connect(&m_book, &Book::willCloseBook, this, &AppCoordinator::snapshotOutgoingBook);
    connect(&m_readingModel, &ReadingModel::positionSaved, this, &AppCoordinator::onPositionSaved);
    connect(&m_book, &Book::bookChanged, this, &AppCoordinator::onBookChanged);
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &AppCoordinator::onAboutToQuit);

    connect(&m_book, &Book::loadingChanged, this, &AppCoordinator::onLoadingChanged);
    // A removed book must stay removed after a kill, and in the file before
    // another instance's next save: written at once, without the write
    // delay, but off the GUI thread, which a large history held for a whole
    // write of the file.
    connect(&m_history, &QAbstractItemModel::rowsRemoved, this, [this] {
        m_history.save(m_appState);
        m_appState.writeSoon();
    });
    // Saved at every change: the store folds a burst of them (a window being
    // dragged) into one write.
    for (const auto changed : {&ReadingPreferences::fontSizeChanged,
             &ReadingPreferences::lineSpacingChanged, &ReadingPreferences::horizontalMarginChanged,
             &ReadingPreferences::verticalMarginChanged})
        connect(&m_preferences, changed, this, &AppCoordinator::saveRunningState);
    for (const auto changed : {&UiState::themeNameChanged, &UiState::lastPageChanged,
             &UiState::sidebarOpenChanged, &UiState::barsVisibleChanged,
             &UiState::customThemeColorsChanged, &UiState::windowWidthChanged,
             &UiState::windowHeightChanged, &UiState::windowXChanged, &UiState::windowYChanged})
        connect(&m_uiState, changed, this, &AppCoordinator::saveRunningState);

    connect(&m_appState, &AppState::writeErrorChanged, this, &AppCoordinator::onWriteErrorChanged);
    onWriteErrorChanged(); // the version rule's write at start may have failed
}

QString AppCoordinator::saveErrorText(const QString &reason)
{
    return QStringLiteral("Your reading position and history cannot be saved: %1").arg(reason);
}

QString AppCoordinator::otherVersionKeptText()
{
    return QStringLiteral(
        "Settings from another version of Veloran could not be backed up, so they are left as "
        "they are. This session uses default settings and saves nothing: no reading positions, "
        "history or preferences. The next start tries again.");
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
    m_history.save(m_appState);
}

void AppCoordinator::onAboutToQuit()
{
    if (m_book.hasBook()) {
        m_history.addOrUpdateBook(m_book.filePath(), m_readingModel.progress());
        m_uiState.setLastFilePath(m_book.filePath());
    } else {
        m_uiState.setLastFilePath(QString());
    }
    m_history.save(m_appState);
    m_preferences.save();
    m_uiState.save();
    logSaveAtQuit(m_appState, m_appState.flush());
}

void AppCoordinator::logSaveAtQuit(const AppState &state, bool saved)
{
    if (saved) {
        qInfo() << "Settings saved to:" << state.fileName();
    } else {
        qWarning().noquote() << QStringLiteral("Settings could not be saved to \"%1\": %2")
                                    .arg(state.fileName(), state.writeError());
    }
}

bool AppCoordinator::hasWritten(const std::shared_future<bool> &write)
{
    if (!write.valid() || write.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return false;
    try {
        return write.get();
    } catch (const std::future_error &) { // the writer ended before it wrote
        return false;
    }
}

void AppCoordinator::onWriteErrorChanged()
{
    const QString reason = m_appState.writeError();
    if (reason.isEmpty() || m_saveErrorShown)
        return;
    m_saveErrorShown = true;
    m_uiState.setSaveError(
        m_appState.savesToFile() ? saveErrorText(reason) : otherVersionKeptText());
}

void AppCoordinator::onLoadingChanged()
{
    // From the start of an open until quit the file names no book: if this
    // one brings the program down, the next start does not open it again.
    if (!m_book.loading())
        return;
    saveRunningState();
    // Only the file of the last quit names a book; once a running save has
    // been written, later ones need not be waited for.
    if (hasWritten(m_runningStateWrite))
        return;
    // Written on the writer's thread, which may take a while on a busy disk:
    // the book's load waits for it on the pool, the window does not.
    m_runningStateWrite = m_appState.writeSoonAwaitable();
    m_book.holdNextReadUntil(m_runningStateWrite);
}

void AppCoordinator::saveRunningState()
{
    m_preferences.save();
    m_uiState.save(QString());
}
