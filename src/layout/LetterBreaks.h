#pragma once

// Scripts written without spaces between words, whose lines break between
// characters: CJK symbols and punctuation, kana, ideographs (with the
// supplementary planes' ideographs, seen here as their high surrogates),
// compatibility ideographs and forms, and full-width forms. Preparation
// breaks such text between its letters, and the layout estimate counts it
// as such; both read this one table.

#include <QStringView>

namespace LetterBreaks {

struct Range
{
    char16_t first;
    char16_t last;
};

inline constexpr Range kRanges[] = {
    {0x2E80, 0x9FFF}, // CJK symbols and punctuation, kana, ideographs
    {0xD840, 0xD87F}, // high surrogates of the supplementary ideographs
    {0xF900, 0xFAFF}, // compatibility ideographs
    {0xFE30, 0xFE4F}, // compatibility forms
    {0xFF00, 0xFFEF}, // full-width forms
};

inline bool between(char16_t u)
{
    // Most text is below the first range: one comparison.
    if (u < kRanges[0].first)
        return false;
    for (const Range &range : kRanges) {
        if (u >= range.first && u <= range.last)
            return true;
    }
    return false;
}

// Whether any character of the text breaks between letters.
inline bool anyIn(QStringView text)
{
    for (const QChar c : text) {
        if (between(c.unicode()))
            return true;
    }
    return false;
}

} // namespace LetterBreaks
