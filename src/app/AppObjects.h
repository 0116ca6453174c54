#pragma once

// The application's long-lived core objects, built in start-up order and
// handed to a QML engine. The application, the QML tests and the screenshot
// tool all build them here, so each runs over the same objects.

#include "IFileDialogService.h"
#include "StopFlag.h"

#include <QDeadlineTimer>
#include <QString>

#include <memory>

class AppCoordinator;
class AppState;
class Book;
class BookImageResolver;
class BookPositionStore;
class FormatRegistry;
class HistoryModel;
class IWebImageStorage;
class QIcon;
class QQmlEngine;
class ReadingModel;
class ReadingPreferences;
class UiState;
class WebImageProvider;

class AppObjects
{
public:
    struct Options
    {
        // The INI file; empty: the user's own settings file.
        QString settingsPath;
        // The web image cache; empty: the user's cache folder.
        QString webCacheFolder;
        // What the "Files" entry opens; null: the platform's open dialog.
        std::unique_ptr<IFileDialogService> fileDialog;
        // The book named on the command line. When it names an existing file
        // or folder it becomes the last file path, made absolute, which the
        // main window opens at start.
        QString openPath;
    };

    // The application version, also AppInfo.version in QML.
    static constexpr char kVersion[] = VELORAN_VERSION;

    // Options for objects that write only beside settingsPath (tests, tools):
    // the web image cache goes into a folder next to the file.
    static Options isolated(const QString &settingsPath);
    // The user's own settings file, where QSettings keeps it.
    static QString defaultSettingsPath();

    // Builds every object; only the settings version rule may write to the
    // file. The history starts its background metadata reads.
    explicit AppObjects(Options options = {});

    // What start-up sets on the application before any object is built: the
    // INI settings format, the organisation and application names, the
    // version, the desktop file name, the window icon and the Qt Quick
    // Controls style "Basic". Call once the application object exists and
    // before the first QML engine.
    static void configureApplication();
    // The application icon in its seven sizes, from the resources.
    static QIcon windowIcon();

    // The first step of shutdown, once no event loop runs: takes the QML
    // singletons and the engine's web provider away from the core, stops the
    // book load, makes running layout passes skip their remaining rows, drops
    // the history's metadata reads (queued loads and reads never run, running
    // ones stop at their next step) and every image read not started yet
    // (book images, covers, web images, the painted items' fetches and the
    // resolver's web fetches), so that waiting for the pools ends soon. Waits
    // for no job itself. Called again by the destructor; calling it twice
    // does no harm.
    void beginShutdown();
    // beginShutdown(), then lets every pool job end while all objects are
    // alive and destroys the objects in reverse order of creation.
    ~AppObjects();

    // Blocks until every pool the program starts work on (the global pool,
    // the web fetch pool and the painted items' fetch pool) is idle at once,
    // or until `deadline` has passed; whether they are idle.
    static bool waitForPoolJobs(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    // The jobs running on those pools now.
    static int runningPoolJobs();

    AppObjects(const AppObjects &) = delete;
    AppObjects &operator=(const AppObjects &) = delete;

    AppState &appState() { return *m_appState; }
    ReadingPreferences &readingPreferences() { return *m_readingPreferences; }
    UiState &uiState() { return *m_uiState; }
    BookPositionStore &positions() { return *m_positions; }
    FormatRegistry &formats() { return *m_formats; }
    HistoryModel &history() { return *m_history; }
    Book &book() { return *m_book; }
    ReadingModel &readingModel() { return *m_readingModel; }
    BookImageResolver &imageResolver() { return *m_resolver; }

    // Makes the objects reachable from QML in engine: the import path of the
    // module's resources, the core singletons, the root context properties,
    // the image providers (the engine owns them; its "web" provider also
    // serves the resolver until the engine goes) and the icon font. Call
    // before the engine loads a document that uses them.
    void installInto(QQmlEngine &engine);

    // Adds the icon font to the application's fonts once per process; true
    // when it is available.
    static bool loadIconFont();

private:
    std::unique_ptr<AppState> m_appState;
    std::unique_ptr<ReadingPreferences> m_readingPreferences;
    std::unique_ptr<UiState> m_uiState;
    std::unique_ptr<BookPositionStore> m_positions;
    std::unique_ptr<FormatRegistry> m_formats;
    std::unique_ptr<HistoryModel> m_history;
    std::unique_ptr<IFileDialogService> m_fileDialog;
    std::unique_ptr<Book> m_book;
    std::unique_ptr<ReadingModel> m_readingModel;
    std::shared_ptr<IWebImageStorage> m_webStorage;
    std::unique_ptr<BookImageResolver> m_resolver;
    std::unique_ptr<AppCoordinator> m_coordinator;
    // Shared with the image providers of every engine the objects are
    // installed into: set, their queued requests give no image.
    StopSource m_stopImageReads;
};
