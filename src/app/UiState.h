#pragma once

// The state of the window and its chrome kept between runs, handed to QML as
// a singleton. Loaded as stored from the groups "ui", "customTheme" and
// "window" when constructed, written back only by save().

#include <QObject>
#include <QString>
#include <QVariantMap>

class AppState;

class UiState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString themeName READ themeName WRITE setThemeName NOTIFY themeNameChanged FINAL)
    Q_PROPERTY(QString lastPage READ lastPage WRITE setLastPage NOTIFY lastPageChanged FINAL)
    Q_PROPERTY(
        bool sidebarOpen READ sidebarOpen WRITE setSidebarOpen NOTIFY sidebarOpenChanged FINAL)
    Q_PROPERTY(
        bool barsVisible READ barsVisible WRITE setBarsVisible NOTIFY barsVisibleChanged FINAL)
    Q_PROPERTY(QString lastFilePath READ lastFilePath WRITE setLastFilePath NOTIFY
            lastFilePathChanged FINAL)
    Q_PROPERTY(QVariantMap customThemeColors READ customThemeColors WRITE setCustomThemeColors
            NOTIFY customThemeColorsChanged FINAL)
    Q_PROPERTY(
        int windowWidth READ windowWidth WRITE setWindowWidth NOTIFY windowWidthChanged FINAL)
    Q_PROPERTY(
        int windowHeight READ windowHeight WRITE setWindowHeight NOTIFY windowHeightChanged FINAL)
    Q_PROPERTY(int windowX READ windowX WRITE setWindowX NOTIFY windowXChanged FINAL)
    Q_PROPERTY(int windowY READ windowY WRITE setWindowY NOTIFY windowYChanged FINAL)
    // Why the settings cannot be saved, for the error card until the user
    // dismisses it (by setting it empty); never stored.
    Q_PROPERTY(QString saveError READ saveError WRITE setSaveError NOTIFY saveErrorChanged FINAL)

public:
    // Keeps a reference to `state` (not owned) and loads the three groups.
    explicit UiState(AppState &state, QObject *parent = nullptr);

    QString themeName() const { return m_themeName; }
    QString lastPage() const { return m_lastPage; }
    bool sidebarOpen() const { return m_sidebarOpen; }
    bool barsVisible() const { return m_barsVisible; }
    QString lastFilePath() const { return m_lastFilePath; }
    QVariantMap customThemeColors() const { return m_customThemeColors; }
    int windowWidth() const { return m_windowWidth; }
    int windowHeight() const { return m_windowHeight; }
    int windowX() const { return m_windowX; }
    int windowY() const { return m_windowY; }
    QString saveError() const { return m_saveError; }

    void setThemeName(const QString &name);
    void setLastPage(const QString &page);
    void setSidebarOpen(bool open);
    void setBarsVisible(bool visible);
    void setLastFilePath(const QString &path);
    void setCustomThemeColors(const QVariantMap &colors);
    void setWindowWidth(int width);
    void setWindowHeight(int height);
    void setWindowX(int x);
    void setWindowY(int y);
    void setSaveError(const QString &error);

    // Saves the groups "ui", "customTheme" (absent when the map is empty)
    // and "window" with the current values; only the keys changed here are
    // written, so another instance's changes to the others stay.
    void save();
    // The same, with `storedLastFilePath` written in place of the last file
    // path: saves made while the program runs name no open book, so a book
    // that crashes the program is not reopened at every start.
    void save(const QString &storedLastFilePath);

signals:
    void themeNameChanged();
    void lastPageChanged();
    void sidebarOpenChanged();
    void barsVisibleChanged();
    void lastFilePathChanged();
    void customThemeColorsChanged();
    void windowWidthChanged();
    void windowHeightChanged();
    void windowXChanged();
    void windowYChanged();
    void saveErrorChanged();

private:
    void load();

    AppState &m_state;
    QString m_themeName = QStringLiteral("dark");
    QString m_lastPage = QStringLiteral("starter");
    bool m_sidebarOpen = false;
    bool m_barsVisible = true;
    QString m_lastFilePath;
    QVariantMap m_customThemeColors;
    int m_windowWidth = 1024;
    int m_windowHeight = 768;
    int m_windowX = -1;
    int m_windowY = -1;
    QString m_saveError;
};
