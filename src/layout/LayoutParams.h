#pragma once

// What a chunk is laid out at: the reader's width, font size, line spacing
// and fallback font.

#include <QString>

struct LayoutParams
{
    double contentWidth = 0.0;
    double fontSize = 16.0; // reader's size; list markers without a size use it
    double lineSpacing = 1.0; // line-height factor for paragraphs that set none
    QString fontFamily; // fallback for list markers; empty: platform default

    bool operator==(const LayoutParams &) const = default;
};
