/*
 * Mirrors the window's chrome settings as notifying properties, loading them from AppState's
 * sections at construction. When a key is missing, the member's initializer stays as its default.
 * Setters only change members and emit; storage changes only when save() runs. save() builds the
 * ui and window groups from the members and passes the custom theme map through unchanged.
 */
#include "UiState.h"

#include "AppState.h"
#include "NotifyingSetter.h"

namespace {

const QString kUiGroup = QStringLiteral("ui");
const QString kCustomThemeGroup = QStringLiteral("customTheme");
const QString kWindowGroup = QStringLiteral("window");

const QString kThemeName = QStringLiteral("themeName");
const QString kLastPage = QStringLiteral("lastPage");
const QString kSidebarOpen = QStringLiteral("sidebarOpen");
const QString kBarsVisible = QStringLiteral("barsVisible");
const QString kLastFilePath = QStringLiteral("lastFilePath");
const QString kWidth = QStringLiteral("width");
const QString kHeight = QStringLiteral("height");
const QString kX = QStringLiteral("x");
const QString kY = QStringLiteral("y");

} // namespace

UiState::UiState(AppState &state, QObject *parent) : QObject(parent), m_state(state)
{
    load();
}

void UiState::load()
{
    // Taken as stored: the window places and sizes itself from these.
    const QVariantMap ui = m_state.loadSection(kUiGroup);
    // The current member is the fallback, so a missing key keeps the header default; for example,
    // themeName stays "dark".
    m_themeName = ui.value(kThemeName, m_themeName).toString();
    m_lastPage = ui.value(kLastPage, m_lastPage).toString();
    m_sidebarOpen = ui.value(kSidebarOpen, m_sidebarOpen).toBool();
    m_barsVisible = ui.value(kBarsVisible, m_barsVisible).toBool();
    m_lastFilePath = ui.value(kLastFilePath, m_lastFilePath).toString();

    // Taken whole: whatever keys the stored group holds become the colours, with nothing merged
    // in.
    m_customThemeColors = m_state.loadSection(kCustomThemeGroup);

    const QVariantMap window = m_state.loadSection(kWindowGroup);
    // A stored value that is not a number reads as 0, since toInt returns 0 when conversion fails;
    // only a missing key keeps the default.
    m_windowWidth = window.value(kWidth, m_windowWidth).toInt();
    m_windowHeight = window.value(kHeight, m_windowHeight).toInt();
    m_windowX = window.value(kX, m_windowX).toInt();
    m_windowY = window.value(kY, m_windowY).toInt();
}

void UiState::save()
{
    save(m_lastFilePath);
}

void UiState::save(const QString &storedLastFilePath)
{
    m_state.saveSection(kUiGroup,
        {
            {kThemeName, m_themeName},
            {kLastPage, m_lastPage},
            {kSidebarOpen, m_sidebarOpen},
            {kBarsVisible, m_barsVisible},
            {kLastFilePath, storedLastFilePath},
        });
    m_state.saveSection(kCustomThemeGroup, m_customThemeColors);
    m_state.saveSection(kWindowGroup,
        {
            {kWidth, m_windowWidth},
            {kHeight, m_windowHeight},
            {kX, m_windowX},
            {kY, m_windowY},
        },
        // One window's place and size, never half of another's.
        AppState::GroupKeys::Together);
}

void UiState::setThemeName(const QString &name)
{
    setNotifying(this, m_themeName, name, &UiState::themeNameChanged);
}

void UiState::setLastPage(const QString &page)
{
    setNotifying(this, m_lastPage, page, &UiState::lastPageChanged);
}

void UiState::setSidebarOpen(bool open)
{
    setNotifying(this, m_sidebarOpen, open, &UiState::sidebarOpenChanged);
}

void UiState::setBarsVisible(bool visible)
{
    setNotifying(this, m_barsVisible, visible, &UiState::barsVisibleChanged);
}

void UiState::setLastFilePath(const QString &path)
{
    setNotifying(this, m_lastFilePath, path, &UiState::lastFilePathChanged);
}

void UiState::setCustomThemeColors(const QVariantMap &colors)
{
    setNotifying(this, m_customThemeColors, colors, &UiState::customThemeColorsChanged);
}

void UiState::setWindowWidth(int width)
{
    setNotifying(this, m_windowWidth, width, &UiState::windowWidthChanged);
}

void UiState::setWindowHeight(int height)
{
    setNotifying(this, m_windowHeight, height, &UiState::windowHeightChanged);
}

void UiState::setWindowX(int x)
{
    setNotifying(this, m_windowX, x, &UiState::windowXChanged);
}

void UiState::setWindowY(int y)
{
    setNotifying(this, m_windowY, y, &UiState::windowYChanged);
}

// saveError has a setter like the others, but save() never writes it, so it lasts only for this
// run.
void UiState::setSaveError(const QString &error)
{
    setNotifying(this, m_saveError, error, &UiState::saveErrorChanged);
}
