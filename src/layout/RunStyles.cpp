// The style of a run as preparation uses it: the font it resolves to, its
// text transform, and its lengths scaled from the base size to the reader's.

#include "ChunkLayoutEngine_p.h"
#include "FontFamilies.h"

#include <QFont>

namespace ChunkLayoutEngine::detail {

namespace {

// Largest pixel size handed to a font: beyond it glyph caches grow without
// use, and qRound would overflow.
constexpr double kMaxFontPixelSize = 10000.0;

// ASCII letters pass at once; above 0x7F the Unicode letter category decides, so digits,
// apostrophes and hyphens end a word.
bool isCapitalizeLetter(QChar c)
{
    const char16_t u = c.unicode();
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z'))
        return true;
    return u >= 0x80 && c.isLetter();
}

// Upper-cases the first letter of each run of letters and leaves the rest as it is: "o'neil" gives
// 'O', then the apostrophe clears inWord, so 'n' becomes 'N' and the result is "O'Neil".
QString capitalize(QString text)
{
    bool inWord = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!isCapitalizeLetter(c)) {
            inWord = false;
        } else if (!inWord) {
            text[i] = c.toUpper();
            inWord = true;
        }
    }
    return text;
}

} // namespace

// Only the first family counts: the three generic names set a style hint and a fixed family, and
// any other name goes through FontFamilies::matched.
QFont resolveFont(const TextStyle &style, double defaultSize, const QString &fallbackFamily)
{
    QFont font;
    if (!style.fontFamilies.isEmpty()) {
        const QString family = style.fontFamilies.constFirst();
        if (family.compare(QLatin1String("serif"), Qt::CaseInsensitive) == 0) {
            font.setStyleHint(QFont::Serif, QFont::PreferDefault);
            font.setFamily(QStringLiteral("Times New Roman"));
        } else if (family.compare(QLatin1String("sans-serif"), Qt::CaseInsensitive) == 0) {
            font.setStyleHint(QFont::SansSerif, QFont::PreferDefault);
            font.setFamily(QStringLiteral("Helvetica"));
        } else if (family.compare(QLatin1String("monospace"), Qt::CaseInsensitive) == 0) {
            font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
            font.setFamily(QStringLiteral("Courier"));
        } else {
            font.setFamily(FontFamilies::matched(family));
        }
    } else if (!fallbackFamily.isEmpty()) {
        font.setFamily(fallbackFamily);
    }
    // The size falls back from the style's size to defaultSize to kBaseFontSize.
    double size = isSet(style.fontSize) ? style.fontSize : defaultSize;
    if (!isSet(size))
        size = kBaseFontSize;
    size = std::min(size, kMaxFontPixelSize);
    // 0.75 is 72/96, points per pixel at 96 dpi: 16 px gives 12 pt. Any size under 1.5, zero or
    // negative included, ends at a pixel size of 1.
    font.setPointSizeF(0.75 * size);
    font.setPixelSize(std::max(1, qRound(size)));
    // Clamped to 1..1000, the range QFont::Weight takes.
    font.setWeight(QFont::Weight(std::clamp(style.weight, 1, 1000)));
    font.setItalic(style.italic);
    font.setCapitalization(style.smallCaps ? QFont::SmallCaps : QFont::MixedCase);
    // A zero or non-finite spacing leaves the font's default spacing.
    if (style.letterSpacing != 0.0 && std::isfinite(style.letterSpacing))
        font.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
    font.setUnderline(style.underline);
    font.setStrikeOut(style.strikeOut);
    font.setOverline(style.overline);
    return font;
}

// Any transform other than the three named returns the text unchanged.
QString transformText(const QString &text, int transform)
{
    switch (transform) {
    case TextStyle::Uppercase:
        return text.toUpper();
    case TextStyle::Lowercase:
        return text.toLower();
    case TextStyle::Capitalize:
        return capitalize(text);
    default:
        return text;
    }
}

// Non-finite lengths, given or made by the scaling, become 0 whether or not scale is set.
TextStyle scaledStyle(TextStyle style, double s, bool scale)
{
    if (scale) {
        style.fontSize *= s;
        style.letterSpacing *= s;
        style.verticalOffset *= s;
    }
    style.fontSize = finiteOr(style.fontSize, 0.0);
    style.letterSpacing = finiteOr(style.letterSpacing, 0.0);
    style.verticalOffset = finiteOr(style.verticalOffset, 0.0);
    return style;
}

BoxStyle scaledBox(BoxStyle box, double s, bool scale)
{
    double *lengths[] = {&box.marginTop, &box.marginBottom, &box.marginLeft, &box.marginRight,
        &box.paddingTop, &box.paddingBottom, &box.paddingLeft, &box.paddingRight, &box.borderTop,
        &box.borderBottom, &box.borderLeft, &box.borderRight};
    for (double *v : lengths)
        *v = finiteOr(scale ? *v * s : *v, 0.0);
    return box;
}

} // namespace ChunkLayoutEngine::detail
