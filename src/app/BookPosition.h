#pragma once

// Where the reader stopped in one book, and the three per-book display
// choices. Stored unchecked; the reading model limits the values it applies.
struct BookPosition
{
    // Text books: the row at the top of the view. Page-image books: the first
    // page of the spread shown.
    int chunkIndex = 0;
    // Text books: pixels from the top of that row to the top of the view.
    double intraOffset = 0.0;
    // Reading progress, 0 to 1, as the view reports it.
    double progress = 0.0;
    // Page-image books: pair the pages shifted by one.
    bool pageShift = true;
    // Page-image books: right-to-left page order.
    bool mangaRTL = true;
    // Text books: paint the book's own text and background colours.
    bool useBookColours = false;

    friend bool operator==(const BookPosition &, const BookPosition &) = default;
};
