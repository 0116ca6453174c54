#pragma once

// The application's long-lived core objects, built in start-up order and
// handed to a QML engine. The application, the QML tests and the screenshot
// tool all build them here, so each runs over the same objects.

#include <QString>

#include <memory>

class AppState;
class BookPositionStore;
class FormatRegistry;
class QQmlEngine;
class QSettings;
class ReadingPreferences;
class UiState;

class AppObjects
{
public:
    // Builds the objects over the INI file at settingsPath, or over the
    // user's own settings file when it is empty. Only the settings version
    // rule may write to the file.
    explicit AppObjects(const QString &settingsPath = QString());

    // What start-up sets on the application before any object is built: the
    // INI settings format, the organisation and application names, the
    // version and the Qt Quick Controls style "Basic". Call once the
    // application object exists and before the first QML engine.
    static void configureApplication();
    // Clears the QML singletons that point here, then destroys the objects in
    // reverse order of creation.
    ~AppObjects();

    AppObjects(const AppObjects &) = delete;
    AppObjects &operator=(const AppObjects &) = delete;

    QSettings &settings() { return *m_settings; }
    AppState &appState() { return *m_appState; }
    ReadingPreferences &readingPreferences() { return *m_readingPreferences; }
    UiState &uiState() { return *m_uiState; }
    BookPositionStore &positions() { return *m_positions; }
    FormatRegistry &formats() { return *m_formats; }

    // Makes the objects reachable from QML in engine: the import path of the
    // module's resources, the core singletons, the root context properties,
    // the image providers (the engine owns them) and the icon font. Call
    // before the engine loads a document that uses them.
    void installInto(QQmlEngine &engine);

    // Adds the icon font to the application's fonts once per process; true
    // when it is available.
    static bool loadIconFont();

private:
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<AppState> m_appState;
    std::unique_ptr<ReadingPreferences> m_readingPreferences;
    std::unique_ptr<UiState> m_uiState;
    std::unique_ptr<BookPositionStore> m_positions;
    std::unique_ptr<FormatRegistry> m_formats;
};
