#pragma once

// Reading positions, one settings group per book named after its content
// hash, so a copy of a book elsewhere opens at the same place. An empty hash
// means a book without identity: it loads the defaults and saves nothing.

#include "BookPosition.h"

#include <QByteArray>
#include <QString>

class AppState;

class BookPositionStore
{
public:
    // Keeps a reference to `state` (not owned).
    explicit BookPositionStore(AppState &state);

    BookPositionStore(const BookPositionStore &) = delete;
    BookPositionStore &operator=(const BookPositionStore &) = delete;

    // The stored position, each missing key at its default.
    BookPosition load(const QByteArray &contentHash) const;
    // Replaces the book's group by the six fields, written together.
    void save(const QByteArray &contentHash, const BookPosition &position);
    // Rewrites the stored record with only the book-colours flag changed.
    void setUseBookColours(const QByteArray &contentHash, bool on);

    // "saved-progress/" followed by the hash in lower-case hex.
    static QString sectionKey(const QByteArray &contentHash);

private:
    AppState &m_state;
};
