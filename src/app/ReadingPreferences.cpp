/*
 * Holds the four text layout preferences: the constructor reads them once from the AppState
 * section "reading" through load, which puts each value into range. Setters change a value and
 * notify without checking it, and save writes all four keys back to the same section.
 */
#include "ReadingPreferences.h"

#include "AppState.h"
#include "NotifyingSetter.h"

#include <QtGlobal>

#include <algorithm>

namespace {

const QString kGroup = QStringLiteral("reading");
const QString kFontSize = QStringLiteral("fontSize");
const QString kLineSpacing = QStringLiteral("lineSpacing");
const QString kHorizontalMargin = QStringLiteral("horizontalMargin");
const QString kVerticalMargin = QStringLiteral("verticalMargin");

// These limits act only in load: a stored 100 loads as 72, and a stored 4 loads as 8.
constexpr int kMinFontSize = 8;
constexpr int kMaxFontSize = 72;
// Any spacing at or below this loads as this value, so a stored 0.05 gives 0.1.
constexpr double kMinLineSpacing = 0.1;

} // namespace

ReadingPreferences::ReadingPreferences(AppState &state, QObject *parent)
    : QObject(parent), m_state(state)
{
    load();
}

void ReadingPreferences::load()
{
    const QVariantMap values = m_state.loadSection(kGroup);
    // Missing keys fall back to the member defaults, so an empty section gives 16, 1.0, 32 and 8.
    // A non-numeric font size reads as 0 and is clamped to 8.
    m_fontSize
        = std::clamp(values.value(kFontSize, m_fontSize).toInt(), kMinFontSize, kMaxFontSize);
    const double spacing = values.value(kLineSpacing, m_lineSpacing).toDouble();
    // "nan" fails the comparison; "inf" parses as a number but is no spacing either.
    m_lineSpacing = spacing > kMinLineSpacing && qIsFinite(spacing) ? spacing : kMinLineSpacing;
    // Negative margins load as 0.
    m_horizontalMargin = std::max(values.value(kHorizontalMargin, m_horizontalMargin).toInt(), 0);
    m_verticalMargin = std::max(values.value(kVerticalMargin, m_verticalMargin).toInt(), 0);
}

void ReadingPreferences::save()
{
    m_state.saveSection(kGroup,
        {
            {kFontSize, m_fontSize},
            {kLineSpacing, m_lineSpacing},
            {kHorizontalMargin, m_horizontalMargin},
            {kVerticalMargin, m_verticalMargin},
        });
}

// There is no range check here: a size of 100 is kept and saved as 100, and only a later load
// clamps it to 72.
void ReadingPreferences::setFontSize(int size)
{
    setNotifying(this, m_fontSize, size, &ReadingPreferences::fontSizeChanged);
}

void ReadingPreferences::setLineSpacing(double spacing)
{
    setNotifying(this, m_lineSpacing, spacing, &ReadingPreferences::lineSpacingChanged);
}

void ReadingPreferences::setHorizontalMargin(int margin)
{
    setNotifying(this, m_horizontalMargin, margin, &ReadingPreferences::horizontalMarginChanged);
}

void ReadingPreferences::setVerticalMargin(int margin)
{
    setNotifying(this, m_verticalMargin, margin, &ReadingPreferences::verticalMarginChanged);
}
