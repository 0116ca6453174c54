#pragma once

// The plain-text books of the test corpus that are stored in a legacy
// encoding, each with its UTF-8 twin: decoding one must give the other's
// letters, and all of its text where the legacy encoding holds every symbol
// the twin uses. Paths are relative to the corpus folder.

#include <QList>

namespace EncodedBooks {

struct Twin
{
    const char *encoding;
    const char *file;
    const char *utf8Twin;
    // False where the legacy file replaced symbols it cannot hold (bullets,
    // guillemets) by others.
    bool sameSymbols;
};

inline const QList<Twin> &corpusTwins()
{
    static const QList<Twin> kTwins {
        {"shift-jis", "txt/rashomon-shift-jis.txt", "txt/rashomon-utf-8.txt", true},
        {"windows-1252", "txt/candide-windows-1252.txt", "txt/candide-utf-8.txt", true},
        {"koi8-r", "txt/ubuntu-packaging-guide.ru.koi8r.txt",
            "txt/ubuntu-packaging-guide.ru.utf8.txt", false},
        {"cp1251", "txt/ubuntu-packaging-guide.ru.cp1251.txt",
            "txt/ubuntu-packaging-guide.ru.utf8.txt", false},
        // Neither has a byte-order mark.
        {"utf-16le", "txt/candide-utf-16le.txt", "txt/candide-utf-8.txt", true},
        {"utf-16le cyrillic", "txt/ubuntu-packaging-guide.ru.utf16le-nobom.txt",
            "txt/ubuntu-packaging-guide.ru.utf8.txt", true},
    };
    return kTwins;
}

} // namespace EncodedBooks
