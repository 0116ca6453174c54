#pragma once

// The text layout preferences of the settings panel, handed to QML as a
// singleton. Loaded (with limits) from the group "reading" when constructed,
// written back only by save().

#include <QObject>

class AppState;

class ReadingPreferences : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int fontSize READ fontSize WRITE setFontSize NOTIFY fontSizeChanged FINAL)
    Q_PROPERTY(
        double lineSpacing READ lineSpacing WRITE setLineSpacing NOTIFY lineSpacingChanged FINAL)
    Q_PROPERTY(int horizontalMargin READ horizontalMargin WRITE setHorizontalMargin NOTIFY
            horizontalMarginChanged FINAL)
    Q_PROPERTY(int verticalMargin READ verticalMargin WRITE setVerticalMargin NOTIFY
            verticalMarginChanged FINAL)

public:
    // Keeps a reference to `state` (not owned) and loads the group "reading".
    explicit ReadingPreferences(AppState &state, QObject *parent = nullptr);

    int fontSize() const { return m_fontSize; }
    double lineSpacing() const { return m_lineSpacing; }
    int horizontalMargin() const { return m_horizontalMargin; }
    int verticalMargin() const { return m_verticalMargin; }

    // Setters store any value unchanged; limits apply only when loading.
    void setFontSize(int size);
    void setLineSpacing(double spacing);
    void setHorizontalMargin(int margin);
    void setVerticalMargin(int margin);

    // Saves the group "reading" with the current values; only the keys
    // changed here are written, so another instance's changes stay.
    void save();

signals:
    void fontSizeChanged();
    void lineSpacingChanged();
    void horizontalMarginChanged();
    void verticalMarginChanged();

private:
    void load();

    AppState &m_state;
    int m_fontSize = 16;
    double m_lineSpacing = 1.0;
    int m_horizontalMargin = 32;
    int m_verticalMargin = 8;
};
